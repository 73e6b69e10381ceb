// SPDX-License-Identifier: GPL-3.0-or-later
// Loading harmonic analysis files: each layout's decoding, summaries, damaged counts and cut files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "analysis/harmonic_loader.h"
#include "tests/support/bytes.h"
#include "tests/support/harmonic_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace veska;

namespace {

// Writes the bytes as in.an in dir, loads that file, and hands back the data by value and the
// status through result, so a test can look at both even when the load is refused. The name is the
// same for each call, so a test that loads in.an again by itself gets the bytes of the latest
// call.
HarmonicData loadBytes(const TempDir &dir, const Bytes &bytes, HarmonicLoadRequest request, HarmonicLoadResult *result)
{
    writeBytes(dir.file("in.an"), bytes);
    HarmonicData data;
    *result = loadHarmonicFile(dir.file("in.an"), request, data);
    return data;
}

// A request that also fills column 0 of each row and the centroids. The default count of -1 takes
// the file's own number of harmonics: a file of three then gives rows of four columns.
HarmonicLoadRequest summary(int count = -1)
{
    HarmonicLoadRequest r;
    r.harmonicCount = count;
    r.withSummary = true;
    return r;
}

// Distinct values per frame and harmonic, so a misplaced record shows.
FloatPairFields distinctPair(int frame, int harmonic)
{
    // Frame 2, harmonic 1 gives amplitude 201 and deviation 1.5. These small multiples of 0.5 are
    // exact in a float, so tests can compare them with EXPECT_EQ.
    return {float(100 * frame + harmonic), float(frame) - 0.5f * float(harmonic)};
}

}  // namespace

// Asking for two of four harmonics must not change the step from record to record. If the loader
// advanced by two pairs instead of four, frame 1 would begin at harmonic 3 of frame 0 and yield
// amplitude 3 where 101 is expected.
TEST(HarmonicLoader, SimpleWithFewerHarmonicsStillReadsWholeRecords)
{
    TempDir dir;
    HarmonicLoadResult result;
    const HarmonicData data = loadBytes(dir, simpleFile(harmonicHeader("simple", 4, 3), distinctPair), summary(2), &result);
    ASSERT_EQ(result.status, HarmonicLoadStatus::Ok);
    EXPECT_EQ(result.shortFrame, -1);
    EXPECT_EQ(data.format, FormatCode::Simple);
    EXPECT_EQ(data.harmonicCount, 2);
    // A row is one wider than the harmonic count, because column 0 belongs to the whole frame and
    // harmonic h sits in column h. Three frames of three columns make the 9 amplitudes checked
    // below.
    EXPECT_EQ(data.rowWidth, 3);
    EXPECT_EQ(data.frameCount, 3);
    ASSERT_EQ(data.amplitude.size(), 9u);
    for (int j = 0; j < 3; ++j) {
        for (int h = 1; h <= 2; ++h) {
            EXPECT_EQ(data.amplitudeAt(j, h), distinctPair(j, h).amplitude) << j << " " << h;
            EXPECT_EQ(data.deviationAt(j, h), distinctPair(j, h).deviation) << j << " " << h;
        }
        EXPECT_FLOAT_EQ(data.frameTime[size_t(j)], 0.01f * float(j));
    }
    // Phases are indexed by harmonic like the rows: slot 0 is 0, and slots 1 and 2 hold the phases
    // of the harmonics asked for. Those of harmonics 3 and 4 are dropped.
    EXPECT_EQ(data.initialPhases, (std::vector<float>{0.0f, 0.1f, 0.2f}));
}

