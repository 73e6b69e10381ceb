// SPDX-License-Identifier: GPL-3.0-or-later
// Fundamental tracking: two-way mismatch search, geometric scan with refinement, median output.
#include "programs/reharm/fundamental_tracking.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/byte_order.h"
#include "base/errors.h"
#include "base/vector_clones.h"
#include "analysis/header.h"
#include "dsp/batch_queue.h"
#include "dsp/thread_count.h"
#include "fileio/buffered_reader.h"

using namespace veska;

namespace {

constexpr int kPredictedHarmonics = 10;
constexpr double kMergeToleranceHz = 2.0;
constexpr double kOwnSeriesMinHz = 20.0;
constexpr double kMeasuredCeilingHz = 8000.0;
constexpr double kInitialMinimum = 1e38;
constexpr double kRefineLimitHz = 0.05;
// The finer scan overrules the first only from more than 3 % away; it looks at dips more than 2 %
// away, whose refinement, within a step, can still end beyond 3 %.
constexpr double kFineDisagreement = 0.03;
constexpr double kFineDipDistance = 0.02;
constexpr int kFineDips = 3;
constexpr double kMeasuredWeight = 0.33;
// Guards the scan against a damaged range that would keep it from moving on; no real frame needs
// more than a few hundred candidates.
constexpr int kMaxCandidates = 100000;

// A predicted harmonic. Left uninitialised on purpose: filled before use, once per candidate.
struct Predicted {
    float freq;
    double inverseRootFreq;
};

// Finds, for a frequency x, its reference among ys (in increasing frequency) with a cursor that stays
// where the previous x left it; returns the distance to it, the reference in *reference.
template <typename Y>
double nearestDistance(float x, const Y *ys, size_t yCount, size_t &cursor, size_t *reference)
{
    double best = 9999999.0;
    size_t c = cursor;
    for (;;) {
        const double delta = double(ys[c].freq) - double(x);
        if (std::fabs(delta) >= best) {
            *reference = (delta < 0 && c > 0) ? c - 1 : c;
            break;
        }
        best = std::fabs(delta);
        if (delta >= 0 || c + 1 >= yCount) {
            *reference = c;
            break;
        }
        ++c;
    }
    cursor = *reference;
    return best;
}

// weight: the amplitude that weighs the mismatch, over Amax.
double peakError(double distance, double inverseRootFreq, double weight)
{
    const double q = distance * inverseRootFreq;
    return q + weight * (1.4 * q - 0.5) + 0.2;
}

// 1 / sqrt(k) for the predicted harmonics k = 1..10.
struct InverseRoots {
    double k[kPredictedHarmonics + 1];
    InverseRoots()
    {
        for (int i = 1; i <= kPredictedHarmonics; ++i) k[i] = 1.0 / std::sqrt(double(i));
    }
};
const InverseRoots kInverseRoots;

}  // namespace

void keepMeasuredPeaks(const std::vector<PeakRecord> &records, const TrackingParameters &parameters,
                       MismatchFrame &frame)
{
    frame.peaks.clear();
    frame.maxAmp = 0.001;
    const double ceiling = std::fmin(kMeasuredCeilingHz, 10.0 * double(parameters.maxFreq));
    for (const PeakRecord &r : records) {
        if (!(r.amp > parameters.threshold) || r.link <= 0) continue;
        if (!(r.freq > parameters.minFreq) || !(double(r.freq) < ceiling)) continue;
        frame.peaks.push_back({r.amp, r.freq, 1.0 / std::sqrt(double(r.freq))});
        if (r.amp > frame.maxAmp) frame.maxAmp = r.amp;
        frame.highestFreq = r.freq;
    }
    // Worked out once per frame rather than once per candidate and peak.
    for (MeasuredPeak &p : frame.peaks) p.weight = double(p.amp) / frame.maxAmp;
}

