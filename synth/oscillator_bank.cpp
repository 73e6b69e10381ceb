// The oscillator bank's table and sample loop.
#include "synth/oscillator_bank.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// The nearest float to 1/5000 lies slightly below it, so a phase of exactly 5000 steps is not
// wrapped and reads the table's last entry.
constexpr float kWrapFactor = 0.0002f;

// Samples handed to the sink at a time.
constexpr size_t kBlockSamples = 2048;

// Samples whose sums are formed side by side.
constexpr int kLanes = 8;

}  // namespace

float cosineTableStep()
{
    return float(std::atan(1.0) * 0.0016);
}

std::unique_ptr<float[]> makeCosineTable()
{
    std::unique_ptr<float[]> table(new (std::nothrow) float[kTableEntries]);
    if (!table) return table;
    const float step = cosineTableStep();
    for (int i = 0; i < kTableEntries; ++i) table[i] = float(std::cos(double(i) * double(step)));
    return table;
}

void prepareOscillatorBank(OscillatorBank &bank, const BankFrames &frames, const float *initialPhases,
                           int harmonicCount, float incScale, const float *cosTable)
{
    const int count = std::max(harmonicCount, 0);
    bank.harmonicCount = count;
    bank.cosTable = cosTable;
    bank.incScale = incScale;
    bank.phase.assign(size_t(count) + 1, 0.0f);
    bank.harmonicHz.assign(size_t(count) + 1, 0.0f);
    bank.amplitudeScratch.assign((size_t(count) + 1) * kLanes, 0.0f);
    bank.indexScratch.assign((size_t(count) + 1) * kLanes, 0);
    const float step = cosineTableStep();
    for (int k = 1; k <= count; ++k) {
        bank.phase[k] = initialPhases[k] / step;
        bank.harmonicHz[k] = float(k) * frames.fundamental;
    }
}

namespace {

// Advances every oscillator by one sample: reduces its phase into [0, 5000], notes its table index
// and amplitude, and steps the phase by the interpolated frequency. Each harmonic is independent
// here, so the compiler can run this as vector code; the sum that follows must stay in order.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Wider vectors where the processor has them; the same values either way.
__attribute__((target_clones("avx2", "default")))
#endif
void stepOscillators(int count, float *__restrict phase, const float *__restrict harmonicHz,
                     const float *__restrict a0, const float *__restrict a1, const float *__restrict d0,
                     const float *__restrict d1, float w0, float frac, float incScale, float *__restrict amplitude,
                     int *__restrict index)
{
    for (int k = 1; k <= count; ++k) {
        const float current = phase[k];
        // trunc(current × 0.0002) as if the product were exact: the float product differs only
        // where it rounds up to a whole number, which happens for a phase of exactly m × 5000;
        // that phase must read as 5000, not 0. A phase a damaged file drives out of range (or to
        // NaN) ends up clamped into the table.
        float p = current - float(kTableSteps) * std::trunc(current * kWrapFactor);
        p = p < 0.0f ? p + float(kTableSteps) : p;
        p = (p == 0.0f && current > 0.0f) ? float(kTableSteps) : p;
        p = p > 0.0f ? p : 0.0f;
        p = p < float(kTableSteps) ? p : float(kTableSteps);
        index[k] = int(p);
        amplitude[k] = a0[k] * w0 + a1[k] * frac;
        phase[k] = p + (harmonicHz[k] + d0[k] * w0 + d1[k] * frac) * incScale;
    }
}

// The sums of kLanes samples at once (rows of stride values per sample). Each lane adds its
// harmonics in increasing order, exactly as one sample alone would, but the lanes' chains of
// additions run side by side instead of waiting on one another.
void sumLanes(int count, const float *__restrict amplitude, const int *__restrict index,
              const float *__restrict cosTable, size_t stride, float *__restrict sums)
{
    float s[kLanes] = {};
    for (int k = 1; k <= count; ++k)
        for (int b = 0; b < kLanes; ++b) {
            const size_t at = b * stride + size_t(k);
            s[b] += amplitude[at] * cosTable[index[at]];
        }
    for (int b = 0; b < kLanes; ++b) sums[b] = s[b];
}

// Where one sample lies between two frames.
struct SamplePosition {
    const float *amplitude;  // row j; row j + 1 follows
    const float *deviation;
    float w0;
    float frac;
};

}  // namespace

SpanResult runSpan(OscillatorBank &bank, const BankFrames &frames, float framePeriod, float start, float end,
                   float dt, const SampleSink &sink)
{
    SpanResult result;
    result.lastTime = start;
    float t = start;
    if (!(t <= end)) return result;

    float block[kBlockSamples];
    size_t used = 0;
    const size_t rowWidth = size_t(frames.rowWidth);
    const double lastFrame = double(frames.frameCount) - 1.0;
    const int count = bank.harmonicCount;
    float *phase = bank.phase.data();
    float *amplitude = bank.amplitudeScratch.data();
    int *index = bank.indexScratch.data();
    const size_t stride = size_t(count) + 1;

    bool more = true;
    while (more) {
        // The clock runs ahead of the oscillators: the next few samples' positions first.
        SamplePosition position[kLanes];
        int lanes = 0;
        while (lanes < kLanes) {
            const double x = double(t) / double(framePeriod);
            // Frame F - 1 is only ever the right-hand frame of the interpolation.
            if (!(x >= 0.0 && x < lastFrame)) {
                result.end = SpanEnd::FramesRanOut;
                more = false;
                break;
            }
            const int j = int(x);
            const float frac = float(x - j);
            position[lanes++] = {frames.amplitude + size_t(j) * rowWidth, frames.deviation + size_t(j) * rowWidth,
                                 1.0f - frac, frac};

            if (bank.progress) {
                const float r = float(double(t) - 0.1 * std::trunc(10.0 * double(t)));
                if (r < bank.progressRemainder) {
                    std::fprintf(bank.progress, "%.2f  ", t);
                    std::fflush(bank.progress);
                }
                bank.progressRemainder = r;
            }

            const float next = t + dt;
            if (!(next <= end)) {
                more = false;
                break;
            }
            if (!(next > t)) {
                result.end = SpanEnd::ClockStalled;
                more = false;
                break;
            }
            t = next;
        }

        for (int b = 0; b < lanes; ++b) {
            const SamplePosition &at = position[b];
            stepOscillators(count, phase, bank.harmonicHz.data(), at.amplitude, at.amplitude + rowWidth,
                            at.deviation, at.deviation + rowWidth, at.w0, at.frac, bank.incScale,
                            amplitude + size_t(b) * stride, index + size_t(b) * stride);
        }
        float sums[kLanes];
        sumLanes(count, amplitude, index, bank.cosTable, stride, sums);
        for (int b = 0; b < lanes; ++b) {
            float s = sums[b];
            if (bank.appliesAmpfac) s *= bank.ampfac;
            block[used++] = s;
            if (used == kBlockSamples) {
                sink.write(sink.context, block, used);
                used = 0;
            }
        }
        result.samples += size_t(lanes);
    }
    result.lastTime = t;
    if (used > 0) sink.write(sink.context, block, used);
    return result;
}