// An FFT length of 64 gives 32 bins, and 15 harmonics reach up to bin 30. Frame 1, harmonic 3
// comes from bin 6: amplitude 1006 / (0.27 × 64) = 1006 / 17.28, about 58.2, and deviation 6 / 4 =
// 1.5, which is not scaled.
TEST(HarmonicLoader, FullTakesBinTwoHAndDividesByPointTwentySevenN)
{
    TempDir dir;
    HarmonicLoadResult result;
    const auto pairAt = [](int frame, int bin) { return FloatPairFields{float(1000 * frame + bin), float(bin) / 4}; };
    // A default request takes all the harmonics and no summaries, which is why column 0 is
    // expected to stay 0 below.
    HarmonicLoadRequest all;
    const HarmonicData data = loadBytes(dir, fullFile(harmonicHeader("full", 15, 2, 64), pairAt), all, &result);
    ASSERT_EQ(result.status, HarmonicLoadStatus::Ok);
    EXPECT_EQ(data.harmonicCount, 15);
    ASSERT_EQ(data.initialPhases.size(), 32u);  // one per bin, as stored
    EXPECT_FLOAT_EQ(data.initialPhases[31], 0.31f);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(data.amplitudeAt(j, 0), 0.0f);
        for (int h = 1; h <= 15; ++h) {
            EXPECT_FLOAT_EQ(data.amplitudeAt(j, h), float(1000 * j + 2 * h) / 17.28f) << j << " " << h;
            EXPECT_EQ(data.deviationAt(j, h), float(2 * h) / 4);
        }
    }
}

TEST(HarmonicLoader, EachLayoutDecodesItsAmplitudesAndDeviations)
{
    TempDir dir;
    HarmonicLoadResult result;
    HarmonicLoadRequest all;

    // "compressed": simple records with FFT magnitudes.
    HarmonicData compressed = loadBytes(dir, simpleFile(harmonicHeader("compressed", 2, 1, 128), distinctPair), all, &result);
    ASSERT_EQ(result.status, HarmonicLoadStatus::Ok);
    // The stored amplitude 2 is divided by 0.27 × 128 = 34.56, giving about 0.058. The deviation 0
    // - 0.5 × 2 = -1 comes through unscaled.
    EXPECT_FLOAT_EQ(compressed.amplitudeAt(0, 2), 2.0f / (0.27f * 128));
    EXPECT_EQ(compressed.deviationAt(0, 2), -1.0f);

    // "compact" at 440 Hz: A × peak, (D − 32768) × h × 440/32768.
    HeaderFields header = harmonicHeader("compact", 2, 1);
    // A peak other than 1 makes a forgotten multiplication show: code 10 must come out as 5.
    header.peak = 0.5f;
    const auto codes = [](int, int h) { return CodePairFields{uint16_t(10 * h), uint16_t(32768 + h)}; };
    HarmonicData compact = loadBytes(dir, compactFile(header, codes), all, &result);
    ASSERT_EQ(result.status, HarmonicLoadStatus::Ok);
    EXPECT_EQ(compact.amplitudeAt(0, 1), 5.0f);
    EXPECT_EQ(compact.amplitudeAt(0, 2), 10.0f);
    // Harmonic 2 has a code 2 above the midpoint 32768, and the step also grows with the harmonic
    // number: 2 × 2 × 440 / 32768, about 0.054 Hz.
    EXPECT_FLOAT_EQ(compact.deviationAt(0, 2), 2.0f * 2.0f * 440.0f / 32768.0f);
    EXPECT_EQ(compact.initialPhases, (std::vector<float>{0.0f, 0.1f, 0.2f}));

    // "compact" at fundamental 0: steps of 0.125 × h.
    header.fundamental = 0.0f;
    // A step of fundamental / 32768 would be 0 here and wipe out all deviations, so the loader
    // uses a fixed step instead. Harmonic 2 with its code 2 above the midpoint gives 2 × 2 × 0.125
    // = 0.5.
    HarmonicData unpitched = loadBytes(dir, compactFile(header, codes), all, &result);
    ASSERT_EQ(result.status, HarmonicLoadStatus::Ok);
    EXPECT_EQ(unpitched.deviationAt(0, 1), 0.125f);
    EXPECT_EQ(unpitched.deviationAt(0, 2), 2 * 2 * 0.125f);
}

