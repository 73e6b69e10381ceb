// SPDX-License-Identifier: GPL-3.0-or-later
// The level between a tone's harmonics.
#include "dsp/harmonic_floor.h"

#include <algorithm>
#include <cmath>

#include "dsp/real_fft.h"

namespace veska {

// Sums the power spectra of half-overlapped windowed frames, drops the bins near multiples of f0Hz
// and reports the median of the rest, averaged per frame, in decibels. Every early exit returns
// NaN, which compares false with any level.
double harmonicFloorDb(const std::vector<double> &samples, double sampleRateHz, double f0Hz, size_t from, size_t to)
{
    constexpr size_t kLength = 4096;
    const double none = std::nan("");
    RealFft transform;
    if (!makeRealFft(int(kLength), &transform)) return none;
    FftwFloats input = makeFftwFloats(kLength), spectrum = makeFftwFloats(kLength + 2),
               re = makeFftwFloats(kLength / 2 + 1), im = makeFftwFloats(kLength / 2 + 1);
    if (!(input && spectrum && re && im)) return none;
    std::vector<double> power(kLength / 2 + 1, 0.0);
    to = std::min(to, samples.size());
    size_t frames = 0;
    // Only whole windows count: 8192 samples give starts 0, 2048 and 4096, so three frames, and a
    // shorter tail is dropped.
    for (size_t start = from; start + kLength <= to; start += kLength / 2, ++frames) {
        for (size_t n = 0; n < kLength; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (double(n) + 0.5) / double(kLength));
            input[n] = float(samples[start + n] * w);
        }
        realFft(transform, input.get(), spectrum.get(), re.get(), im.get());
        for (size_t k = 0; k <= kLength / 2; ++k) power[k] += double(re[k]) * re[k] + double(im[k]) * im[k];
    }
    if (frames == 0) return none;
    std::vector<double> between;
    for (size_t k = 0; k <= kLength / 2; ++k) {
        const double hz = double(k) * sampleRateHz / double(kLength);
        const double nearest = std::round(hz / f0Hz) * f0Hz;
        // With f0Hz at 440, a bin near 1900 Hz lies 140 from 1760 and stays, while one near 1800
        // lies 40 away and goes.
        if (hz >= 1500 && hz <= 9500 && std::fabs(hz - nearest) > f0Hz / 4) between.push_back(power[k] / double(frames));
    }
    if (between.empty()) return none;
    std::nth_element(between.begin(), between.begin() + long(between.size() / 2), between.end());
    // The lower limit turns digital silence into -300 dB instead of minus infinity.
    return 10 * std::log10(std::max(between[between.size() / 2], 1e-30));
}

}  // namespace veska