VESKA_VECTOR_CLONES
double mismatchError(double f, MismatchFrame &frame)
{
    const double highest = frame.highestFreq;
    Predicted predicted[kPredictedHarmonics];
    size_t count = 0;
    double d = 4;
    if (f < kOwnSeriesMinHz) {
        predicted[count].freq = float(highest);
        predicted[count++].inverseRootFreq = 1.0 / std::sqrt(double(predicted[0].freq));
    } else {
        const double rootF = 1.0 / std::sqrt(f);
        for (int k = 1; k <= kPredictedHarmonics && k * f <= highest; ++k) {
            predicted[count].freq = float(k * f);
            predicted[count++].inverseRootFreq = rootF * kInverseRoots.k[k];
        }
        if (count == 0) return kEmptyPredictionError;
        const double last = double(count) * f;
        const bool merged = std::fabs(last - highest) <= kMergeToleranceHz;
        if (merged) {
            predicted[count - 1].freq = float((last + highest) / 2);
            predicted[count - 1].inverseRootFreq = 1.0 / std::sqrt(double(predicted[count - 1].freq));
        }
        d = double(count) + 2 + (merged ? 1 : 0);
    }
    const std::vector<MeasuredPeak> &measured = frame.peaks;
    if (measured.empty()) return kEmptyPredictionError;

    // Only the measured peaks up to ten harmonics of f enter the error; the rest are never looked at.
    const double limit = 10.0 * f;
    size_t below = 0;
    while (below < measured.size() && double(measured[below].freq) < limit) ++below;
    // With no measured peak below ten harmonics of f there is nothing to weigh the candidate by.
    if (below == 0) return HUGE_VAL;
    size_t used = below;
    while (used < measured.size() && !(double(measured[used].freq) > limit)) ++used;

    // Measured against predicted, weighed by the measured peak's own amplitude.
    size_t cursor = 0, reference = 0;
    double sum2 = 0;
    for (size_t i = 0; i < used; ++i) {
        const double distance = nearestDistance(measured[i].freq, predicted, count, cursor, &reference);
        sum2 += peakError(distance, measured[i].inverseRootFreq, measured[i].weight);
    }
    const double e2 = sum2 / double(used);
    // Predicted against measured, weighed by the amplitude of the measured peak found.
    cursor = 0;
    double sum1 = 0;
    size_t n1 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double distance = nearestDistance(predicted[i].freq, measured.data(), measured.size(), cursor, &reference);
        const double error = peakError(distance, predicted[i].inverseRootFreq, measured[reference].weight);
        if (double(predicted[i].freq) <= highest) {
            sum1 += error;
            ++n1;
        }
    }
    const double e1 = n1 > 0 ? sum1 / double(n1) : 0;
    return e1 / d + kMeasuredWeight * e2 / double(below);
}

namespace {

// Errors a scan already knows, by exact frequency. A refinement walks back over the steps that
// found its dip, and at half the step every other candidate lands on one of them to the bit; the
// error is a function of the frequency and the frame alone, so it is taken rather than worked out again.
constexpr int kKnownErrors = 8;
struct KnownErrors {
    double freq[kKnownErrors];
    double error[kKnownErrors];
    int count = 0;
    int next = 0;
};

void rememberError(KnownErrors &known, double f, double e)
{
    known.freq[known.next] = f;
    known.error[known.next] = e;
    known.next = (known.next + 1) % kKnownErrors;
    if (known.count < kKnownErrors) ++known.count;
}

double knownError(KnownErrors &known, double f, MismatchFrame &frame)
{
    for (int i = 0; i < known.count; ++i)
        if (known.freq[i] == f) return known.error[i];
    const double e = mismatchError(f, frame);
    rememberError(known, f, e);
    return e;
}

double scanKnowing(MismatchFrame &frame, double minFreq, double maxFreq, double ratio, double *error, KnownErrors &known)
{
    double minimum = kInitialMinimum;
    double best = 0;
    double f = minFreq;
    double step = ratio;
    double h0 = 0, h1 = 0, h2 = 0;
    for (int evaluated = 0; f < maxFreq && evaluated < kMaxCandidates; ++evaluated) {
        const double e = knownError(known, f, frame);
        h0 = h1;
        h1 = h2;
        h2 = e;
        if (e < minimum) {
            minimum = e;
            best = f;
        }
        if (h1 < h0 && h1 <= h2) {
            if ((step - 1) * f > kRefineLimitHz) {
                f = f / (step * step);
                step = std::sqrt(step);
                h1 = h2 = h0;
            } else if (step < ratio) {
                step = ratio;
            }
        }
        f *= step;
    }
    *error = minimum;
    return best;
}

}  // namespace