TEST(HarmonicLoader, SummariesOfEachFrame)
{
    TempDir dir;
    HarmonicLoadResult result;
    // Frame 0 silent; frame 1 with amplitudes 3 and 4 and deviations 2 and 6 Hz.
    const auto pairAt = [](int frame, int h) {
        // The deviation of 7 in a silent frame must not reach the summary: with amplitudes of 0
        // there is no weight to divide by, and the result has to be 0.
        if (frame == 0) return FloatPairFields{0.0f, 7.0f};
        return h == 1 ? FloatPairFields{3.0f, 2.0f} : FloatPairFields{4.0f, 6.0f};
    };
    const HarmonicData data = loadBytes(dir, simpleFile(harmonicHeader("simple", 2, 2), pairAt), summary(), &result);
    ASSERT_EQ(result.status, HarmonicLoadStatus::Ok);
    // The centroid adds 100 to both the weighted sum and the sum of magnitudes, so silence gives
    // 100 / 100 = 1 rather than 0 / 0.
    EXPECT_EQ(data.centroid[0], 1.0f);
    EXPECT_EQ(data.amplitudeAt(0, 0), 0.0f);
    EXPECT_EQ(data.deviationAt(0, 0), 0.0f);
    EXPECT_EQ(data.amplitudeAt(1, 0), 5.0f);  // root of the sum of squares, not divided by nh
    // Each deviation is divided by its harmonic number, then averaged with the amplitudes as
    // weights: (3 × 2 + 4 × 6 / 2) / (3 + 4) = 18 / 7, about 2.57.
    EXPECT_FLOAT_EQ(data.deviationAt(1, 0), (3.0f * 2.0f + 4.0f * 6.0f / 2.0f) / 7.0f);
    // Harmonic numbers weighted by amplitude, pulled towards 1 by the added 100: (1 × 3 + 2 × 4 +
    // 100) / (7 + 100) = 111 / 107, about 1.04.
    EXPECT_FLOAT_EQ(data.centroid[1], (3.0f + 8.0f + 100.0f) / (7.0f + 100.0f));
    // The per-frame arrays hold one entry more than there are frames, here 3 for 2 frames. Code
    // that takes the frame count from their size would be off by one.
    EXPECT_EQ(data.centroid.size(), 3u);
    EXPECT_EQ(data.frameTime.size(), 3u);

    // Harmonics beyond the fifth do not weigh in the relative deviation.
    const auto sixth = [](int, int h) { return h == 6 ? FloatPairFields{1000.0f, 50.0f} : FloatPairFields{1.0f, float(h)}; };
    const HarmonicData six = loadBytes(dir, simpleFile(harmonicHeader("simple", 6, 1), sixth), summary(), &result);
    // Harmonics 1 to 5 each have amplitude 1 and deviation h, so each contributes h / h = 1 and
    // the mean is 1. Counting the loud sixth would lift it to about 8.3.
    EXPECT_FLOAT_EQ(six.deviationAt(0, 0), 1.0f);

    // The weights are signed amplitudes; when they cancel, the deviation is 0.
    const auto cancelling = [](int, int h) { return FloatPairFields{h == 1 ? 3.0f : -3.0f, 5.0f}; };
    const HarmonicData cancel = loadBytes(dir, simpleFile(harmonicHeader("simple", 2, 1), cancelling), summary(), &result);
    // The weights sum to 3 - 3 = 0 while the weighted deviations sum to 15 - 7.5 = 7.5, so without
    // a check on the divisor this would be infinite.
    EXPECT_EQ(cancel.deviationAt(0, 0), 0.0f);
    // The centroid, unlike the deviation, weighs by magnitude, so the negative amplitude counts as
    // 3: 109 / 106.
    EXPECT_FLOAT_EQ(cancel.centroid[0], (3.0f + 6.0f + 100.0f) / (6.0f + 100.0f));
}

// With a harmonic count of 0 a row is only column 0. It then carries the stored pair of the frame,
// even though the request asks for summaries, and the centroid is 0 instead of the 1 of a silent
// frame.
TEST(HarmonicLoader, NoHarmonicsTakesTheFirstPairAsStored)
{
    TempDir dir;
    HarmonicLoadResult result;
    const auto pairAt = [](int frame, int) { return FloatPairFields{float(frame + 10), 0.25f}; };
    const HarmonicData floats = loadBytes(dir, simpleFile(harmonicHeader("compressed", 0, 2), pairAt), summary(), &result);
    ASSERT_EQ(result.status, HarmonicLoadStatus::Ok);
    EXPECT_EQ(floats.rowWidth, 1);
    EXPECT_EQ(floats.amplitudeAt(1, 0), 11.0f);  // unscaled even in "compressed"
    EXPECT_EQ(floats.deviationAt(1, 0), 0.25f);
    EXPECT_EQ(floats.centroid[1], 0.0f);

    HeaderFields header = harmonicHeader("compact", 0, 1);
    header.peak = 2.0f;
    const auto codes = [](int, int) { return CodePairFields{7, 32768 + 4}; };
    const HarmonicData compact = loadBytes(dir, compactFile(header, codes), summary(), &result);
    ASSERT_EQ(result.status, HarmonicLoadStatus::Ok);
    EXPECT_EQ(compact.amplitudeAt(0, 0), 14.0f);
    // The compact decoding still applies its peak and its 440 / 32768 step, but no harmonic
    // number: a factor h of 0 would have erased the deviation.
    EXPECT_FLOAT_EQ(compact.deviationAt(0, 0), 4.0f * 440.0f / 32768.0f);
}

