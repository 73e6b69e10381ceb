// Fundamental tracking: two-way mismatch search, geometric scan with refinement, median output.
#include "programs/reharm/fundamental_tracking.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/byte_order.h"
#include "analysis/header.h"
#include "fileio/buffered_reader.h"

namespace {

constexpr int kPredictedHarmonics = 10;
constexpr double kMergeToleranceHz = 2.0;
constexpr double kOwnSeriesMinHz = 20.0;
constexpr double kMeasuredCeilingHz = 8000.0;
constexpr double kInitialMinimum = 1e38;
constexpr double kRefineLimitHz = 0.05;
constexpr double kMeasuredWeight = 0.33;
constexpr size_t kSparseFrameRecords = 6;
// Guards the scan against a damaged range that would keep it from moving on; no real frame needs
// more than a few hundred candidates.
constexpr int kMaxCandidates = 100000;

// A predicted harmonic. Left uninitialised on purpose: filled before use, once per candidate.
struct Predicted {
    float freq;
    double inverseRootFreq;
    double error;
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

double peakError(double distance, double inverseRootFreq, double amp, double maxAmp)
{
    const double q = distance * inverseRootFreq;
    return q + (amp / maxAmp) * (1.4 * q - 0.5) + 0.2;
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
}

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

    // Measured against predicted, weighed by the measured peak's own amplitude.
    frame.errors.resize(measured.size());
    size_t cursor = 0, reference = 0;
    for (size_t i = 0; i < measured.size(); ++i) {
        const double distance = nearestDistance(measured[i].freq, predicted, count, cursor, &reference);
        frame.errors[i] = peakError(distance, measured[i].inverseRootFreq, measured[i].amp, frame.maxAmp);
    }
    // Predicted against measured, weighed by the amplitude of the measured peak found.
    cursor = 0;
    double sum1 = 0;
    size_t n1 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double distance = nearestDistance(predicted[i].freq, measured.data(), measured.size(), cursor, &reference);
        predicted[i].error = peakError(distance, predicted[i].inverseRootFreq, measured[reference].amp, frame.maxAmp);
        if (double(predicted[i].freq) <= highest) {
            sum1 += predicted[i].error;
            ++n1;
        }
    }
    const double e1 = n1 > 0 ? sum1 / double(n1) : 0;

    const double limit = 10.0 * f;
    double sum2 = 0;
    size_t n2 = 0;
    while (n2 < measured.size() && !(double(measured[n2].freq) > limit)) sum2 += frame.errors[n2++];
    const double e2 = n2 > 0 ? sum2 / double(n2) : 0;
    size_t below = 0;
    while (below < measured.size() && double(measured[below].freq) < limit) ++below;
    // With no measured peak below ten harmonics of f there is nothing to weigh the candidate by.
    if (below == 0) return HUGE_VAL;
    return e1 / d + kMeasuredWeight * e2 / double(below);
}

double scanFundamental(MismatchFrame &frame, const TrackingParameters &parameters)
{
    double minimum = kInitialMinimum;
    double best = 0;
    double f = parameters.minFreq;
    double step = parameters.scanRatio;
    double h0 = 0, h1 = 0, h2 = 0;
    for (int evaluated = 0; f < parameters.maxFreq && evaluated < kMaxCandidates; ++evaluated) {
        const double e = mismatchError(f, frame);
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
            } else if (step < parameters.scanRatio) {
                step = parameters.scanRatio;
            }
        }
        f *= step;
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
        printf("file write error\n");
        fflush(stdout);
        exit(1);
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

    AnalysisHeader fundamentalHeader = header;
    fundamentalHeader.analysis_format = "FF    ";
    fundamentalHeader.analysis_date = localTimeText();
    if (fundamentalHeader.sample_rate == 0) fundamentalHeader.sample_rate = defaultRate;
    fundamentalHeader.channel_count = 1;
    printf("write header to output file  ");
    wdat(tempFd, fundamentalHeader);
    printf("...completed\n");
    fflush(stdout);

    BufferedReader reader = makeReader(mqFd);
    BufferedWriter writer = makeWriter(tempFd);
    TrackFrame frame;
    MismatchFrame kept;
    MedianWindow window;
    for (long k = 1;; ++k) {
        const TrackFrameStatus read = readTrackFrame(reader, frame);
        if (read == TrackFrameStatus::EndOfFile) break;
        if (read == TrackFrameStatus::NegativeCount) {
            printf("count < 0 !\n");
            break;
        }
        if (read == TrackFrameStatus::ReadError) {
            printf("file read error\n");
            return 1;
        }
        // A frame cut short by the end of the file counts with the records it has; one cut inside
        // its framelen has none and ends the file.
        if (read == TrackFrameStatus::Truncated && frame.framelen == 0) break;
        keepMeasuredPeaks(frame.peaks, parameters, kept);
        if (k % 50 == 0) {
            printf("read frame %ld  ", k);
            fflush(stdout);
        }
        double f0 = 0;
        if (kept.peaks.empty() || frame.framelen <= int(kSparseFrameRecords))
            printf("at frame %ld: sparse frame detected [count=%d]\n", k, int(frame.framelen));
        else
            f0 = scanFundamental(kept, parameters);
        float written = 0;
        if (pushEstimate(window, float(f0), &written)) {
            writeFundamental(writer, written);
            if (k % 50 == 0) printf("At frame %ld: write freqbufl=%0.3f\n", k, written);
        }
    }
    if (!writerFlush(writer)) {
        printf("file write error\n");
        fflush(stdout);
        exit(1);
    }
    printf("End fcheck:  ");
    printf("Fund. freq. extraction completed\n");
    fflush(stdout);
    return 0;
}