double scanCandidates(MismatchFrame &frame, double minFreq, double maxFreq, double ratio, double *error)
{
    KnownErrors known;
    return scanKnowing(frame, minFreq, maxFreq, ratio, error, known);
}

double scanFundamental(MismatchFrame &frame, const TrackingParameters &parameters)
{
    double error = 0;
    KnownErrors firstKnown;
    const double first = scanKnowing(frame, parameters.minFreq, parameters.maxFreq, parameters.scanRatio, &error, firstKnown);
    const double ratio = parameters.fineRatio;
    if (!(ratio > 1)) return first;
    // The 5 % steps only refine dips they see between three candidates, so a true fundamental
    // whose two neighbouring steps both lie above the next one is never looked at. A finer grid
    // sees those dips; only the few deepest of them that lie clearly away from the first answer
    // are refined, as the first scan refines its own, which costs a fraction of a finer scan
    // refining every dip and finds the same fundamentals. The first answer stands unless one of
    // them has a strictly lower error more than 3 % away, so frames the first scan got right keep
    // it to the bit.
    struct Dip {
        double error;
        double freq;
        double belowFreq, belowError;  // the grid's candidates on either side
        double aboveFreq, aboveError;
    };
    Dip deepest[kFineDips];
    int dips = 0;
    double h0 = 0, h1 = 0, previous = 0, beforePrevious = 0;
    double f = parameters.minFreq;
    for (int evaluated = 0; f < parameters.maxFreq && evaluated < kMaxCandidates; ++evaluated, f *= ratio) {
        const double h2 = mismatchError(f, frame);
        const bool isDip = evaluated >= 2 && h1 < h0 && h1 <= h2;
        if (isDip && std::fabs(previous - first) > kFineDipDistance * first) {
            // Keep the kFineDips lowest, the lowest first; of equal errors the lower frequency.
            int at = dips < kFineDips ? dips++ : kFineDips;
            while (at > 0 && deepest[at - 1].error > h1) {
                if (at < kFineDips) deepest[at] = deepest[at - 1];
                --at;
            }
            if (at < kFineDips) deepest[at] = {h1, previous, beforePrevious, h0, f, h2};
        }
        h0 = h1;
        h1 = h2;
        beforePrevious = previous;
        previous = f;
    }
    double best = first, bestError = error;
    for (int i = 0; i < dips; ++i) {
        double refinedError = 0;
        const double dip = deepest[i].freq;
        KnownErrors known;
        rememberError(known, deepest[i].belowFreq, deepest[i].belowError);
        rememberError(known, dip, deepest[i].error);
        rememberError(known, deepest[i].aboveFreq, deepest[i].aboveError);
        const double refined = scanKnowing(frame, dip / ratio, std::fmin(dip * ratio * 1.001, parameters.maxFreq), ratio,
                                           &refinedError, known);
        if (refinedError < bestError && std::fabs(refined - first) > kFineDisagreement * first) {
            best = refined;
            bestError = refinedError;
        }
    }
    return best;
}

float medianOfFive(const float *values)
{
    float sorted[5];
    std::copy(values, values + 5, sorted);
    std::sort(sorted, sorted + 5, std::greater<float>());
    return sorted[2];
}