// The short frame is the first one that is not there in full, and the frames kept are two fewer
// than that number, never below 0. A cut inside frame 10 leaves frames 0 to 9 whole, of which 0 to
// 7 are kept.
TEST(HarmonicLoader, CutFileKeepsTheFramesBeforeTheLastTwoWholeOnes)
{
    TempDir dir;
    const Bytes whole = simpleFile(harmonicHeader("simple", 3, 20), distinctPair);
    // The data starts with one 4-byte phase for each of the three harmonics, 12 bytes in all. Each
    // frame after that takes three pairs of 4-byte floats, the 24 used in the cases.
    const size_t dataStart = headerBytes(harmonicHeader("simple", 3, 20)).size() + 12;
    const struct { const char *what; size_t length; int shortFrame; int frames; } cases[] = {
        {"inside frame 10", dataStart + 10 * 24 + 5, 10, 8},
        {"at the end of frame 9", dataStart + 10 * 24, 10, 8},
        {"inside frame 1", dataStart + 24 + 1, 1, 0},
        {"no frames at all", dataStart, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HarmonicLoadResult result;
        const HarmonicData data = loadBytes(dir, prefix(whole, c.length), summary(), &result);
        ASSERT_EQ(result.status, HarmonicLoadStatus::Ok);
        EXPECT_EQ(result.shortFrame, c.shortFrame);
        EXPECT_EQ(data.frameCount, c.frames);
        EXPECT_EQ(data.amplitude.size(), size_t(c.frames) * 4);
        // With no frames kept, c.frames - 1 would index before the matrix.
        if (c.frames > 0) {
            EXPECT_EQ(data.amplitudeAt(c.frames - 1, 3), distinctPair(c.frames - 1, 3).amplitude);
        }
    }
}

// Each header is put before the same 60 bytes of data, so the counts promise far more than the
// file holds. The expected status tells which check stops the load; a load that trusted the counts
// would try to allocate gigabytes first.
TEST(HarmonicLoader, DamagedCountsAreRefusedBeforeAnythingIsAllocated)
{
    TempDir dir;
    const auto good = harmonicHeader;
    // Replaces the three counts that decide sizes and leaves the rest of the header as it was, so
    // a refusal can only come from them.
    const auto withCounts = [](HeaderFields header, int32_t h, int32_t frames, int32_t n) {
        HeaderFields lying = header;
        lying.harmonic_count = h;
        lying.frame_count = frames;
        lying.fft_length = n;
        return lying;
    };
    const HeaderFields simple = good("simple", 3, 2, 256);
    const Bytes body = simpleFile(simple, distinctPair);
    // Cuts the header off a sound file, leaving 12 bytes of phases and two frames of 24. With 2^31
    // - 1 frames promised, frame 2 is the short one and the load is still Ok, with no frames kept.
    const Bytes data(body.begin() + long(headerBytes(simple).size()), body.end());  // phases and 2 frames
    // In the full layout 256 points give bins 0 to 127, and harmonic 64 would need bin 128. The 60
    // bytes could not hold that file's phases either, so CountsInvalid rather than ShortPhases
    // shows that the counts are checked first.
    const struct { const char *what; HeaderFields header; HarmonicLoadStatus status; int shortFrame; } cases[] = {
        {"2^31 frames", withCounts(simple, 3, int32_t(0x80000000u), 256), HarmonicLoadStatus::CountsInvalid, -1},
        {"negative harmonic count", withCounts(simple, -1, 2, 256), HarmonicLoadStatus::CountsInvalid, -1},
        {"2^31 - 1 frames in a short file", withCounts(simple, 3, 0x7FFFFFFF, 256), HarmonicLoadStatus::Ok, 2},
        {"2^31 - 1 harmonics", withCounts(simple, 0x7FFFFFFF, 2, 256), HarmonicLoadStatus::ShortPhases, -1},
        {"full with a huge FFT length", withCounts(good("full", 3, 2, 256), 3, 2, 0x7FFFFFFE), HarmonicLoadStatus::ShortPhases, -1},
        {"full with harmonics past its bins", withCounts(good("full", 3, 2, 256), 64, 2, 256), HarmonicLoadStatus::CountsInvalid, -1},
        {"format with a capital", good("Simple", 3, 2, 256), HarmonicLoadStatus::UnknownFormat, -1},
        {"format with a trailing blank", good("simple ", 3, 2, 256), HarmonicLoadStatus::UnknownFormat, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HarmonicLoadResult result;
        const HarmonicData loaded = loadBytes(dir, concat(headerBytes(c.header), data), summary(), &result);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.shortFrame, c.shortFrame);
        if (c.status != HarmonicLoadStatus::Ok) {
            // A refused load reports no frames, so a loop over frameCount does nothing even if the
            // caller overlooks the status.
            EXPECT_EQ(loaded.frameCount, 0);
        }
    }

    HarmonicLoadResult result;
    // The three phases take 12 bytes, so 11 is the longest cut that still falls inside them.
    const HarmonicData phasesCut = loadBytes(dir, prefix(simpleFile(simple, distinctPair), headerBytes(simple).size() + 11), summary(), &result);
    EXPECT_EQ(result.status, HarmonicLoadStatus::ShortPhases);

    HarmonicData missing;
    EXPECT_EQ(loadHarmonicFile(dir.file("missing.an"), summary(), missing).status, HarmonicLoadStatus::CannotOpen);
    // 39 bytes are one fewer than the ten 4-byte numbers of a header take by themselves, whatever
    // its texts are.
    writeBytes(dir.file("short.an"), Bytes(39, 'x'));
    const HarmonicLoadResult shortHeader = loadHarmonicFile(dir.file("short.an"), summary(), missing);
    EXPECT_EQ(shortHeader.status, HarmonicLoadStatus::BadHeader);
    EXPECT_EQ(shortHeader.headerStatus, HeaderStatus::TooShort);
}

// Death tests see only standard error; these loaders report on standard output.
static void withStdoutOnStderr() { ::dup2(2, 1); }

// EXPECT_EXIT runs its statement in a child process, so the redirection in the comma expression
// and the exit do not touch the test program. The patterns without ^ allow the text printed before
// the message, while the closing $ demands that nothing follows it.
TEST(HarmonicLoaderDeathTest, ProgramFacingLoadersEndOnImpossibleCounts)
{
    TempDir dir;
    // A count of 0 loads without complaint elsewhere, but leaves an oscillator bank nothing to
    // play, so the loader for synthesis ends the program.
    HeaderFields none = harmonicHeader("simple", 0, 1);
    writeBytes(dir.file("none.an"), simpleFile(none, distinctPair));
    HeaderFields negative = harmonicHeader("simple", 2, 1);
    negative.frame_count = -5;
    // The header alone is enough, because negative counts are refused before any data is needed.
    writeBytes(dir.file("negative.an"), headerBytes(negative));
    HarmonicData data;
    HarmonicFrameSource source;
    EXPECT_EXIT((withStdoutOnStderr(), loadHarmonicsToSynthesizeOrExit(dir.file("none.an").c_str(), data, source)),
                testing::ExitedWithCode(1), "No. of harmonics in file = 0. Cannot synthesize.\n$");
    EXPECT_EXIT((withStdoutOnStderr(), loadHarmonicsToSynthesizeOrExit(dir.file("negative.an").c_str(), data, source)),
                testing::ExitedWithCode(1), "Harmonic analysis file counts are invalid. Abort\n$");
    // This call has no redirection, so the message must reach standard error by itself, and the ^
    // demands that it is the only output there.
    EXPECT_EXIT(loadHarmonicSummariesOrExit(dir.file("negative.an").c_str(), HarmonicLoadRequest{}, data, UnavailableWords{}),
                testing::ExitedWithCode(1), "^Harmonic analysis file counts are invalid. Abort\n$");
}

TEST(HarmonicLoader, SynthesisLoadSummarisesTheHeader)
{
    TempDir dir;
    HeaderFields header = harmonicHeader("simple", 2, 3);
    // The fourth decimal shows the rounding: 0.0304 must be printed as 0.030.
    header.duration = 0.0304f;
    writeBytes(dir.file("in.an"), simpleFile(header, distinctPair));
    HarmonicData data;
    HarmonicFrameSource source;
    testing::internal::CaptureStdout();
    loadHarmonicsToSynthesizeOrExit(dir.file("in.an").c_str(), data, source);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Read file " + dir.file("in.an") + " \nInstrument is flute\nAnalysis frequency = 440.0 Hz\n"
              "Sample rate = 22050.0 Hz\nTime between frames = 0.01000 sec\nAnalysis format is type simple\n"
              "Number of analysis frames is 3\nNumber of harmonics per frame = 2\nDuration of sound is 0.030\n");
    // The synthesis load only prepares source; the matrices stay empty and frames are fetched on
    // request. The source has to be closed afterwards.
    EXPECT_TRUE(data.amplitude.empty());
    std::vector<float> a(3), d(3);
    // The arguments after source are the harmonic count, the first frame and the number of frames.
    // Frame 2 with two harmonics gives the row 0, 201, 202, column 0 being cleared rather than
    // summarised.
    ASSERT_TRUE(readHarmonicFrames(source, 2, 2, 1, a.data(), d.data()));
    EXPECT_EQ(a, (std::vector<float>{0.0f, distinctPair(2, 1).amplitude, distinctPair(2, 2).amplitude}));
    closeHarmonicFrames(source);
}

