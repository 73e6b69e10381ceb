// SPDX-License-Identifier: GPL-3.0-or-later
// Track resynthesis: the geometric time factor, frames of oscillator peaks linked into the next
// frame, cubic-phase oscillator segments and the de-emphasised output samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/track_frame.h"
#include "base/math_constants.h"

namespace veska {

// Output samples of one frame at time factor 1: framePeriod × sr rounded. 0 when that is below 1
// (or too large to be a hop at all), which the caller refuses.
int32_t hopSamples(double framePeriodSeconds, double sampleRateHz);

// Output samples of a frame synthesised with time factor tf: hop × tf rounded (x + 0.5 truncated).
size_t frameSamples(int32_t hop, double timeFactor);

// The time factor runs geometrically from first to last over frameCount frames.
struct TimeScale {
    int32_t hop = 0;        // Ts
    double ratio = 1;       // r: the factor is multiplied by it after every frame
    double factor = 1;      // tf of the frame about to be synthesised
    double lowest = 1;      // tf stays within [lowest, highest] even when the file holds more
    double highest = 1;     // frames than its header counts
};

TimeScale makeTimeScale(int32_t hop, double firstFactor, double lastFactor, int32_t frameCount);
void advanceTimeScale(TimeScale &scale);
// The longest frame any factor of the scale gives: the size of the frame buffers.
size_t longestFrameSamples(const TimeScale &scale);

// Output samples to add before the first frame (negative: to leave out) so that output sample n
// is sample n of the analysed recording: frame 0 lies firstFrameTime frame periods from the
// recording's start (analysis/track_time.h). With a time factor the offset stretches by the factor
// at the start.
int64_t startOffsetSamples(double firstFrameTime, int32_t hop, double firstFactor);

// One peak as the oscillators use it.
struct SynthPeak {
    float amp = 0;
    float omega = 0;         // radians per second
    float phase = 0;         // as measured
    int16_t link = 0;
    float runningPhase = 0;  // phase at the start of the segment that leaves this peak
    int32_t target = -1;     // index of the continuing peak in the next frame, -1 for none
};

// Records of a frame as peaks: frequencies to radians per second, running phase = measured phase.
void loadSynthFrame(const std::vector<PeakRecord> &records, std::vector<SynthPeak> &peaks);

// Resolves the links of from into a next frame of nextCount peaks: link k continues as its k-th peak,
// a link past its end as its last. A link that names no peak (an empty frame, a link below 1) has
// no target.
void linkSynthFrame(std::vector<SynthPeak> &from, size_t nextCount);

// Adds the segment from p to its target c over sampleCount samples (the frame's K) to acc, with
// cubic phase and linear amplitude, and sets c's running phase to the phase at the segment's end.
void addOscillatorSegment(const SynthPeak &p, SynthPeak &c, int32_t hop, double sampleRateHz, size_t sampleCount,
                          float *acc);

// Clears sampleCount samples of acc and adds the segments of every linked peak of from whose end
// points are not both silent.
void synthesizeFrame(const std::vector<SynthPeak> &from, std::vector<SynthPeak> &to, int32_t hop,
                     double sampleRateHz, size_t sampleCount, float *acc);

// synthesizeFrame's samples, leaving the running phases of to as they are: with the phases set
// beforehand (advanceSegmentPhases), the frames of a run can be made in any order, on several
// threads. from and to are arrays of fromCount and toCount peaks.
void synthesizeFrameSamples(const SynthPeak *from, size_t fromCount, const SynthPeak *to, size_t toCount, int32_t hop,
                            double sampleRateHz, size_t sampleCount, float *acc);

// What synthesizeFrame does to the running phases of to, without the samples: so that the samples
// of many frames can then be made in any order, on several threads. advanceOscillatorPhases rounds
// as the oscillators do where the processor has fused multiply-add, and so gives the phases of
// synthesizeFrame itself; advanceSegmentPhases rounds alike on every processor, for what must not
// depend on it (an analysis file).
void advanceOscillatorPhases(const std::vector<SynthPeak> &from, std::vector<SynthPeak> &to, int32_t hop,
                             double sampleRateHz, size_t sampleCount);
void advanceSegmentPhases(const std::vector<SynthPeak> &from, std::vector<SynthPeak> &to, int32_t hop,
                          double sampleRateHz, size_t sampleCount);

// advanceSegmentPhases in two steps, for a run whose running phases are set in frame order while
// the rest of the work is done on other threads: segmentPhaseSteps works out, for every peak of
// from, all that does not depend on the phase its segment starts from (any thread, any order);
// applySegmentPhaseSteps then sets the running phases of to from those of from, to the bit as
// advanceSegmentPhases does.
struct SegmentPhaseSteps {
    double t1 = 0, t2 = 0, t3 = 0;  // the cubic's terms at the segment's end
    int32_t target = -1;
    // Hold: no time passes (no samples); Damaged: a shape that is not finite leaves the phase.
    enum Kind : uint8_t { None, Hold, Advance, Damaged } kind = None;
};
void segmentPhaseSteps(const SynthPeak *from, size_t fromCount, const SynthPeak *to, size_t toCount, int32_t hop,
                       double sampleRateHz, size_t sampleCount, SegmentPhaseSteps *steps);
void applySegmentPhaseSteps(const SynthPeak *from, size_t fromCount, const SegmentPhaseSteps *steps, SynthPeak *to);

// De-emphasis and the statistics that run over the whole output.
struct OutputState {
    float deemphasis = 0;  // the previous output value y
    float maxAbs = 0;
    int32_t clipped = 0;
};

// y = acc + 0.95 × previous y, then scaled by ampfac, clipped to the 16-bit range (counted) and
// rounded half up.
int16_t int16OutputSample(float acc, float ampfac, OutputState &state);
// y = acc + 0.95 × previous y; WAVE files take y × 2^-15 and count magnitudes above 1 (kept as they are).
float floatOutputSample(float acc, bool waveScale, OutputState &state);

// count samples of acc as the functions above give them one by one, into out (byte-swapped when
// swap). The first skip of them (at most count) are converted, so the de-emphasis runs on, but
// neither stored nor counted in the maximum and the clips. Returns the samples stored.
size_t int16OutputSamples(const float *acc, size_t count, size_t skip, float ampfac, bool swap, OutputState &state,
                          int16_t *out);
size_t floatOutputSamples(const float *acc, size_t count, size_t skip, bool waveScale, bool swap, OutputState &state,
                          float *out);

}  // namespace veska
