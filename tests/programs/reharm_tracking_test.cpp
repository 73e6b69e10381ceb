// SPDX-License-Identifier: GPL-3.0-or-later
// In-process tests of reharm's fundamental tracking and harmonic conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "analysis/header.h"
#include "fileio/buffered_reader.h"
#include "fileio/descriptor.h"
#include "programs/reharm/fundamental_tracking.h"
#include "programs/reharm/harmonic_conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

using namespace veska;

namespace {

PeakRecord record(float amp, float freq, float phase = 0, int16_t link = 1) { return {amp, freq, phase, link}; }

// A frame of harmonics h·f0 for h = 1..count, amplitudes falling as 1/h.
MismatchFrame harmonicFrame(double f0, int count, const TrackingParameters &parameters)
{
    std::vector<PeakRecord> records;
    for (int h = 1; h <= count; ++h) records.push_back(record(1000.0f / float(h), float(h * f0)));
    MismatchFrame frame;
    keepMeasuredPeaks(records, parameters, frame);
    return frame;
}

TrackingParameters range(float lo, float hi)
{
    TrackingParameters p;
    p.minFreq = lo;
    p.maxFreq = hi;
    p.threshold = 1.0f;
    return p;
}

}  // namespace

TEST(ReharmCounts, HarmonicsAndReferenceLength)
{
    const struct { double rate; float fa; int32_t nhar; int32_t harmonics; int32_t length; } cases[] = {
        {44100, 441, 100, 50, 256},  // limited to the harmonics of fa below half the rate
        {44100, 441, 50, 50, 256},   // at the limit: accepted
        {44100, 441, 51, 50, 256},   // one above: reduced
        {44100, 441, 49, 49, 256},
        {44100, 100, 20, 20, 128},
        {44100, 100, 1, 1, 8},
        {44100, 30000, 10, 0, 4},    // fa above half the rate: nothing to write
        {0, 441, 10, 0, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nhar);
        const int32_t h = harmonicsToWrite(c.rate, c.fa, c.nhar);
        EXPECT_EQ(h, c.harmonics);
        EXPECT_EQ(referenceFftLength(h), c.length);
    }
}

TEST(ReharmTracking, KeepsLoudLinkedPeaksInsideTheRange)
{
    TrackingParameters p = range(50, 500);  // ceiling min(8000, 5000) = 5000
    p.threshold = 2.0f;
    const std::vector<PeakRecord> records = {
        record(10, 40),      // below frmin
        record(10, 100),     // kept
        record(2, 150),      // not above the threshold
        record(10, 200, 0, 0),  // not linked
        record(30, 300),     // kept, loudest
        record(10, 4999),    // kept
        record(10, 5000),    // at the ceiling
    };
    MismatchFrame frame;
    frame.highestFreq = 77;
    keepMeasuredPeaks(records, p, frame);
    ASSERT_EQ(frame.peaks.size(), 3u);
    EXPECT_EQ(frame.peaks[0].freq, 100.0f);
    EXPECT_EQ(frame.peaks[2].freq, 4999.0f);
    EXPECT_EQ(frame.maxAmp, 30.0);
    EXPECT_EQ(frame.highestFreq, 4999.0);

    // Nothing kept: F keeps its value from the last frame that kept a peak, Amax its floor.
    keepMeasuredPeaks({record(1, 100)}, p, frame);
    EXPECT_TRUE(frame.peaks.empty());
    EXPECT_EQ(frame.maxAmp, 0.001);
    EXPECT_EQ(frame.highestFreq, 4999.0);
}

TEST(ReharmTracking, MismatchErrorOfCandidatesOutsideTheSeries)
{
    MismatchFrame frame = harmonicFrame(200, 10, range(50, 1000));
    EXPECT_EQ(mismatchError(2001, frame), kEmptyPredictionError);  // above the highest peak
    // 18 Hz: no measured peak below 180 Hz, so nothing weighs the candidate.
    EXPECT_TRUE(std::isinf(mismatchError(18, frame)));
    EXPECT_LT(mismatchError(200, frame), mismatchError(190, frame));
    EXPECT_LT(mismatchError(200, frame), mismatchError(300, frame));
}

TEST(ReharmTracking, ScanFindsTheFundamental)
{
    for (double f0 : {110.0, 196.0, 261.63, 440.0, 523.25}) {
        SCOPED_TRACE(f0);
        const TrackingParameters p = range(50, 1000);
        MismatchFrame frame = harmonicFrame(f0, 12, p);
        EXPECT_NEAR(scanFundamental(frame, p), f0, f0 * 0.001);
    }
    // An empty range evaluates no candidate.
    const TrackingParameters empty = range(300, 300);
    MismatchFrame frame = harmonicFrame(200, 10, empty);
    EXPECT_EQ(scanFundamental(frame, empty), 0.0);
}