TEST(HarmonicLoaderDeathTest, SynthesisLoadEndsWhereTheFileCannotBeUsed)
{
    TempDir dir;
    writeBytes(dir.file("odd.an"), simpleFile(harmonicHeader("Simple", 2, 3), distinctPair));
    HarmonicData data;
    HarmonicFrameSource source;
    const std::string odd = dir.file("odd.an"), missing = dir.file("missing.an");
    // The format is judged only after the header has been printed, so the duration line comes
    // first. For the missing file the ^ below shows that nothing is printed before the message.
    EXPECT_EXIT((withStdoutOnStderr(), loadHarmonicsToSynthesizeOrExit(odd.c_str(), data, source)), testing::ExitedWithCode(1),
                "Duration of sound is 0.030\nData type not recognized.  Cannot process.analysis file " + odd +
                    " isn't available; try another\n$");
    EXPECT_EXIT((withStdoutOnStderr(), loadHarmonicsToSynthesizeOrExit(missing.c_str(), data, source)),
                testing::ExitedWithCode(1), "^analysis file " + missing + " isn't available; try another\n$");
}

// The count is chosen between reading the header and reading the frames: the chooser sees the
// file's count and nothing of the frames is read before it answers.
namespace {
// -1 means the chooser was not called. It cannot be mistaken for an offer, since a file with
// negative counts is refused before the question.
int offeredCount = -1;
int chooseThree(int available)
{
    offeredCount = available;
    return 3;
}
}  // namespace

