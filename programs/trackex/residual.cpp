// SPDX-License-Identifier: GPL-3.0-or-later
// The residual of a track analysis and its band energies.
#include "programs/trackex/residual.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "analysis/residual_file.h"
#include "analysis/track_emphasis.h"
#include "analysis/track_time.h"
#include "base/math_constants.h"
#include "dsp/real_fft.h"
#include "dsp/shaped_noise.h"
#include "dsp/thread_count.h"
#include "sound/sound_input.h"

using namespace veska;

static void feedFrames(ResidualRun &run);

void startResidual(ResidualRun &run, const AnalysisHeader &header, int64_t sampleCount, int threads)
{
    run.sampleRateHz = header.sample_rate;
    run.start = startOffsetSamples(firstFrameTime(header), kTrackHopSamples, 1.0);
    run.lead = run.start < 0 ? size_t(-run.start) : 0;
    run.rest.assign(run.lead + size_t(sampleCount > 0 ? sampleCount : 0), 0.0f);
    run.framesSeen = 0;
    run.segments = 0;
    run.batch.clear();
    run.workers.clear();
    run.oldestWorker = 0;
    run.threads = std::max(1, threads);
    run.peakHz.clear();
    run.peakStart.assign(1, 0);
    run.queue.clear();
    run.handing = {};
    run.batchPeaks.clear();
    run.lastFrameGiven = false;
    run.feederRunning = tryStartThread(run.feeder, [&run] { feedFrames(run); });
}

// Segments made together: enough that starting a thread costs little beside them.
constexpr size_t kSegmentBatch = 256;

struct SegmentBatch {
    std::vector<ResidualSegment> segments;
    std::vector<SynthPeak> peaks;
    std::vector<SynthPeak> end;
};

static void makeSegments(const SegmentBatch &batch, double sampleRateHz, float *rest, size_t restLength)
{
    float acc[kTrackHopSamples + 1];
    std::vector<SynthPeak> from, to;
    for (size_t i = 0; i < batch.segments.size(); ++i) {
        const ResidualSegment &segment = batch.segments[i];
        const auto peaks = batch.peaks.begin() + long(segment.first);
        from.assign(peaks, peaks + long(segment.count));
        // A copy: the segment's end phases are of no more use.
        if (i + 1 < batch.segments.size()) {
            const ResidualSegment &next = batch.segments[i + 1];
            to.assign(batch.peaks.begin() + long(next.first), batch.peaks.begin() + long(next.first + next.count));
        } else {
            to = batch.end;
        }
        synthesizeFrame(from, to, kTrackHopSamples, sampleRateHz, kTrackHopSamples, acc);
        const size_t count = segment.at < restLength ? std::min<size_t>(kTrackHopSamples, restLength - segment.at) : 0;
        std::copy(acc, acc + count, rest + segment.at);
    }
}

// end: the peaks the batch's last segment runs to.
static void launchSegments(ResidualRun &run, const std::vector<SynthPeak> &end)
{
    if (run.batch.empty()) return;
    if (run.workers.size() - run.oldestWorker >= size_t(run.threads)) run.workers[run.oldestWorker++].join();
    auto batch = std::make_shared<SegmentBatch>();
    batch->segments = std::move(run.batch);
    batch->peaks = std::move(run.batchPeaks);
    batch->end = end;
    run.batch.clear();
    run.batchPeaks.clear();
    run.batchPeaks.reserve(batch->peaks.size());
    const double rate = run.sampleRateHz;
    float *rest = run.rest.data();
    const size_t length = run.rest.size();
    std::thread worker;
    if (tryStartThread(worker, [batch, rate, rest, length] { makeSegments(*batch, rate, rest, length); }))
        run.workers.push_back(std::move(worker));
    else
        makeSegments(*batch, rate, rest, length);
}

