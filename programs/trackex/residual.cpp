// SPDX-License-Identifier: GPL-3.0-or-later
// The residual of a track analysis and its band energies, made beside the analysis.
#include "programs/trackex/residual.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

#include "analysis/track_emphasis.h"
#include "analysis/track_time.h"
#include "base/math_constants.h"
#include "dsp/shaped_noise.h"
#include "dsp/thread_count.h"

using namespace veska;

size_t bandOrderStatistic(size_t n) { return std::max<size_t>(1, size_t(std::lround(kBandQuantile * double(n)))); }

double exponentialOrderFactor(size_t n, size_t k)
{
    // The k-th smallest of n has mean 1/n + 1/(n-1) + ... + 1/(n-k+1).
    double sum = 0;
    for (size_t i = n - k + 1; i <= n; ++i) sum += 1.0 / double(i);
    return sum;
}

namespace {

// Segments one thread makes at a time.
constexpr size_t kItemSegments = 4;
// The recording is read this many samples at a time.
constexpr int64_t kRecordedBlock = 8192;

// Frames measured: every kMeasuredEvery-th and the last; those between are interpolated. The window
// spans 16 frames, so measuring every 8th still overlaps the windows by half, as a short-time
// spectrum's frames usually do, and saves seven eighths of the transforms.
constexpr int32_t kMeasuredEvery = 8;

bool isMeasuredFrame(int32_t r, int32_t frameCount) { return r % kMeasuredEvery == 0 || r == frameCount - 1; }

// Bins this close to a partial of the frame hold what is left of it: the window's main lobe
// reaches 4 bins to either side.
constexpr long kPartialMarginBins = 4;

// The residual's threads beside the analysis's: the one that takes the frames and the one that
// subtracts are always there; the workers that make the lots' peaks, and those that make the
// segments' samples and measure the bands, grow with the analysis's threads, to half as many as
// those at most, as the analysis, which the whole run waits for, keeps its own threads busy.
size_t residualLotWorkers(int analysisThreads) { return size_t(std::clamp(analysisThreads / 4, 0, 2)); }
size_t residualWorkers(int analysisThreads) { return size_t(std::clamp(analysisThreads / 2, 0, 4)); }

size_t segmentItems(const ResidualBatch &b) { return (b.segmentCount + kItemSegments - 1) / kItemSegments; }

void makeSegments(const ResidualRun &run, ResidualBatch &b, size_t first, size_t last)
{
    const size_t *group = b.groupStart.data();
    for (size_t i = first; i < last; ++i)
        synthesizeFrameSamples(b.peaks.data() + group[i], group[i + 1] - group[i], b.peaks.data() + group[i + 1],
                               group[i + 2] - group[i + 1], kTrackHopSamples, run.sampleRateHz, kTrackHopSamples,
                               b.samples.data() + i * kTrackHopSamples);
}

// A band's mean power per bin: the 30th percentile over the bins no partial reaches (over all of
// them when the partials cover three quarters of the band or more), scaled to the mean that
// percentile stands for in noise. A median (the 50th) still counts the partials' leftovers that
// spread past their bins: measured on 21 instrument notes it put the floor between the harmonics
// 3.1 dB too high, the 30th percentile 1.6 dB.
double bandMeanPower(const std::vector<float> &power, const std::vector<uint8_t> &nearPartial, size_t first,
                     size_t last, const std::vector<double> &orderFactors, std::vector<float> &scratch)
{
    scratch.clear();
    for (size_t k = first; k < last; ++k)
        if (!nearPartial[k]) scratch.push_back(power[k]);
    if (scratch.size() * 4 < last - first) scratch.assign(power.begin() + long(first), power.begin() + long(last));
    const size_t n = scratch.size();
    const auto chosen = scratch.begin() + long(bandOrderStatistic(n) - 1);
    std::nth_element(scratch.begin(), chosen, scratch.end());
    return *chosen / orderFactors[n];
}

// Frame r's band energies into bands, from the residual around the frame (final there) and the
// frequencies of its records.
void measureBandFrame(const ResidualRun &run, ResidualScratch &s, int32_t r, const float *peakHz, size_t peakCount,
                      float *bands)
{
    const size_t w = kResidualWindowSamples;
    const double binHz = run.sampleRateHz / double(w);
    const int64_t start = run.firstCentre + int64_t(r) * kTrackHopSamples - int64_t(w / 2);
    // The window's samples that lie within the recording; the rest of it is silence.
    const size_t from = size_t(std::clamp<int64_t>(-start, 0, int64_t(w)));
    const size_t to = size_t(std::clamp<int64_t>(run.length - start, int64_t(from), int64_t(w)));
    float *input = s.input.get();
    std::fill(input, input + from, 0.0f);
    const float *residual = run.residual.get(), *win = run.window.data();
    for (size_t n = from; n < to;) {
        // In at most two runs: the ring may wrap around inside the window.
        const size_t at = size_t(uint64_t(start + int64_t(n)) % kResidualRing);
        const size_t span = std::min(to - n, kResidualRing - at);
        for (size_t i = 0; i < span; ++i) input[n + i] = residual[at + i] * win[n + i];
        n += span;
    }
    std::fill(input + to, input + w, 0.0f);
    const float *re = s.re.get(), *im = s.im.get();
    realFft(run.transform, input, s.spectrum.get(), s.re.get(), s.im.get());
    for (size_t k = 0; k <= w / 2; ++k) s.power[k] = re[k] * re[k] + im[k] * im[k];
    std::fill(s.nearPartial.begin(), s.nearPartial.end(), uint8_t(0));
    for (size_t p = 0; p < peakCount; ++p) {
        const double centre = std::round(double(peakHz[p]) / binHz);
        if (!(centre > -kPartialMarginBins && centre < double(w / 2) + kPartialMarginBins)) continue;
        const long first = std::max(0L, long(centre) - kPartialMarginBins);
        const long last = std::min(long(w / 2), long(centre) + kPartialMarginBins);
        for (long k = first; k <= last; ++k) s.nearPartial[size_t(k)] = 1;
    }
    for (size_t b = 0; b < kResidualBands; ++b) {
        const size_t count = run.bandLast[b] - run.bandFirst[b];
        if (count == 0) {
            bands[b] = 0;
            continue;
        }
        const double mean = bandMeanPower(s.power, s.nearPartial, run.bandFirst[b], run.bandLast[b], run.orderFactors,
                                          s.order);
        bands[b] = float(2.0 / double(w) * double(count) * mean / run.windowPower);
    }
}

// An item of a batch: a few of its segments, or one of its band frames.
void doBatchItem(void *context, size_t slot, size_t item, size_t thread)
{
    ResidualRun &run = *static_cast<ResidualRun *>(context);
    ResidualBatch &b = run.slots[slot];
    ResidualScratch &s = run.scratch[thread];
    const size_t segmentItemCount = segmentItems(b);
    if (item < segmentItemCount) {
        const size_t first = item * kItemSegments;
        makeSegments(run, b, first, std::min(b.segmentCount, first + kItemSegments));
        return;
    }
    const size_t k = item - segmentItemCount;
    const size_t peaks = b.bandPeakStart[k];
    measureBandFrame(run, s, b.bandFrames[k], b.bandPeakHz.data() + peaks, b.bandPeakStart[k + 1] - peaks,
                     b.bands.data() + k * kResidualBands);
}

// De-emphasises the resynthesis up to its sample upto, which is count samples from its sample at
// on and silence elsewhere, and takes what stands for the recording from the recording. The
// emphasis is undone over the whole resynthesis, the samples before the recording's start included,
// as trackosc2 does. False on a read error.
bool subtractUpTo(ResidualRun &run, int64_t upto, const float *samples, int64_t at, int64_t count)
{
    int64_t i = run.subtracted;
    float y = run.previous;
    const auto resynthesis = [&](int64_t n) { return n >= at && n - at < count ? samples[n - at] : 0.0f; };
    for (; i < upto && i < run.lead; ++i) y = deEmphasisStep(resynthesis(i), y);
    while (i < upto) {
        const int64_t j = i - run.lead;
        const int64_t blockEnd = run.recordedAt + int64_t(run.recorded.size());
        if (j >= blockEnd) {
            run.recordedAt = j;
            run.recorded.resize(size_t(std::min(kRecordedBlock, run.length - j)));
            run.recordedGot = 0;
            if (run.isReading) {
                const ssize_t got = readSamples(run.recording, run.recorded.data(), run.recorded.size());
                if (got < 0) {
                    run.readError = errno;
                    run.hasReadError = true;
                    return false;
                }
                run.recordedGot = got;
                // Past the end of what the file holds the recording is silence.
                run.isReading = size_t(got) == run.recorded.size();
            }
        }
        const int64_t stop = std::min(upto, run.lead + run.recordedAt + int64_t(run.recorded.size()));
        const float *recorded = run.recorded.data();
        float *residual = run.residual.get();
        for (; i < stop; ++i) {
            y = deEmphasisStep(resynthesis(i), y);
            const int64_t n = i - run.lead - run.recordedAt;
            residual[uint64_t(i - run.lead) % kResidualRing] = n < run.recordedGot ? recorded[n] - y : -y;
        }
    }
    run.subtracted = i;
    run.previous = y;
    run.complete.store(std::clamp<int64_t>(i - run.lead, 0, run.length), std::memory_order_release);
    return true;
}

// Frame r's band energies, of those the run still holds.
float *frameEnergies(ResidualRun &run, int32_t r)
{
    return run.energies.data() + size_t(r - run.energiesBase) * kResidualBands;
}

// The frames from first to last that lie between measured ones, of frameCount in all.
void interpolateFrames(ResidualRun &run, int32_t first, int32_t last, int32_t frameCount)
{
    for (int32_t r = first; r < last; ++r) {
        if (isMeasuredFrame(r, frameCount)) continue;
        const int32_t before = r - r % kMeasuredEvery, after = std::min(before + kMeasuredEvery, frameCount - 1);
        const float t = float(r - before) / float(after - before);
        const float *a = frameEnergies(run, before), *b = frameEnergies(run, after);
        float *bands = frameEnergies(run, r);
        for (size_t k = 0; k < kResidualBands; ++k) bands[k] = a[k] + t * (b[k] - a[k]);
    }
}

// The frames up to end, final, to the residual file.
void writeFramesUpTo(ResidualRun &run, int32_t end)
{
    if (run.hasWriteError || end <= run.framesWritten) return;
    if (!writeResidualFrames(run.output, frameEnergies(run, run.framesWritten), size_t(end - run.framesWritten))) {
        run.hasWriteError = true;
        run.writeError = errno;
    }
    run.framesWritten = end;
}

// The oldest batch, made: its residual, and the band energies measured with it, with the frames
// before each, which it completes: they go to the file.
void subtractBatch(ResidualRun &run, size_t slot)
{
    ResidualBatch &b = run.slots[slot];
    if (!run.hasReadError) {
        const int64_t count = int64_t(b.segmentCount) * kTrackHopSamples;
        subtractUpTo(run, std::min(b.at + count, run.lead + run.length), b.samples.data(), b.at, count);
    }
    for (size_t k = 0; k < b.bandFrames.size(); ++k) {
        const int32_t r = b.bandFrames[k];
        const size_t end = size_t(r - run.energiesBase + 1) * kResidualBands;
        if (run.energies.size() < end) run.energies.resize(end, 0.0f);
        std::copy_n(b.bands.data() + k * kResidualBands, kResidualBands, frameEnergies(run, r));
        // Every frame before a measured one is final: the frames between lie before the last.
        interpolateFrames(run, std::max(0, r - kMeasuredEvery + 1), r, r + 1);
        writeFramesUpTo(run, r);
        // The frames written are of no more use; frame r is the start of the next ones between.
        if (r - run.energiesBase >= 4096) {
            const long drop = long(r - run.energiesBase) * long(kResidualBands);
            run.energies.erase(run.energies.begin(), run.energies.begin() + drop);
            run.energiesBase = r;
        }
    }
}

void subtractInTurn(ResidualRun &run)
{
    size_t slot = 0;
    while (awaitOldestBatch(run.batches, slot)) {
        subtractBatch(run, slot);
        takeBackOldest(run.batches);
    }
}

// A slot for the next batch: with no thread to subtract, this one subtracts the oldest batches.
size_t freeBatchSlot(ResidualRun &run)
{
    if (run.isSubtracting) return awaitFreeSlot(run.batches);
    size_t slot = 0;
    while (!hasFreeSlot(run.batches, slot)) {
        size_t oldest = 0;
        if (!awaitOldestBatch(run.batches, oldest)) break;
        subtractBatch(run, oldest);
        takeBackOldest(run.batches);
    }
    return slot;
}

// The frames whose windows lie in residual already final go with the batch about to be handed over.
void chooseBandFrames(ResidualRun &run, ResidualBatch &b)
{
    b.bandFrames.clear();
    b.bandPeakHz.clear();
    b.bandPeakStart.assign(1, 0);
    const int64_t complete = run.complete.load(std::memory_order_acquire);
    for (; run.hasTransform && run.nextBandFrame < run.framesSeen; run.nextBandFrame += kMeasuredEvery) {
        const int32_t r = run.nextBandFrame;
        const int64_t end = run.firstCentre + int64_t(r) * kTrackHopSamples + kResidualWindowSamples / 2;
        if (std::min(end, run.length) > complete) break;
        const size_t n = size_t(r / kMeasuredEvery - run.peakBase);
        b.bandPeakHz.insert(b.bandPeakHz.end(), run.peakHz.begin() + long(run.peakStart[n]),
                            run.peakHz.begin() + long(run.peakStart[n + 1]));
        b.bandPeakStart.push_back(b.bandPeakHz.size());
        b.bandFrames.push_back(r);
    }
    b.bands.resize(b.bandFrames.size() * kResidualBands);
    // The frequencies of the frames measured are of no more use.
    const int32_t keep = run.nextBandFrame / kMeasuredEvery;
    if (keep - run.peakBase >= 64) {
        const size_t drop = size_t(keep - run.peakBase), values = run.peakStart[drop];
        run.peakHz.erase(run.peakHz.begin(), run.peakHz.begin() + long(values));
        run.peakStart.erase(run.peakStart.begin(), run.peakStart.begin() + long(drop));
        for (size_t &p : run.peakStart) p -= values;
        run.peakBase = keep;
    }
}

void launchBatch(ResidualRun &run)
{
    ResidualBatch &f = run.filling;
    const size_t groups = f.groupStart.size() - 1;
    ResidualBatch &b = run.slots[freeBatchSlot(run)];
    std::swap(b.peaks, f.peaks);
    std::swap(b.groupStart, f.groupStart);
    b.at = f.at;
    b.segmentCount = groups - 1;
    b.samples.resize(b.segmentCount * kTrackHopSamples);
    // The next batch starts from the frame this one's last segment runs to.
    f.peaks.assign(b.peaks.begin() + long(b.groupStart[groups - 1]), b.peaks.begin() + long(b.groupStart[groups]));
    f.groupStart.assign({0, f.peaks.size()});
    f.at = b.at + int64_t(b.segmentCount) * kTrackHopSamples;
    chooseBandFrames(run, b);
    handOverBatch(run.batches, segmentItems(b) + b.bandFrames.size());
}

// The frame before the one just taken, its running phases final and linked into it: the start of
// a segment, and the end of the one before.
void appendSegmentStart(ResidualRun &run, const SynthPeak *peaks, size_t count)
{
    ResidualBatch &f = run.filling;
    if (f.groupStart.size() == 1) f.at = run.start + int64_t(run.framesSeen - 2) * kTrackHopSamples + run.lead;
    f.peaks.insert(f.peaks.end(), peaks, peaks + count);
    f.groupStart.push_back(f.peaks.size());
    if (f.groupStart.size() == kResidualBatchSegments + 2) launchBatch(run);
}

// Where frame k of a lot has its peaks and phase steps.
SynthPeak *lotPeaks(HandedFrames &h, size_t k)
{
    return h.peaks[k / kItemFrames].data() + (h.starts[k] - h.starts[k - k % kItemFrames]);
}

const SegmentPhaseSteps *lotSteps(const HandedFrames &h, size_t k)
{
    return h.steps[k / kItemFrames].data() + (h.starts[k] - h.starts[k - k % kItemFrames]);
}

// The frames of a lot whose peaks are made, in frame order: each frame's running phases from the
// frame before's. The resynthesis follows trackosc2's at factor 1, which leaves out the segment from
// the frame before the last to the last.
void takeLot(ResidualRun &run, HandedFrames &h)
{
    // Planned once the first frames come, when the analysis has planned its own transforms: the
    // planner serves one at a time, and the analysis, which the run waits for, goes first.
    if (!run.isPlanned) {
        run.isPlanned = true;
        run.hasTransform = makeRealFft(kResidualWindowSamples, &run.transform);
    }
    const size_t frames = h.starts.size() - 1;
    for (size_t k = 0; k < frames; ++k) {
        SynthPeak *peaks = lotPeaks(h, k);
        const size_t count = h.starts[k + 1] - h.starts[k];
        const int32_t r = run.framesSeen++;
        if (r % kMeasuredEvery == 0) {
            for (size_t i = h.starts[k]; i < h.starts[k + 1]; ++i) run.peakHz.push_back(h.records[i].freq);
            run.peakStart.push_back(run.peakHz.size());
        }
        if (r == 0) continue;
        if (k == 0) {
            linkSynthFrame(run.boundary, count);
            run.boundarySteps.resize(run.boundary.size());
            segmentPhaseSteps(run.boundary.data(), run.boundary.size(), peaks, count, kTrackHopSamples,
                              run.sampleRateHz, kTrackHopSamples, run.boundarySteps.data());
            applySegmentPhaseSteps(run.boundary.data(), run.boundary.size(), run.boundarySteps.data(), peaks);
            appendSegmentStart(run, run.boundary.data(), run.boundary.size());
        } else {
            const SynthPeak *before = lotPeaks(h, k - 1);
            const size_t beforeCount = h.starts[k] - h.starts[k - 1];
            applySegmentPhaseSteps(before, beforeCount, lotSteps(h, k - 1), peaks);
            appendSegmentStart(run, before, beforeCount);
        }
    }
    if (frames == 0) return;
    const SynthPeak *last = lotPeaks(h, frames - 1);
    run.boundary.assign(last, last + (h.starts[frames] - h.starts[frames - 1]));
    run.lastHz.clear();
    for (size_t i = h.starts[frames - 1]; i < h.starts[frames]; ++i) run.lastHz.push_back(h.records[i].freq);
}

size_t lotItems(const HandedFrames &h) { return (h.starts.size() - 1 + kItemFrames - 1) / kItemFrames; }

// A few frames of a lot: their peaks, linked into the next frame's, and the phase steps into it.
void makeLotItem(void *context, size_t slot, size_t item, size_t thread)
{
    ResidualRun &run = *static_cast<ResidualRun *>(context);
    HandedFrames &h = run.lots[slot];
    LotScratch &s = run.lotScratch[thread];
    const size_t frames = h.starts.size() - 1, first = item * kItemFrames;
    const size_t last = std::min(frames, first + kItemFrames);
    std::vector<SynthPeak> &peaks = h.peaks[item];
    std::vector<SegmentPhaseSteps> &steps = h.steps[item];
    peaks.resize(h.starts[last] - h.starts[first]);
    steps.resize(peaks.size());
    const auto load = [&](size_t k, std::vector<SynthPeak> &loaded) {
        s.records.assign(h.records.begin() + long(h.starts[k]), h.records.begin() + long(h.starts[k + 1]));
        loadSynthFrame(s.records, loaded);
    };
    load(first, s.from);
    for (size_t k = first; k < last; ++k) {
        const size_t at = h.starts[k] - h.starts[first];
        if (k + 1 < frames) {
            load(k + 1, s.to);
            linkSynthFrame(s.from, s.to.size());
            segmentPhaseSteps(s.from.data(), s.from.size(), s.to.data(), s.to.size(), kTrackHopSamples,
                              run.sampleRateHz, kTrackHopSamples, steps.data() + at);
        }
        std::copy(s.from.begin(), s.from.end(), peaks.begin() + long(at));
        std::swap(s.from, s.to);
    }
}

// After the last frame.
void endSegments(ResidualRun &run)
{
    if (run.filling.groupStart.size() >= 3) launchBatch(run);
    closeBatchQueue(run.batches);
}

void takeFramesInTurn(ResidualRun &run)
{
    size_t lot = 0;
    while (awaitOldestBatch(run.handed, lot)) {
        takeLot(run, run.lots[lot]);
        takeBackOldest(run.handed);
    }
    endSegments(run);
}

void handOverLot(ResidualRun &run)
{
    handOverBatch(run.handed, lotItems(run.lots[run.handingLot]));
    run.isHanding = false;
    if (run.isTaking) return;
    // No thread to take it: the lot is made and taken here, at once.
    size_t lot = 0;
    if (awaitOldestBatch(run.handed, lot)) {
        takeLot(run, run.lots[lot]);
        takeBackOldest(run.handed);
    }
}

bool makeScratch(ResidualScratch &s)
{
    const size_t w = kResidualWindowSamples;
    s.input = makeFftwFloats(w);
    s.spectrum = makeFftwFloats(w + 2);
    s.re = makeFftwFloats(w / 2 + 1);
    s.im = makeFftwFloats(w / 2 + 1);
    s.power.assign(w / 2 + 1, 0.0f);
    s.nearPartial.assign(w / 2 + 1, 0);
    s.order.reserve(w / 2 + 1);
    return s.input && s.spectrum && s.re && s.im;
}

}  // namespace