TEST(HarmonicLoader, ChosenCountIsLoaded)
{
    TempDir dir;
    writeBytes(dir.file("in.an"), simpleFile(harmonicHeader("simple", 4, 2), distinctPair));
    HarmonicData data;
    HarmonicLoadRequest request;
    request.chooseCount = chooseThree;
    EXPECT_EQ(loadHarmonicFile(dir.file("in.an"), request, data).status, HarmonicLoadStatus::Ok);
    EXPECT_EQ(offeredCount, 4);
    EXPECT_EQ(data.harmonicCount, 3);
    EXPECT_EQ(data.frameCount, 2);

    // Without this reset the 4 from the first load would still be here and the check below could
    // not tell whether the chooser ran.
    offeredCount = -1;
    EXPECT_EQ(loadHarmonicFile(dir.file("missing.an"), request, data).status, HarmonicLoadStatus::CannotOpen);
    EXPECT_EQ(offeredCount, -1);

    // Nothing to choose from in a file with negative counts: the question is never asked.
    HeaderFields negative = harmonicHeader("simple", 4, 2);
    negative.frame_count = -1;
    writeBytes(dir.file("negative.an"), headerBytes(negative));
    EXPECT_EQ(loadHarmonicFile(dir.file("negative.an"), request, data).status, HarmonicLoadStatus::CountsInvalid);
    EXPECT_EQ(offeredCount, -1);
}