TEST(ReharmTracking, MedianIsWrittenTwoFramesLateAndRecursive)
{
    // Estimates of frames k = 1, 2, ...: frame 1's is dropped, frames 2 and 3 come out raw, and
    // each later value is a median that was written back into the window.
    const struct {
        const char *what;
        std::vector<float> estimates;
        std::vector<float> written;
    } cases[] = {
        {"raw start, then medians", {500, 100, 110, 300, 120, 130, 0, 0, 140, 150}, {100, 110, 120, 120, 120}},
        {"two sparse frames vanish", {100, 100, 100, 100, 100, 0, 0, 100, 100, 100, 100},
         {100, 100, 100, 100, 100, 100}},
        {"three sparse frames come through", {100, 100, 100, 100, 100, 0, 0, 0, 100, 100, 100, 100, 100},
         {100, 100, 100, 100, 0, 0, 0, 100}},
        {"five frames give nothing", {1, 2, 3, 4, 5}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> written;
        MedianWindow window;
        for (float e : c.estimates) {
            float v = 0;
            if (pushEstimate(window, e, &v)) written.push_back(v);
        }
        EXPECT_EQ(written, c.written);
    }
    const float values[] = {0, 5, 9, 7, 0};
    EXPECT_EQ(medianOfFive(values), 5.0f);
}

namespace {

// Runs fcheck over a partial-track file of the frames and returns the fundamental file's header
// and values.
std::vector<float> runFcheck(const HeaderFields &fields, const std::vector<TrackFrameFields> &frames,
                             const TrackingParameters &parameters, AnalysisHeader *header)
{
    TempDir dir;
    writeBytes(dir.file("in.mq"), trackFileBytes(fields, frames));
    const int mq = openInputFile(dir.file("in.mq").c_str());
    const int temp = createOutputFile(dir.file("ff").c_str());
    EXPECT_EQ(fcheck(mq, parameters, temp, 44100.0f), 0);
    EXPECT_EQ(readAnalysisHeader(temp, *header), HeaderStatus::Ok);
    BufferedReader reader = makeReader(temp);
    std::vector<float> values;
    unsigned char bytes[4];
    while (readerRead(reader, bytes, 4) == 4) values.push_back(float(beFloatAt(Bytes(bytes, bytes + 4), 0)));
    close(mq);
    close(temp);
    return values;
}

// One frame of harmonics 1..count of f0, amplitudes 1000 / h, all linked.
TrackFrameFields toneFrame(double f0, int count, float amp = 1000.0f)
{
    TrackFrameFields frame;
    for (int h = 1; h <= count; ++h) frame.push_back({amp / float(h), float(h * f0), 0.0f, int16_t(h)});
    return frame;
}

}  // namespace

TEST(ReharmTracking, FundamentalFileStartsWithTheRawEstimatesOfFramesOneAndTwo)
{
    // Frame 0 is the pre-roll; frames 1 and 2 stand apart from the 200 Hz that follows.
    std::vector<TrackFrameFields> frames{toneFrame(200, 10, 0.0f), toneFrame(300, 10), toneFrame(310, 10)};
    for (int r = 3; r < 12; ++r) frames.push_back(toneFrame(200, 10));
    HeaderFields fields = trackHeaderFields(44100, 1024, 12);
    fields.sample_rate = 0;
    AnalysisHeader header;
    const std::vector<float> values = runFcheck(fields, frames, range(50, 1000), &header);
    EXPECT_EQ(header.analysis_format, "FF    ");
    EXPECT_EQ(header.sample_rate, 44100.0f);
    EXPECT_EQ(header.channel_count, 1);
    EXPECT_EQ(header.analysis_date.size(), 25u);
    EXPECT_EQ(header.performer, "performer");
    ASSERT_EQ(values.size(), 7u);
    EXPECT_NEAR(values[0], 300.0, 0.3);
    EXPECT_NEAR(values[1], 310.0, 0.3);
    for (size_t i = 2; i < values.size(); ++i) EXPECT_NEAR(values[i], 200.0, 0.2) << "value " << i;

    // A tone of few partials still has a pitch; only frames with nothing above the threshold are
    // sparse, and no range leaves every estimate at 0.
    const std::vector<TrackFrameFields> thin(12, toneFrame(200, 3));
    for (float v : runFcheck(trackHeaderFields(44100, 1024, 12), thin, range(50, 1000), &header)) EXPECT_NEAR(v, 200, 0.2);
    const std::vector<TrackFrameFields> quiet(12, toneFrame(200, 10, 0.5f));
    EXPECT_EQ(runFcheck(trackHeaderFields(44100, 1024, 12), quiet, range(50, 1000), &header), std::vector<float>(7, 0.0f));
    EXPECT_EQ(runFcheck(trackHeaderFields(44100, 1024, 12), frames, range(400, 400), &header),
              std::vector<float>(7, 0.0f));
}

TEST(ReharmTracking, FollowsTheFundamentalOfASlowVibrato)
{
    const auto f0At = [](int r) { return 220.0 * (1.0 + 0.01 * std::sin(r / 20.0)); };
    std::vector<TrackFrameFields> frames{toneFrame(f0At(0), 12, 0.0f)};
    for (int r = 1; r < 200; ++r) {
        TrackFrameFields frame = toneFrame(f0At(r), 12);
        frame.insert(frame.begin() + 3, {5.0f, float(f0At(r) * 3.5), 0.0f, 1});  // a weak stray peak
        frames.push_back(frame);
    }
    AnalysisHeader header;
    const std::vector<float> values = runFcheck(trackHeaderFields(44100, 1024, 200), frames, range(60, 1000), &header);
    ASSERT_EQ(values.size(), 195u);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], f0At(int(i) + 1), 0.005 * 220) << "value " << i;
}