bool startResidual(ResidualRun &run, const AnalysisHeader &header, int64_t sampleCount, SoundInput &&recording,
                   BufferedWriter &&output, int threads)
{
    run.sampleRateHz = header.sample_rate;
    run.start = startOffsetSamples(firstFrameTime(header), kTrackHopSamples, 1.0);
    run.lead = run.start < 0 ? -run.start : 0;
    run.length = std::max<int64_t>(0, sampleCount);
    run.firstCentre = int64_t(std::llround(firstFrameTime(header) * kTrackHopSamples));
    run.window.resize(kResidualWindowSamples);
    run.windowPower = 0;
    for (size_t n = 0; n < run.window.size(); ++n) {
        // Blackman-Harris: its sidelobes (-92 dB) keep the partials' leftovers out of the bins
        // between them.
        const double x = kTwoPi * (double(n) + 0.5) / double(run.window.size());
        run.window[n] = float(0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x));
        run.windowPower += double(run.window[n]) * run.window[n];
    }
    bandBinRanges(kResidualBandEdgesHz, kResidualBands, run.sampleRateHz, kResidualWindowSamples, run.bandFirst,
                  run.bandLast);
    run.orderFactors.assign(kResidualWindowSamples / 2 + 2, 1.0);
    for (size_t n = 1; n < run.orderFactors.size(); ++n)
        run.orderFactors[n] = exponentialOrderFactor(n, bandOrderStatistic(n));
    // Every sample is written before a window reads it.
    run.residual.reset(new float[kResidualRing]);
    run.recording = std::move(recording);
    run.output = std::move(output);
    run.energies.reserve(size_t(4096 + 2 * kMeasuredEvery * kResidualBatchSegments) * kResidualBands);
    run.peakStart.assign(1, 0);

    const size_t workers = residualWorkers(threads), lotWorkers = residualLotWorkers(threads);
    run.scratch.resize(workers + 1);
    for (ResidualScratch &s : run.scratch)
        if (!makeScratch(s)) return false;
    run.lotScratch.resize(lotWorkers + 1);
    startBatchQueue(run.handed, kHandedLots, makeLotItem, &run);
    addBatchWorkers(run.handed, lotWorkers);
    startBatchQueue(run.batches, kResidualBatches, doBatchItem, &run);
    addBatchWorkers(run.batches, workers);
    run.isSubtracting = tryStartThread(run.subtracter, subtractInTurn, std::ref(run));
    run.isTaking = tryStartThread(run.taker, takeFramesInTurn, std::ref(run));
    return true;
}