static void takeResidualFrame(ResidualRun &run, const std::vector<PeakRecord> &records)
{
    ++run.framesSeen;
    for (const PeakRecord &r : records) run.peakHz.push_back(r.freq);
    run.peakStart.push_back(run.peakHz.size());
    if (run.framesSeen == 1) {
        loadSynthFrame(records, run.from);
        return;
    }
    if (run.framesSeen == 2) {
        loadSynthFrame(records, run.to);
        linkSynthFrame(run.from, run.to.size());
        return;
    }
    loadSynthFrame(records, run.next);
    linkSynthFrame(run.to, run.next.size());
    const int64_t at = run.start + run.segments * kTrackHopSamples + int64_t(run.lead);
    ++run.segments;
    run.batch.push_back({size_t(at), run.batchPeaks.size(), run.from.size()});
    run.batchPeaks.insert(run.batchPeaks.end(), run.from.begin(), run.from.end());
    advanceSegmentPhases(run.from, run.to, kTrackHopSamples, run.sampleRateHz, kTrackHopSamples);
    if (run.batch.size() == kSegmentBatch) launchSegments(run, run.to);
    std::swap(run.from, run.to);
    std::swap(run.to, run.next);
}

static void feedFrames(ResidualRun &run)
{
    HandedFrames frames;
    std::vector<PeakRecord> records;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(run.lock);
            run.arrived.wait(hold, [&] { return !run.queue.empty() || run.lastFrameGiven; });
            if (run.queue.empty()) return;
            frames = std::move(run.queue.front());
            run.queue.pop_front();
        }
        auto first = frames.records.cbegin();
        for (const size_t count : frames.counts) {
            records.assign(first, first + long(count));
            first += long(count);
            takeResidualFrame(run, records);
        }
    }
}

// Frames handed over together.
constexpr size_t kHandedFrames = 32;

static void handOverFrames(ResidualRun &run)
{
    if (run.handing.counts.empty()) return;
    const size_t records = run.handing.records.size(), frames = run.handing.counts.size();
    {
        std::lock_guard<std::mutex> hold(run.lock);
        run.queue.push_back(std::move(run.handing));
    }
    run.handing.records.clear();
    run.handing.records.reserve(records);
    run.handing.counts.clear();
    run.handing.counts.reserve(frames);
    run.arrived.notify_one();
}

void addResidualFrame(ResidualRun &run, const std::vector<PeakRecord> &records)
{
    if (!run.feederRunning) {
        takeResidualFrame(run, records);
        return;
    }
    run.handing.records.insert(run.handing.records.end(), records.begin(), records.end());
    run.handing.counts.push_back(records.size());
    if (run.handing.counts.size() == kHandedFrames) handOverFrames(run);
}

// Waits for every segment's samples.
static void finishResynthesis(ResidualRun &run)
{
    if (run.feederRunning) {
        handOverFrames(run);
        {
            std::lock_guard<std::mutex> hold(run.lock);
            run.lastFrameGiven = true;
        }
        run.arrived.notify_one();
        run.feeder.join();
        run.feederRunning = false;
    }
    // The last segment ran from the frame before the last to it; the last frame is in from now.
    launchSegments(run, run.from);
    for (size_t w = run.oldestWorker; w < run.workers.size(); ++w) run.workers[w].join();
    run.workers.clear();
    run.oldestWorker = 0;
}

bool subtractRecording(ResidualRun &run, SoundInput &input)
{
    finishResynthesis(run);
    // The emphasis is undone over the whole resynthesis, the samples before the recording's start
    // included, as trackosc2 does; the residual then takes the place of the resynthesis, moved down
    // past those samples, in the same pass.
    const size_t lead = std::min(run.lead, run.rest.size());
    const size_t length = run.rest.size() - lead;
    float *rest = run.rest.data();
    float previous = 0;
    for (size_t n = 0; n < lead; ++n) previous = deEmphasisStep(rest[n], previous);
    constexpr size_t kBlock = 8192;
    float block[kBlock];
    bool isReading = true;
    for (size_t at = 0; at < length;) {
        const size_t want = std::min(kBlock, length - at);
        size_t got = 0;
        if (isReading) {
            const ssize_t read = readSamples(input, block, want);
            if (read < 0) return false;
            got = size_t(read);
            // Past the end of what the file holds the recording is silence.
            isReading = got == want;
        }
        for (size_t n = 0; n < want; ++n) {
            previous = deEmphasisStep(rest[lead + at + n], previous);
            rest[at + n] = n < got ? block[n] - previous : -previous;
        }
        at += want;
    }
    run.rest.resize(length);
    run.lead = 0;
    return true;
}