// The searches of a batch of frames run on as many threads as VESKA_THREADS says, everything else
// in frame order: the fundamental file and the messages are the same whatever the count, over
// several batches, with sparse frames among them, and whichever way a damaged file ends.
TEST(ReharmTracking, TheThreadCountChangesNothingInTheFileOrTheMessages)
{
    std::vector<TrackFrameFields> frames{toneFrame(200, 10, 0.0f)};
    for (int r = 1; r < 2600; ++r) frames.push_back(toneFrame(150 + (r % 97) * 7.0, 12, r % 37 == 0 ? 0.5f : 1000.0f));
    const Bytes whole = trackFileBytes(trackHeaderFields(44100, 1024, int32_t(frames.size())), frames);
    Bytes cutInRecords(whole.begin(), whole.end() - 5);
    Bytes negativeCount = trackFileBytes(trackHeaderFields(44100, 1024, 1500), {frames.begin(), frames.begin() + 1500});
    const Bytes negative = trackFrameBytes(-3, {});
    negativeCount.insert(negativeCount.end(), negative.begin(), negative.end());
    // A damaged file fails, and fails the same way on any number of threads.
    const struct {
        const char *what;
        const Bytes &file;
        int status;
    } cases[] = {{"whole", whole, 0}, {"cut inside the last frame's records", cutInRecords, 1}, {"negative count", negativeCount, 1}};
    const char *saved = getenv("VESKA_THREADS");
    const std::string before = saved != nullptr ? saved : "";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string firstText;
        Bytes firstFile;
        for (const char *threads : {"1", "3", "8"}) {
            SCOPED_TRACE(threads);
            setenv("VESKA_THREADS", threads, 1);
            TempDir dir;
            writeBytes(dir.file("in.mq"), c.file);
            const int mq = openInputFile(dir.file("in.mq").c_str());
            const int temp = createOutputFile(dir.file("ff").c_str());
            testing::internal::CaptureStdout();
            const int status = fcheck(mq, range(100, 1000), temp, 44100.0f);
            std::string text = testing::internal::GetCapturedStdout();
            close(mq);
            close(temp);
            ASSERT_EQ(status, c.status);
            if (c.status != 0) {
                if (firstText.empty()) firstText = text;
                EXPECT_EQ(text, firstText);
                const std::string ending = std::string(c.what) == "negative count" ? "count < 0 !\n" : "file read error\n";
                EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
                continue;
            }
            // The fundamental file's date is the one thing that may differ between runs.
            AnalysisHeader header;
            const Bytes file = readBytes(dir.file("ff"));
            size_t headerBytes = 0;
            ASSERT_EQ(parseAnalysisHeader(file.data(), file.size(), file.size(), header, &headerBytes), HeaderStatus::Ok);
            const Bytes values(file.begin() + long(headerBytes), file.end());
            EXPECT_GT(values.size(), 4u * 1400);
            if (firstFile.empty()) {
                firstFile = values;
                firstText = text;
                EXPECT_NE(text.find("sparse frame detected"), std::string::npos);
                continue;
            }
            EXPECT_TRUE(values == firstFile);
            EXPECT_EQ(text, firstText);
        }
    }
    if (saved != nullptr)
        setenv("VESKA_THREADS", before.c_str(), 1);
    else
        unsetenv("VESKA_THREADS");
}

