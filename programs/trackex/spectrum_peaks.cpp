// trackex's spectrum analysis of one frame and its peak picking.
#include "programs/trackex/spectrum_peaks.h"

#include <cmath>
#include <limits>

#include "dsp/fft.h"
#include "dsp/kaiser_window.h"
#include "sound/sound_input.h"

bool makeSpectrumAnalyser(int order, float sampleRateHz, float thresholdDb, SpectrumAnalyser &a)
{
    a.order = order;
    a.fftLength = 2 << order;
    a.windowLength = a.fftLength / 2 - 1;
    a.sampleRateHz = sampleRateHz;
    a.thresholdDb = thresholdDb;
    a.window = kaiserWindow(a.windowLength, kKaiserAlpha);
    const size_t n = size_t(a.fftLength);
    a.ring.assign(2 * n, 0.0f);
    a.re.assign(n, 0.0f);
    a.im.assign(n, 0.0f);
    a.power.assign(n / 2, 0.0f);
    a.hop.assign(kHopSamples, 0.0f);
    return makeFftPlan(order, &a.plan);
}

// Reads up to count samples into dest; what the input no longer holds reads as zeros.
static void readOrZero(SoundInput &input, float *dest, size_t count)
{
    const size_t got = readSamples(input, dest, count);
    for (size_t i = got; i < count; ++i) dest[i] = 0.0f;
}

void fillRing(SpectrumAnalyser &a, SoundInput &input)
{
    readOrZero(input, a.ring.data(), a.ring.size());
    a.ringPos = 0;
}

void loadFrame(SpectrumAnalyser &a, SoundInput &input)
{
    const size_t n = size_t(a.fftLength);
    const size_t ringSize = a.ring.size();
    float *re = a.re.data();
    // The half of the buffer the window does not reach.
    for (size_t i = n / 4; i <= 3 * n / 4; ++i) re[i] = 0.0f;
    // Zero-phase placement: the window's centre sample lands at index 0.
    float e = a.emphasisMemory;
    const float *w = a.window.data();
    const size_t w0 = 3 * n / 4 + 1;
    for (size_t k = 0; k < size_t(a.windowLength); ++k) {
        size_t at = a.ringPos + k;
        if (at >= ringSize) at -= ringSize;
        const float x = a.ring[at];
        size_t to = w0 + k;
        if (to >= n) to -= n;
        re[to] = (x - kEmphasis * e) * w[k];
        e = x;
    }
    a.emphasisMemory = e;
    // One hop of new samples goes in behind the frame's start; with a ring shorter than a hop the
    // later samples of the hop overwrite the earlier ones, which are then not needed any more.
    readOrZero(input, a.hop.data(), a.hop.size());
    for (size_t i = 0; i < size_t(kHopSamples); ++i) a.ring[(a.ringPos + i) % ringSize] = a.hop[i];
    a.ringPos = (a.ringPos + kHopSamples) % ringSize;
}

void analyseLoadedFrame(SpectrumAnalyser &a, std::vector<SpectrumPeak> &peaks)
{
    fft(a.re.data(), a.im.data(), a.plan);
    pickPeaks(a.re.data(), a.im.data(), a.power, a.sampleRateHz, a.thresholdDb, peaks);
}

float binDb(float power)
{
    return float(10.0 * std::log10(double(power)));
}

// binDb(a) >= binDb(b), decided on the squared magnitudes. binDb never decreases, so a >= b settles
// it; below that the two dB values can still be equal only when a and b lie within a few parts in
// a million of each other (a float dB value near its extreme 450 has steps of 3e-5 dB).
static inline bool dbAtLeast(float a, float b)
{
    if (a >= b) return true;
    return a >= b * 0.9999f && binDb(a) == binDb(b);
}

// The smallest squared magnitude whose dB value lies above floorDb, so that the floor test is one
// comparison; binDb never decreases, so the boundary found here is exact.
static float lowestPowerAbove(float floorDb)
{
    // Nothing lies above an infinite floor.
    if (std::isnan(floorDb) || floorDb == std::numeric_limits<float>::infinity()) return std::numeric_limits<float>::quiet_NaN();
    if (!(floorDb < binDb(std::numeric_limits<float>::max()))) return std::numeric_limits<float>::infinity();
    float p = float(std::pow(10.0, double(floorDb) / 10.0));
    if (!(p > 0.0f)) p = 0.0f;
    if (p > std::numeric_limits<float>::max()) p = std::numeric_limits<float>::max();
    while (p > 0.0f && binDb(std::nextafter(p, 0.0f)) > floorDb) p = std::nextafter(p, 0.0f);
    while (!(binDb(p) > floorDb)) p = std::nextafter(p, std::numeric_limits<float>::infinity());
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

void pickPeaks(const float *re, const float *im, std::vector<float> &power, float sampleRateHz,
               float thresholdDb, std::vector<SpectrumPeak> &peaks)
{
    peaks.clear();
    const size_t half = power.size();
    const size_t n = 2 * half;
    float *p = power.data();
    for (size_t j = 0; j < half; ++j) p[j] = re[j] * re[j] + im[j] * im[j];
    if (half < 3) return;

    // The strongest bin (bin 0 does not take part) sets the relative floor.
    float strongest = -1.0f;
    for (size_t j = 1; j < half; ++j)
        if (p[j] > strongest) strongest = p[j];
    float maxDb = -1000.0f;
    if (strongest >= 0.0f) {
        const float db = binDb(strongest);
        if (db >= maxDb) maxDb = db;
    }
    float floorDb = maxDb - kFloorBelowMaxDb;
    if (thresholdDb > floorDb) floorDb = thresholdDb;

    const float floorPower = lowestPowerAbove(floorDb);
    for (size_t c = 1; c + 1 < half; ++c) {
        if (!(p[c] >= floorPower)) continue;  // false for every bin when floorPower is NaN
        if (!dbAtLeast(p[c], p[c - 1]) || !dbAtLeast(p[c], p[c + 1])) continue;
        const float centre = binDb(p[c]);
        const float left = binDb(p[c - 1]);
        const float right = binDb(p[c + 1]);
        const float delta = vertexOffset(left, centre, right);
        const float xr = re[c] - 0.25f * delta * (re[c - 1] - re[c + 1]);
        const float xi = im[c] - 0.25f * delta * (im[c - 1] - im[c + 1]);
        SpectrumPeak peak;
        peak.amp = 2.0f * std::sqrt(xr * xr + xi * xi);
        peak.phase = std::atan2(xi, xr);
        peak.freq = (float(c) + delta) * sampleRateHz / float(n);
        peaks.push_back(peak);
    }
}