bool pushEstimate(MedianWindow &window, float estimate, float *written)
{
    float *b = window.b;
    if (window.countdown > 0) {
        --window.countdown;
        b[0] = b[1];
        b[1] = b[2];
        b[2] = b[3];
        b[3] = estimate;
        return false;
    }
    b[4] = estimate;
    b[2] = medianOfFive(b);
    *written = b[0];
    b[0] = b[1];
    b[1] = b[2];
    b[2] = b[3];
    b[3] = b[4];
    return true;
}

namespace {

// Frames read and reported together, and how many such batches are in hand at once: the searchers
// go on with the next batches while the oldest is reported and its slot read again.
constexpr size_t kFramesPerBatch = 1024;
constexpr size_t kBatchesInHand = 3;

struct SearchedFrame {
    MismatchFrame kept;
    int32_t framelen = 0;
    double f0 = 0;  // 0 for a frame with nothing kept
};

// A batch of frames in the order they were read, and how the reading ended.
struct FrameBatch {
    std::vector<SearchedFrame> frames = std::vector<SearchedFrame>(kFramesPerBatch);
    size_t count = 0;
    TrackFrameStatus last = TrackFrameStatus::Ok;
    bool isLast = false;  // the file ends (or fails) after these frames
};

// A frame keeps room for at most this many more peaks than it holds, so that the frames in hand
// hold what frames of the file typically have, not the most any frame of it had.
constexpr size_t kSpareMeasuredPeaks = 64;

void keepFramePeaks(const std::vector<PeakRecord> &records, const TrackingParameters &parameters,
                    MismatchFrame &kept)
{
    keepMeasuredPeaks(records, parameters, kept);
    if (kept.peaks.capacity() > 2 * kept.peaks.size() + kSpareMeasuredPeaks)
        std::vector<MeasuredPeak>(kept.peaks.begin(), kept.peaks.end()).swap(kept.peaks);
}

void readBatch(BufferedReader &reader, TrackFrame &frame, const TrackingParameters &parameters, FrameBatch &batch)
{
    batch.count = 0;
    while (batch.count < kFramesPerBatch) {
        batch.last = readTrackFrame(reader, frame);
        // The clean end, or damage that fails the run: a frame cut short is not searched.
        batch.isLast = batch.last != TrackFrameStatus::Ok;
        if (batch.isLast) return;
        SearchedFrame &searched = batch.frames[batch.count++];
        keepFramePeaks(frame.peaks, parameters, searched.kept);
        searched.framelen = frame.framelen;
    }
}

struct SearchWork {
    FrameBatch batches[kBatchesInHand];
    const TrackingParameters *parameters = nullptr;
};

void searchFrame(void *context, size_t slot, size_t index, size_t)
{
    SearchWork &w = *static_cast<SearchWork *>(context);
    SearchedFrame &searched = w.batches[slot].frames[index];
    searched.f0 = searched.kept.peaks.empty() ? 0 : scanFundamental(searched.kept, *w.parameters);
}

}  // namespace

static void printTrackHeader(const AnalysisHeader &header, float defaultRate)
{
    printHeaderDescription(header);
    printf("Analysis format is: %s\n", header.analysis_format.c_str());
    printf("Signal sample rate is: %6.0f\n", header.sample_rate != 0 ? header.sample_rate : defaultRate);
    printf("No. of channels is %d\n", 1);
    printf("Comments: %s\n", header.comments.c_str());
    fflush(stdout);
}

static void writeFundamental(BufferedWriter &writer, float value)
{
    unsigned char bytes[4];
    storeBigFloat(bytes, value);
    if (!writerWrite(writer, bytes, sizeof bytes)) {
        failf("file write error\n");
    }
}

