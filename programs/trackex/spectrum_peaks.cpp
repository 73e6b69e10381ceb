// SPDX-License-Identifier: GPL-3.0-or-later
// trackex's spectrum analysis of one frame and its peak picking.
#include "programs/trackex/spectrum_peaks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/errors.h"
#include "base/vector_clones.h"
#include "dsp/kaiser_window.h"
#include "dsp/vector_atan2.h"
#include "dsp/vector_decibels.h"
#include "sound/sound_input.h"

using namespace veska;

// Batches read in behind the current one before what is still needed moves back to the buffer's start.

bool makeSpectrumAnalyser(int order, float sampleRateHz, float thresholdDb, int batchFrames, SpectrumAnalyser &a)
{
    a.order = order;
    a.fftLength = 2 << order;
    a.windowLength = a.fftLength / 2 - 1;
    a.batchFrames = batchFrames < 1 ? 1 : batchFrames;
    a.sampleRateHz = sampleRateHz;
    a.thresholdDb = thresholdDb;
    a.window = kaiserWindow(a.windowLength, kKaiserAlpha);
    const size_t n = size_t(a.fftLength);
    a.held.assign(2 * n, 0.0f);
    a.emphasisMemory = 0;
    return makeRealFft(a.fftLength, &a.transform);
}

static void zeroUnwindowed(const SpectrumAnalyser &a, float *out);

bool makeFrameScratch(const SpectrumAnalyser &a, FrameScratch &s)
{
    const size_t n = size_t(a.fftLength);
    s.input = makeFftwFloats(n);
    s.spectrum = makeFftwFloats(n + 2);
    s.re = makeFftwFloats(n / 2 + 1);
    s.im = makeFftwFloats(n / 2 + 1);
    s.power.assign(n / 2, 0.0f);
    if (!(s.input && s.spectrum && s.re && s.im)) return false;
    // The transform leaves its input as it was, so the half no window reaches stays zero from here.
    zeroUnwindowed(a, s.input.get());
    return true;
}

// Reads up to count samples into dest; what the input no longer holds reads as zeros.
static void readOrZero(SoundInput &input, float *dest, size_t count)
{
    const ssize_t got = readSamples(input, dest, count);
    if (got < 0) failf("input file read error!\n");
    for (size_t i = size_t(got); i < count; ++i) dest[i] = 0.0f;
}

void fillFirstSamples(SpectrumAnalyser &a, SoundInput &input, size_t leadSamples)
{
    const size_t held = a.held.size();
    leadSamples = std::min(leadSamples, held);
    std::fill(a.held.begin(), a.held.begin() + long(leadSamples), 0.0f);
    readOrZero(input, a.held.data() + leadSamples, held - leadSamples);
}

// out[k] = (x[k] - 0.95 x[k - 1]) w[k], with before as x[-1].
__attribute__((always_inline)) static inline void emphasiseAndWindow(const float *x, float before, const float *w,
                                                                     size_t count, float *out)
{
    out[0] = (x[0] - kEmphasis * before) * w[0];
    for (size_t k = 1; k < count; ++k) out[k] = (x[k] - kEmphasis * x[k - 1]) * w[k];
}

// The two parts of the buffer the window reaches. Zero-phase placement: the window's centre sample
// (N/4 - 1) lands at index 0, the samples before it at the top of the buffer.
VESKA_VECTOR_CLONES
static void windowParts(const SpectrumAnalyser &a, const float *x, float before, float *out)
{
    const size_t n = size_t(a.fftLength);
    const size_t length = size_t(a.windowLength);
    const size_t beforeCentre = n / 4 - 1;
    emphasiseAndWindow(x, before, a.window.data(), beforeCentre, out + 3 * n / 4 + 1);
    emphasiseAndWindow(x + beforeCentre, x[beforeCentre - 1], a.window.data() + beforeCentre,
                       length - beforeCentre, out);
}

// The half of the buffer the window does not reach.
static void zeroUnwindowed(const SpectrumAnalyser &a, float *out)
{
    const size_t n = size_t(a.fftLength);
    std::fill(out + n / 4, out + 3 * n / 4 + 1, 0.0f);
}

void windowFrame(const SpectrumAnalyser &a, const float *x, float before, float *out)
{
    zeroUnwindowed(a, out);
    windowParts(a, x, before, out);
}