TEST(HarmonicLoader, DamagedFilesNeverReadOutOfBounds)
{
    TempDir dir;
    const Bytes files[] = {
        simpleFile(harmonicHeader("simple", 3, 4), distinctPair),
        fullFile(harmonicHeader("full", 3, 3, 16), [](int frame, int bin) { return FloatPairFields{float(frame + bin), 1.0f}; }),
        compactFile(harmonicHeader("compact", 2, 4), [](int, int h) { return CodePairFields{uint16_t(h), 40000}; }),
        compactFile(harmonicHeader("compact", 0, 4), [](int, int) { return CodePairFields{9, 9}; }),
    };
    // Every cut of each file, and every header number replaced by extreme values (a fixed list, so
    // a failure repeats): each load ends in a result, with matrices matching the counts it reports.
    const uint32_t extremes[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x3F800000u, 0x7FC00000u};
    for (const Bytes &whole : files) {
        std::vector<Bytes> damaged;
        // The bound is inclusive, so the undamaged file is loaded as well, after each shorter cut
        // down to the empty one.
        for (size_t length = 0; length <= whole.size(); ++length) damaged.push_back(prefix(whole, length));
        size_t textsEnd = 0;
        // Steps through the header's ten zero-terminated texts. The increment also runs after the
        // tenth zero is counted, so textsEnd stops one past it, on the first of the ten 4-byte
        // numbers.
        for (int nul = 0; nul < 10; ++textsEnd) nul += whole[textsEnd] == 0;
        for (size_t field = 0; field < 10; ++field)
            for (uint32_t v : extremes) damaged.push_back(withBe32At(whole, textsEnd + 4 * field, v));
        for (const Bytes &bytes : damaged) {
            HarmonicLoadResult result;
            HarmonicLoadRequest request = summary();
            const HarmonicData data = loadBytes(dir, bytes, request, &result);
            // A refusal is a valid outcome for a damaged file; only a load that claims success has
            // to show matching sizes.
            if (result.status != HarmonicLoadStatus::Ok) continue;
            // Checked first because a negative count cast to size_t below would become a huge
            // number and make the size comparison meaningless.
            ASSERT_GE(data.frameCount, 0);
            ASSERT_EQ(data.amplitude.size(), size_t(data.frameCount) * size_t(data.rowWidth));
            ASSERT_EQ(data.centroid.size(), size_t(data.frameCount) + 1);
        }
    }
}

