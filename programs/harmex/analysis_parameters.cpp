// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/harmex/analysis_parameters.h"

#include <cmath>

// Derives the FFT length from the sample rate and the fundamental, then the other parameters from
// that length. At 44100 Hz and 440 Hz, N is 256, the hop 64 samples and H 50. The result is
// written only on Ok.
ParameterStatus deriveAnalysisParameters(double sampleRateHz, float fundamentalHz, AnalysisParameters *parameters)
{
    AnalysisParameters p;
    p.sampleRateHz = sampleRateHz;
    p.fundamentalHz = fundamentalHz;

    const long double periodsOverHalf = 0.45L * sampleRateHz / fundamentalHz + 1.0L;
    const long double c = std::ceil(std::log(periodsOverHalf) / std::log(2.0L));
    // Written as a negated test so that a NaN is refused too, before c becomes an int.
    if (!(c <= std::log2(static_cast<long double>(kMaxFftLength) / 4)))
        return ParameterStatus::FftTooLong;
    p.fftLength = static_cast<int>(4.0L * std::ldexp(1.0L, static_cast<int>(c)) + 0.5L);
    p.fftOrder = static_cast<int>(std::log2(static_cast<double>(p.fftLength)) - 0.5);

    p.interpFactor = static_cast<float>(p.fftLength * static_cast<double>(fundamentalHz) / (2.0 * sampleRateHz));
    if (!(p.interpFactor <= kMaxInterpFactor))
        return ParameterStatus::FundamentalTooHigh;
    p.hopSamples = p.fftLength / 4;
    p.framePeriodSeconds = static_cast<float>(p.hopSamples / (static_cast<double>(p.interpFactor) * sampleRateHz));

    // Compared before converting: a tiny f0 gives a quotient far beyond an int.
    const double belowNyquist = std::floor(sampleRateHz / (2.0 * static_cast<double>(fundamentalHz)));
    // Harmonic h sits in bin 2h, which must stay below N / 2: for N = 256 at most 63.
    const int mostInFrame = p.fftLength / 4 - 1;
    p.harmonicCount = belowNyquist > mostInFrame ? mostInFrame : static_cast<int>(belowNyquist);

    *parameters = p;
    return ParameterStatus::Ok;
}

float simpleAmplitudeScale(int fftLength)
{
    return static_cast<float>(1.0 / (0.27 * fftLength));
}