void readBatch(SpectrumAnalyser &a, SoundInput &input, int frames, FrameBatch &batch)
{
    if (frames > a.batchFrames) frames = a.batchFrames;
    if (frames < 0) frames = 0;
    const size_t held = a.held.size();
    const size_t hops = size_t(frames) * kTrackHopSamples;
    // The hops the frames move through come in behind the 2N samples held, in the order the frames
    // would read them one at a time.
    batch.samples.resize(held + hops);
    std::copy(a.held.begin(), a.held.end(), batch.samples.begin());
    readOrZero(input, batch.samples.data() + held, hops);
    batch.frames = frames;
    batch.starts.resize(size_t(frames));
    batch.before.resize(size_t(frames));
    float before = a.emphasisMemory;
    for (size_t f = 0; f < size_t(frames); ++f) {
        batch.starts[f] = batch.samples.data() + f * kTrackHopSamples;
        batch.before[f] = before;
        before = batch.starts[f][a.windowLength - 1];
    }
    a.emphasisMemory = before;
    std::copy(batch.samples.begin() + long(hops), batch.samples.end(), a.held.begin());
}

void analyseFrame(const SpectrumAnalyser &a, FrameScratch &s, const float *x, float before,
                  std::vector<SpectrumPeak> &peaks)
{
    windowParts(a, x, before, s.input.get());
    realFft(a.transform, s.input.get(), s.spectrum.get(), s.re.get(), s.im.get());
    pickPeaks(s.re.get(), s.im.get(), s.power, a.sampleRateHz, a.thresholdDb, peaks);
}

// powerDb(a) >= powerDb(b), decided on the squared magnitudes. powerDb never decreases, so a >= b settles
// it; below that the two dB values can still be equal only when a and b lie within a few parts in
// a million of each other (a float dB value near its extreme 450 has steps of 3e-5 dB).
static inline bool dbAtLeast(float a, float b)
{
    if (a >= b) return true;
    return a >= b * 0.9999f && powerDb(a) == powerDb(b);
}

// The smallest squared magnitude whose dB value lies above floorDb, so that the floor test is one
// comparison; powerDb never decreases, so the boundary found here is exact.
static float lowestPowerAbove(float floorDb)
{
    // Nothing lies above an infinite floor.
    if (std::isnan(floorDb) || floorDb == std::numeric_limits<float>::infinity()) return std::numeric_limits<float>::quiet_NaN();
    if (!(floorDb < powerDb(std::numeric_limits<float>::max()))) return std::numeric_limits<float>::infinity();
    float p = float(std::pow(10.0, double(floorDb) / 10.0));
    if (!(p > 0.0f)) p = 0.0f;
    if (p > std::numeric_limits<float>::max()) p = std::numeric_limits<float>::max();
    while (p > 0.0f && powerDb(std::nextafter(p, 0.0f)) > floorDb) p = std::nextafter(p, 0.0f);
    while (!(powerDb(p) > floorDb)) p = std::nextafter(p, std::numeric_limits<float>::infinity());
    return p;
}

// The vertex of the parabola through three dB values, as an offset from the centre bin. A bin of
// zero magnitude (minus infinity) pulls the vertex all the way to the other side; a plateau gives 0.
static float vertexOffset(float left, float centre, float right)
{
    float delta = 0.5f * (left - right) / (left - 2.0f * centre + right);
    if (!std::isfinite(delta)) delta = left == right ? 0.0f : (left < right ? 0.5f : -0.5f);
    // Rounding can carry the offset just past half a bin; the peaks must stay in frequency order.
    if (delta > 0.5f) delta = 0.5f;
    if (delta < -0.5f) delta = -0.5f;
    return delta;
}