TEST(ReharmConversion, TakesTheStrongestPeakStrictlyInsideTheInterval)
{
    ConversionParameters p;
    p.hai = 0.05f;
    p.fa = 190.0f;
    p.correctEmphasis = false;
    // Harmonic 3 of 200 Hz accepts peaks strictly between 570 and 630 Hz.
    const std::vector<PeakRecord> records = {
        record(99, 570, 0.1f), record(5, 590, 0.2f), record(8, 612, 0.3f), record(99, 630, 0.4f),
    };
    HarmonicPair pairs[4];
    convertFrame(records, 200.0f, p, 44100.0, 4, pairs, nullptr);
    EXPECT_EQ(pairs[2].amplitude, 8.0f);
    EXPECT_EQ(pairs[2].deviation, 612.0f - 3 * 190.0f);
    // Harmonics 1, 2 and 4 have no peak: amplitude 0, deviation h × (f0 − fa).
    for (int h : {1, 2, 4}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(pairs[h - 1].amplitude, 0.0f);
        EXPECT_FLOAT_EQ(pairs[h - 1].deviation, float(h) * (200.0f - 190.0f));
    }

    const std::vector<PeakRecord> equal = {record(8, 595, 0.5f), record(8, 605, 0.6f)};
    float phases[3] = {};
    convertFrame(equal, 200.0f, p, 44100.0, 3, pairs, phases);
    EXPECT_EQ(pairs[2].deviation, 595.0f - 570.0f);  // the first of equal amplitudes wins
}

TEST(ReharmConversion, UndoesThePreEmphasisInAmplitudeAndPhase)
{
    ConversionParameters p;
    p.hai = 0.05f;
    p.fa = 1000.0f;
    const double rate = 44100.0;
    const double hz = 1000.0;
    const double w = 6.283185307179586 * hz / rate;
    const std::vector<PeakRecord> records = {record(50, float(hz), 0.25f)};
    HarmonicPair pair;
    float phase = 0;
    convertFrame(records, float(hz), p, rate, 1, &pair, &phase);
    EXPECT_NEAR(pair.amplitude, 50.0 / std::hypot(1 - 0.95 * std::cos(w), 0.95 * std::sin(w)), 1e-3);
    const double expectedPhase = 0.25 - std::atan2(0.95 * std::sin(w), 1 - 0.95 * std::cos(w)) + M_PI;
    EXPECT_NEAR(phase, expectedPhase, 1e-5);
}

namespace {

// Frames of a tone whose fundamental lies halfway (geometrically) between two 5 % steps up from
// 300 Hz, among 60 stray peaks of up to 400 between 200 and 6000 Hz, as a real note's frames hold
// them: harmonics 1..12 at 1000 / h (the first at firstAmp), the fundamental at f0At(frame).
struct NoisyTone {
    uint32_t state = 1;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / 16777216.0;
    }
    TrackFrameFields frame(double f0, float firstAmp)
    {
        TrackFrameFields records;
        for (int h = 1; h <= 12; ++h)
            records.push_back({h == 1 ? firstAmp : 1000.0f / float(h), float(h * f0), 0.0f, 1});
        for (int i = 0; i < 60; ++i) records.push_back({float(400 * next()), float(200 + 5800 * next()), 0.0f, 1});
        std::sort(records.begin(), records.end(), [](const auto &a, const auto &b) { return a.freq < b.freq; });
        for (size_t i = 0; i < records.size(); ++i) records[i].link = int16_t(i + 1);
        return records;
    }
};

const double kBetweenSteps = 300 * std::pow(1.05, 8.5);

double scanRecords(const TrackFrameFields &records, const TrackingParameters &parameters)
{
    std::vector<PeakRecord> peaks;
    for (const auto &r : records) peaks.push_back({r.amp, r.freq, r.phase, r.link});
    MismatchFrame frame;
    keepMeasuredPeaks(peaks, parameters, frame);
    return scanFundamental(frame, parameters);
}

}  // namespace