void addResidualFrame(ResidualRun &run, const PeakRecord *records, size_t count)
{
    if (!run.isHanding) {
        // Without a thread to take them, the lots are taken as they are handed over: one is free.
        run.handingLot = awaitFreeSlot(run.handed);
        run.lots[run.handingLot].records.clear();
        run.lots[run.handingLot].starts.assign(1, 0);
        run.isHanding = true;
    }
    HandedFrames &h = run.lots[run.handingLot];
    h.records.insert(h.records.end(), records, records + count);
    h.starts.push_back(h.records.size());
    if (h.starts.size() == kHandedFrames + 1) handOverLot(run);
}

ResidualStatus finishResidual(ResidualRun &run)
{
    if (run.isHanding) handOverLot(run);
    if (run.isTaking) {
        closeBatchQueue(run.handed);
        run.taker.join();
        run.isTaking = false;
    } else {
        endSegments(run);
    }
    stopBatchQueue(run.handed);
    if (run.isSubtracting) {
        run.subtracter.join();
        run.isSubtracting = false;
    } else {
        subtractInTurn(run);
    }
    stopBatchQueue(run.batches);
    if (!run.hasReadError) subtractUpTo(run, run.lead + run.length, nullptr, 0, 0);
    if (run.hasReadError) {
        errno = run.readError;
        return ResidualStatus::ReadError;
    }

    // The frames the batches left: those after the last measured with them, and the last frame.
    const int32_t frameCount = run.framesSeen;
    if (frameCount > 0 && !run.hasTransform) return ResidualStatus::NoMemory;
    run.energies.resize(size_t(std::max(0, frameCount - run.energiesBase)) * kResidualBands, 0.0f);
    for (int32_t r = run.nextBandFrame; r < frameCount; r += kMeasuredEvery) {
        const size_t n = size_t(r / kMeasuredEvery - run.peakBase), peaks = run.peakStart[n];
        measureBandFrame(run, run.scratch[0], r, run.peakHz.data() + peaks, run.peakStart[n + 1] - peaks,
                         frameEnergies(run, r));
    }
    if (frameCount > 0 && (frameCount - 1) % kMeasuredEvery != 0)
        measureBandFrame(run, run.scratch[0], frameCount - 1, run.lastHz.data(), run.lastHz.size(),
                         frameEnergies(run, frameCount - 1));
    interpolateFrames(run, run.framesWritten, frameCount, frameCount);
    writeFramesUpTo(run, frameCount);
    if (!run.hasWriteError && !writerFlush(run.output)) {
        run.hasWriteError = true;
        run.writeError = errno;
    }
    if (run.hasWriteError) {
        errno = run.writeError;
        return ResidualStatus::WriteError;
    }
    return ResidualStatus::Ok;
}