namespace {

// Eight bins at a time for the passes over the whole spectrum: the same operations on each bin as
// one at a time, so the values are the same whatever the vector width.
typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline void load8(const float *p, Floats8 &v)
{
    std::memcpy(&v, p, sizeof v);
}

// Fills power with |X[j]|^2 and returns the largest of bins 1 and up (NaNs do not count; -1 when
// nothing counts).
VESKA_VECTOR_CLONES
float powersAndStrongest(const float *re, const float *im, float *power, size_t half)
{
    Floats8 strongest8 = Floats8{} - 1.0f;
    size_t j = 0;
    for (; j + 8 <= half; j += 8) {
        Floats8 r, i;
        load8(re + j, r);
        load8(im + j, i);
        Floats8 v = r * r + i * i;
        std::memcpy(power + j, &v, sizeof v);
        if (j == 0) v[0] = -1.0f;  // bin 0 does not take part
        strongest8 = v > strongest8 ? v : strongest8;
    }
    float strongest = -1.0f;
    for (int lane = 0; lane < 8; ++lane)
        if (strongest8[lane] > strongest) strongest = strongest8[lane];
    for (; j < half; ++j) {
        power[j] = re[j] * re[j] + im[j] * im[j];
        if (j > 0 && power[j] > strongest) strongest = power[j];
    }
    return strongest;
}

// The bins from 1 to N/2 - 2 worth a close look, into bins (room for N/2): those that pass the
// floor and are not below either neighbour by more than dbAtLeast allows (b * 0.9999 <= b for every
// squared magnitude b). Returns their count.
VESKA_VECTOR_CLONES
size_t candidateBins(const float *p, size_t half, float floorPower, uint32_t *bins)
{
    size_t count = 0, c = 1;
    for (; c + 9 <= half; c += 8) {
        Floats8 v, below, above;
        load8(p + c, v);
        load8(p + c - 1, below);
        load8(p + c + 1, above);
        const Ints8 candidate = (v >= floorPower) & (v >= below * 0.9999f) & (v >= above * 0.9999f);
        uint64_t quarters[4];
        std::memcpy(quarters, &candidate, sizeof quarters);
        if ((quarters[0] | quarters[1] | quarters[2] | quarters[3]) == 0) continue;
        // Written whether or not they count: the slots past count are overwritten by the next.
        for (int lane = 0; lane < 8; ++lane) {
            bins[count] = uint32_t(c + size_t(lane));
            count += size_t(candidate[lane] & 1);
        }
    }
    for (; c + 1 < half; ++c)
        if (p[c] >= floorPower && p[c] >= p[c - 1] * 0.9999f && p[c] >= p[c + 1] * 0.9999f) bins[count++] = uint32_t(c);
    return count;
}

// What the peaks of one frame are worked out from, kept per thread and only ever grown, so that
// steady running neither allocates nor clears: the peak bins first, then the three squared
// magnitudes around each and their dB values, then the interpolated transform values whose angles
// are the phases.
struct PeakWork {
    std::vector<uint32_t> bins;
    std::vector<float> around;  // left, centre, right of each peak, in turn
    std::vector<float> xr, xi, phase;
};

template <typename T>
T *atLeast(std::vector<T> &values, size_t count)
{
    if (values.size() < count) values.resize(count);
    return values.data();
}

// A bin passing the quick test is a peak when it passes the floor and is at least either
// neighbour in dB.
inline bool isPeak(const float *p, size_t c, float floorPower)
{
    if (!(p[c] >= floorPower)) return false;  // false for every bin when floorPower is NaN
    return dbAtLeast(p[c], p[c - 1]) && dbAtLeast(p[c], p[c + 1]);
}

}  // namespace

void pickPeaks(const float *re, const float *im, std::vector<float> &power, float sampleRateHz,
               float thresholdDb, std::vector<SpectrumPeak> &peaks)
{
    peaks.clear();
    const size_t half = power.size();
    float *p = power.data();
    // The strongest bin sets the relative floor.
    const float strongest = powersAndStrongest(re, im, p, half);
    if (half < 3) return;
    float maxDb = -1000.0f;
    if (strongest >= 0.0f) {
        const float db = powerDb(strongest);
        if (db >= maxDb) maxDb = db;
    }
    float floorDb = maxDb - kFloorBelowMaxDb;
    if (thresholdDb > floorDb) floorDb = thresholdDb;
    const float floorPower = lowestPowerAbove(floorDb);

    thread_local PeakWork work;
    // Room for every bin: a flat spectrum (an impulse) makes each one a peak.
    uint32_t *bins = atLeast(work.bins, half);
    const size_t candidates = candidateBins(p, half, floorPower, bins);
    size_t count = 0;
    for (size_t k = 0; k < candidates; ++k)
        if (isPeak(p, bins[k], floorPower)) bins[count++] = bins[k];
    if (count == 0) return;

    // The dB values of the bins around every peak, all at once.
    float *around = atLeast(work.around, 3 * count);
    for (size_t k = 0; k < count; ++k) {
        around[3 * k] = p[bins[k] - 1];
        around[3 * k + 1] = p[bins[k]];
        around[3 * k + 2] = p[bins[k] + 1];
    }
    powerDbMany(around, around, 3 * count);

    float *xr = atLeast(work.xr, count), *xi = atLeast(work.xi, count), *phase = atLeast(work.phase, count);
    peaks.resize(count);
    const float n = float(2 * half);
    for (size_t k = 0; k < count; ++k) {
        const size_t b = bins[k];
        const float delta = vertexOffset(around[3 * k], around[3 * k + 1], around[3 * k + 2]);
        xr[k] = re[b] - 0.25f * delta * (re[b - 1] - re[b + 1]);
        xi[k] = im[b] - 0.25f * delta * (im[b - 1] - im[b + 1]);
        peaks[k].amp = 2.0f * std::sqrt(xr[k] * xr[k] + xi[k] * xi[k]);
        peaks[k].freq = (float(b) + delta) * sampleRateHz / n;
    }
    atan2fMany(xi, xr, phase, count);
    for (size_t k = 0; k < count; ++k) peaks[k].phase = phase[k];
}