// The fundamental file's header: the track file's, with its own format and date.
static void writeFundamentalHeader(int tempFd, const AnalysisHeader &header, float defaultRate)
{
    AnalysisHeader fundamentalHeader = header;
    fundamentalHeader.analysis_format = "FF    ";
    fundamentalHeader.analysis_date = localTimeText();
    if (fundamentalHeader.sample_rate == 0) fundamentalHeader.sample_rate = defaultRate;
    fundamentalHeader.channel_count = 1;
    printf("write header to output file  ");
    wdat(tempFd, fundamentalHeader);
    printf("...completed\n");
    fflush(stdout);
}

// A searched batch in frame order: its progress lines, and the fundamentals the median lets out.
// k counts the frames reported so far.
static void reportBatch(const FrameBatch &batch, MedianWindow &window, BufferedWriter &writer, long *k)
{
    for (size_t i = 0; i < batch.count; ++i) {
        const SearchedFrame &searched = batch.frames[i];
        ++*k;
        if (*k % 50 == 0) {
            printf("read frame %ld  ", *k);
            fflush(stdout);
        }
        // Only a frame with nothing to judge is sparse: a clean tone of a few partials still has a pitch.
        if (searched.kept.peaks.empty())
            printf("at frame %ld: sparse frame detected [count=%d]\n", *k, int(searched.framelen));
        float written = 0;
        if (pushEstimate(window, float(searched.f0), &written)) {
            writeFundamental(writer, written);
            if (*k % 50 == 0) printf("At frame %ld: write freqbufl=%0.3f\n", *k, written);
        }
    }
}

int fcheck(int mqFd, const TrackingParameters &parameters, int tempFd, float defaultRate)
{
    printf("\nBegin fcheck to determine f1 vs. time\n");
    fflush(stdout);
    AnalysisHeader header;
    const HeaderStatus status = readAnalysisHeader(mqFd, header);
    if (status != HeaderStatus::Ok) {
        fputs(headerStatusMessage(status, "track file").c_str(), stdout);
        return 1;
    }
    printf("\nheader data read in\n");
    fflush(stdout);
    printTrackHeader(header, defaultRate);

    writeFundamentalHeader(tempFd, header, defaultRate);

    BufferedReader reader = makeReader(mqFd);
    BufferedWriter writer = makeWriter(tempFd);
    TrackFrame frame;
    // Frames are read and reported in order, on this thread; only their searches, which depend on
    // nothing but the frame, run side by side, on the workers and on this thread while it waits.
    SearchWork work;
    work.parameters = &parameters;
    BatchQueue queue;
    startBatchQueue(queue, kBatchesInHand, searchFrame, &work);
    const size_t threads = size_t(analysisThreadCount());
    bool isEnded = false;
    TrackFrameStatus last = TrackFrameStatus::Ok;
    MedianWindow window;
    long k = 0;
    size_t slot = 0;
    for (;;) {
        // Reads batches into the free slots and hands them over.
        while (!isEnded && hasFreeSlot(queue, slot)) {
            FrameBatch &batch = work.batches[slot];
            readBatch(reader, frame, parameters, batch);
            isEnded = batch.isLast;
            last = batch.last;
            handOverBatch(queue, batch.count);
            if (isEnded) closeBatchQueue(queue);
            // A thread is worth starting for a few dozen frames at least.
            addBatchWorkers(queue, std::min(threads, batch.count / 32 + 1) - 1);
        }
        if (!awaitOldestBatch(queue, slot)) break;
        reportBatch(work.batches[slot], window, writer, &k);
        takeBackOldest(queue);
    }
    stopBatchQueue(queue);
    // A count the file cannot hold or a frame cut short is damage: the fundamentals of what is left
    // would give an analysis that passes for the whole tone.
    if (last == TrackFrameStatus::NegativeCount) {
        printf("count < 0 !\n");
        return 1;
    }
    if (last == TrackFrameStatus::ReadError || last == TrackFrameStatus::Truncated) {
        printf("file read error\n");
        return 1;
    }
    if (!writerFlush(writer)) {
        failf("file write error\n");
    }
    printf("End fcheck:  ");
    printf("Fund. freq. extraction completed\n");
    fflush(stdout);
    return 0;
}