// The synthesisers read frames as they play them: the plan must reach the verdict a whole load
// reaches (status, short frame, frames kept, phases) and the frames read later must hold its values,
// with any smaller count of harmonics and from anywhere in the file.
TEST(HarmonicLoader, FramesReadLaterHoldWhatAWholeLoadHolds)
{
    TempDir dir;
    HeaderFields compactHeader = harmonicHeader("compact", 5, 30);
    compactHeader.peak = 0.5f;
    // These deviation codes run from 32001 to 32208, all below the midpoint 32768, so the
    // deviations are negative, unlike those in the decoding test above.
    const auto codes = [](int j, int h) { return CodePairFields{uint16_t(100 * j + h), uint16_t(32000 + 7 * j + h)}; };
    const auto bins = [](int frame, int bin) { return FloatPairFields{float(1000 * frame + bin), float(bin) / 4}; };
    const Bytes simple = simpleFile(harmonicHeader("simple", 5, 30), distinctPair);
    const HeaderFields lying = [] {
        HeaderFields h = harmonicHeader("full", 3, 2, 256);
        h.harmonic_count = 64;  // past the bins of its FFT length
        return h;
    }();
    // With five harmonics the phases take 20 bytes and a simple frame 40, so the cut falls 3 bytes
    // into frame 12 and frames 0 to 9 are kept. The last two cases check that the plan also
    // refuses what the whole load refuses.
    const struct { const char *what; Bytes bytes; } cases[] = {
        {"simple", simple},
        {"compressed", simpleFile(harmonicHeader("compressed", 5, 30, 128), distinctPair)},
        {"full", fullFile(harmonicHeader("full", 5, 30, 64), bins)},
        {"compact", compactFile(compactHeader, codes)},
        {"cut inside frame 12", prefix(simple, headerBytes(harmonicHeader("simple", 5, 30)).size() + 20 + 12 * 40 + 3)},
        {"cut in the phases", prefix(simple, headerBytes(harmonicHeader("simple", 5, 30)).size() + 7)},
        {"full with harmonics past its bins", fullFile(lying, bins)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HarmonicLoadRequest all;
        HarmonicLoadResult wholeResult;
        const HarmonicData whole = loadBytes(dir, c.bytes, all, &wholeResult);

        HarmonicData planned;
        HarmonicFrameSource source;
        HarmonicLoadRequest later;
        // Setting frameSource turns the load into a plan: counts, phases and the short frame are
        // worked out, but the matrices are left empty. It reads the in.an that loadBytes has just
        // written.
        later.frameSource = &source;
        const HarmonicLoadResult plannedResult = loadHarmonicFile(dir.file("in.an"), later, planned);
        EXPECT_EQ(plannedResult.status, wholeResult.status);
        EXPECT_EQ(plannedResult.shortFrame, wholeResult.shortFrame);
        EXPECT_EQ(planned.frameCount, whole.frameCount);
        EXPECT_EQ(planned.harmonicCount, whole.harmonicCount);
        EXPECT_EQ(planned.initialPhases, whole.initialPhases);
        EXPECT_TRUE(planned.amplitude.empty());
        if (plannedResult.status != HarmonicLoadStatus::Ok) continue;
        EXPECT_EQ(source.frameCount, whole.frameCount);

        // The file's full count, a smaller one that has to skip the rest of each record, and 0,
        // where a row is column 0 alone.
        for (int count : {whole.harmonicCount, 2, 0}) {
            SCOPED_TRACE(count);
            const size_t width = size_t(count) + 1;
            // Frames 3.. in one read, and a read of the last frames alone.
            for (int first : {std::min(3, whole.frameCount), std::max(whole.frameCount - 2, 0)}) {
                const int frames = whole.frameCount - first;
                // Filled with -1 so that a cell the read leaves untouched shows, including column
                // 0, which must be set to 0.
                std::vector<float> a(size_t(frames) * width, -1.0f), d(a.size(), -1.0f);
                ASSERT_TRUE(readHarmonicFrames(source, count, first, frames, a.data(), d.data()));
                for (int j = 0; j < frames; ++j) {
                    EXPECT_EQ(a[size_t(j) * width], 0.0f);
                    EXPECT_EQ(d[size_t(j) * width], 0.0f);
                    for (int h = 1; h <= count; ++h) {
                        EXPECT_EQ(a[size_t(j) * width + size_t(h)], whole.amplitudeAt(first + j, h)) << j << " " << h;
                        EXPECT_EQ(d[size_t(j) * width + size_t(h)], whole.deviationAt(first + j, h)) << j << " " << h;
                    }
                }
            }
        }
        // Frames beyond the usable ones, before the first, or more harmonics than the file has.
        std::vector<float> a(64 * 64), d(a.size());
        // Starts on the last usable frame and asks for one more. In the file cut inside frame 12
        // that is frame 10, whose bytes are all present, yet it must be refused because the whole
        // load drops it too.
        EXPECT_FALSE(readHarmonicFrames(source, 2, whole.frameCount - 1, 2, a.data(), d.data()));
        EXPECT_FALSE(readHarmonicFrames(source, 2, -1, 1, a.data(), d.data()));
        EXPECT_FALSE(readHarmonicFrames(source, whole.harmonicCount + 1, 0, 1, a.data(), d.data()));
        closeHarmonicFrames(source);
        // Closing also resets the descriptor, so the source no longer names a file that is not
        // open.
        EXPECT_EQ(source.fd, -1);
    }
}