TEST(ReharmTracking, FundamentalBetweenTwoStepsIsFound)
{
    const struct {
        const char *what;
        std::function<double(int)> f0At;
        float firstAmp;
    } cases[] = {
        {"steady", [](int) { return kBetweenSteps; }, 1000.0f},
        {"vibrato", [](int r) { return kBetweenSteps * (1 + 0.01 * std::sin(r / 8.0)); }, 1000.0f},
        {"weak first harmonic", [](int) { return kBetweenSteps; }, 30.0f},
    };
    TrackingParameters mended = range(300, 600);
    TrackingParameters firstScanOnly = mended;
    firstScanOnly.fineRatio = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NoisyTone tone;
        std::vector<TrackFrameFields> frames{tone.frame(c.f0At(0), 0.0f)};
        int missedByFirstScan = 0;
        for (int r = 1; r < 100; ++r) {
            frames.push_back(tone.frame(c.f0At(r), c.firstAmp));
            const double f0 = c.f0At(r);
            EXPECT_NEAR(scanRecords(frames.back(), mended), f0, 0.005 * f0) << "frame " << r;
            missedByFirstScan += std::fabs(scanRecords(frames.back(), firstScanOnly) - f0) > 0.01 * f0;
        }
        EXPECT_GT(missedByFirstScan, 0) << "the fixture no longer shows the 5 % scan's blind spot";
        AnalysisHeader header;
        const std::vector<float> values = runFcheck(trackHeaderFields(44100, 1024, 100), frames, mended, &header);
        ASSERT_EQ(values.size(), 95u);
        for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.f0At(int(i) + 1), 0.005 * 440) << "value " << i;
    }
}

TEST(ReharmTracking, WhereTheFirstScanIsRightTheFileIsUnchanged)
{
    // A clean tone with vibrato over a wide range: the finer scan never overrules the first.
    std::vector<TrackFrameFields> frames{toneFrame(220, 12, 0.0f)};
    for (int r = 1; r < 200; ++r) frames.push_back(toneFrame(150 + 400 * std::fabs(std::sin(r / 30.0)), 12));
    TrackingParameters mended = range(100, 700);
    TrackingParameters firstScanOnly = mended;
    firstScanOnly.fineRatio = 0;
    AnalysisHeader header;
    const std::vector<float> before = runFcheck(trackHeaderFields(44100, 1024, 200), frames, firstScanOnly, &header);
    const std::vector<float> after = runFcheck(trackHeaderFields(44100, 1024, 200), frames, mended, &header);
    ASSERT_EQ(after.size(), 195u);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(float)), 0);
}

namespace {

// The scan as plain steps over mismatchError, every candidate worked out afresh.
double plainScan(MismatchFrame &frame, double minFreq, double maxFreq, double ratio, double *error)
{
    double minimum = 1e38, best = 0, f = minFreq, step = ratio, h0 = 0, h1 = 0, h2 = 0;
    for (int evaluated = 0; f < maxFreq && evaluated < 100000; ++evaluated) {
        const double e = mismatchError(f, frame);
        h0 = h1;
        h1 = h2;
        h2 = e;
        if (e < minimum) {
            minimum = e;
            best = f;
        }
        if (h1 < h0 && h1 <= h2) {
            if ((step - 1) * f > 0.05) {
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

// A scan reuses the errors of candidates it met before; its answer and error must be those of
// working every candidate out, to the bit, whichever frame came before.
TEST(ReharmTracking, ReusedErrorsLeaveTheScanExact)
{
    NoisyTone tone;
    const TrackingParameters p = range(100, 1000);
    std::vector<MismatchFrame> frames{harmonicFrame(196, 12, p), harmonicFrame(523.25, 6, p)};
    for (double f0 : {kBetweenSteps, 310.0, 777.7}) {
        std::vector<PeakRecord> peaks;
        for (const auto &r : tone.frame(f0, 1000.0f)) peaks.push_back({r.amp, r.freq, r.phase, r.link});
        keepMeasuredPeaks(peaks, p, frames.emplace_back());
    }
    std::vector<double> alone;
    for (MismatchFrame &frame : frames) {
        for (double ratio : {1.05, 1.01}) {
            SCOPED_TRACE(testing::Message() << "frame " << &frame - frames.data() << " ratio " << ratio);
            double error = 0, plainError = 0;
            const double found = scanCandidates(frame, 100, 1000, ratio, &error);
            EXPECT_EQ(found, plainScan(frame, 100, 1000, ratio, &plainError));
            EXPECT_EQ(error, plainError);
        }
        alone.push_back(scanFundamental(frame, p));
    }
    for (size_t i = frames.size(); i-- > 0;) EXPECT_EQ(scanFundamental(frames[i], p), alone[i]) << "frame " << i;
}