size_t bandOrderStatistic(size_t n) { return std::max<size_t>(1, size_t(std::lround(kBandQuantile * double(n)))); }

double exponentialOrderFactor(size_t n, size_t k)
{
    // The k-th smallest of n has mean 1/n + 1/(n-1) + ... + 1/(n-k+1).
    double sum = 0;
    for (size_t i = n - k + 1; i <= n; ++i) sum += 1.0 / double(i);
    return sum;
}

namespace {

// Which bins each band holds at the window's resolution: [first, last).
struct BandBins {
    size_t first[kResidualBands];
    size_t last[kResidualBands];
};

BandBins bandBins(double sampleRateHz)
{
    BandBins bins;
    bandBinRanges(kResidualBandEdgesHz, kResidualBands, sampleRateHz, kResidualWindowSamples, bins.first, bins.last);
    return bins;
}

// Frames measured: every kMeasuredEvery-th and the last; those between are interpolated. The window
// spans 16 frames, so measuring every 8th still overlaps the windows by half, as a short-time
// spectrum's frames usually do, and saves seven eighths of the transforms.
constexpr int32_t kMeasuredEvery = 8;

bool isMeasuredFrame(int32_t r, int32_t frameCount) { return r % kMeasuredEvery == 0 || r == frameCount - 1; }

struct EnergyJob {
    const ResidualRun *run;
    const RealFft *transform;
    const BandBins *bins;
    const std::vector<float> *window;
    double windowPower;
    int64_t firstCentre;
    int32_t frameCount;
    float *out;
};

// Bins this close to a partial of the frame hold what is left of it: the window's main lobe
// reaches 4 bins to either side.
constexpr long kPartialMarginBins = 4;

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

void measureFrames(const EnergyJob &job, int32_t first, int32_t last)
{
    const size_t w = kResidualWindowSamples;
    FftwFloats input = makeFftwFloats(w), spectrum = makeFftwFloats(w + 2), re = makeFftwFloats(w / 2 + 1),
               im = makeFftwFloats(w / 2 + 1);
    if (!(input && spectrum && re && im)) return;
    std::vector<float> power(w / 2 + 1), scratch;
    std::vector<uint8_t> nearPartial(w / 2 + 1);
    std::vector<double> orderFactors(w / 2 + 2, 1.0);
    for (size_t n = 1; n < orderFactors.size(); ++n) orderFactors[n] = exponentialOrderFactor(n, bandOrderStatistic(n));
    const ResidualRun &run = *job.run;
    const int64_t length = int64_t(run.rest.size());
    const double binHz = run.sampleRateHz / double(w);
    for (int32_t r = first; r < last; ++r) {
        if (!isMeasuredFrame(r, job.frameCount)) continue;
        const int64_t start = job.firstCentre + int64_t(r) * kTrackHopSamples - int64_t(w / 2);
        // The window's samples that lie within the recording; the rest of it is silence.
        const size_t from = size_t(std::clamp<int64_t>(-start, 0, int64_t(w)));
        const size_t to = size_t(std::clamp<int64_t>(length - start, int64_t(from), int64_t(w)));
        std::fill(input.get(), input.get() + from, 0.0f);
        const float *x = run.rest.data() + (start + int64_t(from));
        const float *win = job.window->data();
        for (size_t n = from; n < to; ++n) input[n] = x[n - from] * win[n];
        std::fill(input.get() + to, input.get() + w, 0.0f);
        realFft(*job.transform, input.get(), spectrum.get(), re.get(), im.get());
        for (size_t k = 0; k <= w / 2; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
        std::fill(nearPartial.begin(), nearPartial.end(), uint8_t(0));
        for (size_t p = run.peakStart[size_t(r)]; p < run.peakStart[size_t(r) + 1]; ++p) {
            const double centre = std::round(double(run.peakHz[p]) / binHz);
            if (!(centre > -kPartialMarginBins && centre < double(w / 2) + kPartialMarginBins)) continue;
            const long from = std::max(0L, long(centre) - kPartialMarginBins);
            const long to = std::min(long(w / 2), long(centre) + kPartialMarginBins);
            for (long k = from; k <= to; ++k) nearPartial[size_t(k)] = 1;
        }
        float *bands = job.out + size_t(r) * kResidualBands;
        for (size_t b = 0; b < kResidualBands; ++b) {
            const size_t count = job.bins->last[b] - job.bins->first[b];
            if (count == 0) {
                bands[b] = 0;
                continue;
            }
            const double mean =
                bandMeanPower(power, nearPartial, job.bins->first[b], job.bins->last[b], orderFactors, scratch);
            bands[b] = float(2.0 / double(w) * double(count) * mean / job.windowPower);
        }
    }
}

}  // namespace

std::vector<float> residualBandEnergies(const ResidualRun &run, const AnalysisHeader &header, int32_t frameCount,
                                        int threads)
{
    if (frameCount <= 0) return {};
    RealFft transform;
    if (!makeRealFft(kResidualWindowSamples, &transform)) return {};
    if (run.peakStart.size() < size_t(frameCount) + 1) return {};
    std::vector<float> window(kResidualWindowSamples);
    double windowPower = 0;
    for (size_t n = 0; n < window.size(); ++n) {
        // Blackman-Harris: its sidelobes (-92 dB) keep the partials' leftovers out of the bins
        // between them.
        const double x = kTwoPi * (double(n) + 0.5) / double(window.size());
        window[n] = float(0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x));
        windowPower += double(window[n]) * window[n];
    }
    const BandBins bins = bandBins(run.sampleRateHz);
    std::vector<float> energies(size_t(frameCount) * kResidualBands, 0.0f);
    const EnergyJob job{&run,        &transform, &bins, &window,
                        windowPower, int64_t(std::llround(firstFrameTime(header) * kTrackHopSamples)),
                        frameCount,  energies.data()};
    threads = std::clamp(threads, 1, 64);
    std::vector<std::thread> workers;
    const int32_t share = (frameCount + threads - 1) / threads;
    for (int t = 1; t < threads && int64_t(t) * share < frameCount; ++t) {
        const int32_t first = t * share, last = std::min(frameCount, first + share);
        std::thread worker;
        if (tryStartThread(worker, [&job, first, last] { measureFrames(job, first, last); }))
            workers.push_back(std::move(worker));
        else
            measureFrames(job, first, last);
    }
    measureFrames(job, 0, std::min(frameCount, share));
    for (std::thread &worker : workers) worker.join();
    for (int32_t r = 0; r < frameCount; ++r) {
        if (isMeasuredFrame(r, frameCount)) continue;
        const int32_t before = r - r % kMeasuredEvery, after = std::min(before + kMeasuredEvery, frameCount - 1);
        const float t = float(r - before) / float(after - before);
        const float *a = energies.data() + size_t(before) * kResidualBands;
        const float *b = energies.data() + size_t(after) * kResidualBands;
        float *bands = energies.data() + size_t(r) * kResidualBands;
        for (size_t k = 0; k < kResidualBands; ++k) bands[k] = a[k] + t * (b[k] - a[k]);
    }
    return energies;
}
