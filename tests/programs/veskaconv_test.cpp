// SPDX-License-Identifier: GPL-3.0-or-later
// veskaconv end to end: the bytes of each format it writes, the partials it reads back from SDIF
// and ATS, and the refusals that leave no output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/harmonic_fixtures.h"
#include "tests/support/interchange_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

namespace {

// A double, so 128 / kSr divides in floating point; float(kSr) in the headers loses nothing, since
// 44100 is exact in a float.
constexpr double kSr = 44100;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Runs veskaconv inside the test's own directory, so arguments can be bare names such as in.mq and
// the messages can be compared whole, without the directory's changing path in them.
RunResult convert(const TempDir &dir, const std::vector<std::string> &args)
{
    RunOptions options;
    options.workingDir = dir.path;
    return runProgram("veskaconv", args, options);
}

// Four partials; the one at 880 Hz ends (death in frame 4) before the one at 1000 Hz is born in
// frame 6, so its slot may go to that one, but not to the one at 660 Hz born in frame 4.
const std::vector<SteadyPartial> kPartials = {
    {1, 6, 440, 3000, 0.5f}, {1, 3, 880, 2000, -1}, {5, 8, 660, 1000, 2}, {7, 8, 1000, 500, 0}};

// The FFT length goes into the header only: the frames are the same for any length, and just the
// times at which a converter places them differ.
Bytes fixtureTrackFile(int32_t fftLength = 1024)
{
    const std::vector<TrackFrameFields> frames = steadyPartialFrames(kPartials, kSr);
    return trackFileBytes(trackHeaderFields(float(kSr), fftLength, int32_t(frames.size())), frames);
}

double frameCentre(int frame, int32_t fftLength)
{
    return (frame + (fftLength / 4.0 - 129) / 128) * double(float(128 / kSr));
}

// Converts the fixture and holds the SDIF rows against the track records they came from, record i
// of a frame against row i. The indexes are gathered by frequency along the way and checked last,
// where the reuse of a freed one shows.
TEST(VeskaconvSdif, TracksBecomeOneTrcFrameAFrameWithStableIndices)
{
    TempDir dir;
    writeBytes(dir.file("t.mq"), fixtureTrackFile());
    const RunResult r = convert(dir, {"t.mq", "t.sdif"});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    const Bytes file = readBytes(dir.file("t.sdif"));
    ASSERT_GE(file.size(), 16u);
    // The opening chunk is compared byte by byte, since parseSdif would not show how the integers
    // are laid out: big-endian, with a size of 8 for the two words that follow it.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16),
              (Bytes{'S', 'D', 'I', 'F', 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0, 1}));
    const SdifFile sdif = parseSdif(file);
    ASSERT_TRUE(sdif.ok);
    const std::vector<TrackFrameFields> frames = steadyPartialFrames(kPartials, kSr);
    // One frame more than the tracks have: the name-value text comes first, so track frame r is
    // SDIF frame r + 1.
    ASSERT_EQ(sdif.frames.size(), frames.size() + 1);
    EXPECT_EQ(sdif.frames[0].type, "1NVT");
    EXPECT_EQ(sdif.frames[0].dataType, 0x0301u);
    EXPECT_NE(sdif.frames[0].text.find("analysis_format\tMQ\n"), std::string::npos) << sdif.frames[0].text;
    EXPECT_NE(sdif.frames[0].text.find("sample_rate\t44100\n"), std::string::npos);
    // The newline that ends the date text must come out as a backslash and an n, because a real
    // newline ends the entry in this table.
    EXPECT_NE(sdif.frames[0].text.find("analysis_date\tThu Jan  1 00:00:00 1970\\n\n"), std::string::npos);

    std::map<float, double> indexOfFreq;  // every partial here has a frequency of its own
    for (size_t r = 0; r < frames.size(); ++r) {
        SCOPED_TRACE(r);
        const SdifFrame &f = sdif.frames[r + 1];
        EXPECT_EQ(f.type, "1TRC");
        EXPECT_EQ(f.matrixType, "1TRC");
        EXPECT_EQ(f.dataType, 4u);
        EXPECT_EQ(f.columns, 4u);
        EXPECT_TRUE(f.paddedTo8);
        EXPECT_NEAR(f.time, frameCentre(int(r), 1024), 1e-12);
        // Stops here on a mismatch, since the loop below indexes the records by the row number.
        ASSERT_EQ(f.rows.size(), frames[r].size());
        for (size_t i = 0; i < f.rows.size(); ++i) {
            const TrackRecordFields &record = frames[r][i];
            const SdifRow &row = f.rows[i];
            EXPECT_EQ(row.freq, record.freq);
            // Track amplitudes are on the 16-bit scale and include the pre-emphasis; SDIF gets
            // them with full scale at 1 and the emphasis gain divided out.
            EXPECT_NEAR(row.amp, record.amp / 32768.0 / emphasisGain(record.freq, kSr), 1e-6);
            // The SDIF phase is the negated sum of the track's phase and the emphasis filter's
            // phase, so the three add up to a multiple of 2 pi. The remainder folds that to near
            // 0, also when one side has wrapped and the other has not.
            EXPECT_NEAR(std::remainder(row.phase + record.phase + emphasisPhase(record.freq, kSr), kTwoPi), 0, 1e-5);
            // emplace leaves an existing entry alone, so the index from a partial's first frame
            // stays in the map and the later frames are compared with it.
            const auto [known, inserted] = indexOfFreq.emplace(record.freq, row.index);
            EXPECT_EQ(known->second, row.index) << "a partial keeps its index for its whole life";
        }
    }
    // A frequency that never turned up would be inserted here with index 0, which none of these
    // lines expects, so a lost partial fails too.
    EXPECT_EQ(indexOfFreq[440], 1);
    EXPECT_EQ(indexOfFreq[880], 2);
    EXPECT_EQ(indexOfFreq[660], 3) << "born the frame after 880 Hz died: no frame without it between";
    EXPECT_EQ(indexOfFreq[1000], 2) << "born after a frame without 880 Hz: its index is free again";
}

// Indexes start at 1, so 1023 simultaneous partials use 1 to 1023 and draw no remark, while the
// 1024th gets index 1024, the first that is not below the limit. The conversion succeeds either
// way.
TEST(VeskaconvSdif, MorePartialsAtOnceThanSdif2adIndexesAreSaidSo)
{
    TempDir dir;
    for (const int count : {1023, 1024}) {
        SCOPED_TRACE(count);
        std::vector<SteadyPartial> partials;
        // Spaced 10 Hz apart from 100 Hz, so even the 1024th, at 10330 Hz, stays below half the
        // sample rate.
        for (int q = 0; q < count; ++q) partials.push_back({1, 2, 100.0f + 10.0f * float(q), 10, 0});
        const std::vector<TrackFrameFields> frames = steadyPartialFrames(partials, kSr);
        writeBytes(dir.file("t.mq"), trackFileBytes(trackHeaderFields(float(kSr), 4096, int32_t(frames.size())), frames));
        const RunResult r = convert(dir, {"t.mq", "t.sdif"});
        ASSERT_EQ(r.status, 0) << r.stderrText;
        EXPECT_EQ(r.stdoutText.find("sdif2ad keeps only those indexed below 1024") != std::string::npos, count > 1023)
            << r.stdoutText;
    }
}

// The callback's pair is an amplitude and a deviation in Hz from the harmonic's nominal frequency.
// Harmonic 2 in frame 3 holds 2003 and 1.5, and must come out as index 2, 881.5 Hz and 2003 /
// 32768.
TEST(VeskaconvSdif, HarmonicsAreIndexedByHarmonicNumber)
{
    TempDir dir;
    writeBytes(dir.file("h.an"), simpleFile(harmonicHeader("simple", 3, 4), [](int frame, int h) {
                   return FloatPairFields{1000.0f * float(h) + float(frame), 0.5f * float(frame)};
               }));
    for (const char *type : {"1TRC", "1HRM"}) {
        SCOPED_TRACE(type);
        std::vector<std::string> args = {"h.an", "h.sdif"};
        // Without -t the .sdif suffix gives 1TRC frames, so only the other type has to be asked
        // for. The second pass writes over the first one's h.sdif.
        if (std::string(type) == "1HRM") args.insert(args.begin(), {"-t", "1hrm"});
        const RunResult r = convert(dir, args);
        ASSERT_EQ(r.status, 0) << r.stderrText;
        const SdifFile sdif = parseSdif(readBytes(dir.file("h.sdif")));
        ASSERT_TRUE(sdif.ok);
        ASSERT_EQ(sdif.frames.size(), 5u);
        for (int j = 0; j < 4; ++j) {
            const SdifFrame &f = sdif.frames[size_t(j) + 1];
            EXPECT_EQ(f.type, type);
            // The period is stored as a float, and 0.01f widened to double is about 0.00999999978;
            // a plain 0.01 would miss the tolerance from frame 1 on.
            EXPECT_NEAR(f.time, j * double(0.01f), 1e-12);
            ASSERT_EQ(f.rows.size(), 3u);
            for (int h = 1; h <= 3; ++h) {
                const SdifRow &row = f.rows[size_t(h) - 1];
                EXPECT_EQ(row.index, h);
                EXPECT_FLOAT_EQ(float(row.freq), 440.0f * float(h) + 0.5f * float(j));
                EXPECT_FLOAT_EQ(float(row.amp), (1000.0f * float(h) + float(j)) / 32768.0f);
            }
        }
    }
}

// Reads the ATS file as a flat run of little-endian doubles: ten of header, then for each frame
// its time followed by amplitude, frequency and phase for each slot.
TEST(VeskaconvAts, SlotsAndLeadingSilentFramesPutFramesAtTheirTimes)
{
    TempDir dir;
    // FFT length 2048: frame 0's window centre lies 2.99 frames after the start, so three silent frames.
    writeBytes(dir.file("t.mq"), fixtureTrackFile(2048));
    const RunResult r = convert(dir, {"t.mq", "t.ats"});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    const Bytes file = readBytes(dir.file("t.ats"));
    const std::vector<TrackFrameFields> frames = steadyPartialFrames(kPartials, kSr);
    // Three slots are enough for four partials because the one at 1000 Hz takes over the slot of
    // the one at 880 Hz. The offset of 2.992 frames rounds to 3, so track frame 0 becomes ATS
    // frame 3.
    const size_t slots = 3, lead = 3, atsFrames = lead + frames.size();
    ASSERT_EQ(file.size(), 8 * (10 + atsFrames * (1 + slots * 3)));
    // After the counts come the greatest amplitude, held by the 440 Hz partial, the greatest
    // frequency, the time of the last frame as the duration, and file type 2, which means
    // amplitude, frequency and phase without noise.
    const double head[10] = {123, kSr, 128, 1023, double(slots), double(atsFrames),
                             3000 / 32768.0 / emphasisGain(440, kSr), 1000, (atsFrames - 1) * 128 / kSr, 2};
    for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(leDoubleAt(file, 8 * i), head[i], 1e-9) << "header double " << i;
    // Field 0 is the amplitude, 1 the frequency, 2 the phase. For k = 3, s = 1, field = 1 the
    // double is number 10 + 3 * 10 + 1 + 3 + 1 = 45, at byte 360; the lone 1 steps over the
    // frame's time.
    auto slot = [&](size_t k, size_t s, size_t field) { return leDoubleAt(file, 8 * (10 + k * (1 + slots * 3) + 1 + s * 3 + field)); };
    for (size_t k = 0; k < atsFrames; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(leDoubleAt(file, 8 * (10 + k * (1 + slots * 3))), k * 128 / kSr, 1e-12);
        if (k < lead) {
            for (size_t s = 0; s < slots; ++s) EXPECT_EQ(slot(k, s, 0), 0.0);
            continue;
        }
        const int frame = int(k - lead);
        for (const SteadyPartial &p : kPartials) {
            // The slot each partial should have. 880 Hz and 1000 Hz share slot 1, matching the
            // shared index 2 of the SDIF test.
            const size_t s = p.freq == 440 ? 0 : p.freq == 880 || p.freq == 1000 ? 1 : 2;
            // Outside its birth and death frames a partial has no claim on the slot, which may be
            // empty or another's: slot 1 is checked for 880 Hz in frames 0 to 4 and for 1000 Hz
            // from frame 6, and frame 5 is left unchecked.
            if (frame < p.first - 1 || frame > p.last + 1) continue;
            EXPECT_EQ(slot(k, s, 1), p.freq);
            // The birth and death frames carry the partial's frequency with amplitude 0, so the
            // sound fades in and out at its own pitch instead of gliding from 0 Hz.
            const bool sounds = frame >= p.first && frame <= p.last;
            EXPECT_NEAR(slot(k, s, 0), sounds ? p.amp / 32768.0 / emphasisGain(p.freq, kSr) : 0.0, 1e-7);
        }
    }
}

// Covers rounding, clamping and merged times in one small file. Harmonic 1 deviates by 40000 Hz,
// and 40440 is held to 32767; harmonic 2 at 880.6 Hz rounds to 881. The text and binary outputs
// must carry the same numbers.
TEST(VeskaconvAdsyn, HarmonicsBecomeWholeNumberBreakpointLists)
{
    TempDir dir;
    HeaderFields header = harmonicHeader("simple", 2, 4);
    header.frame_period = 0.0004f;  // three frames fall on the millisecond of the one before
    writeBytes(dir.file("h.an"), simpleFile(header, [](int frame, int h) {
                   return FloatPairFields{1000.4f * float(h) + 0.2f * float(frame), h == 2 ? 0.6f : 40000.0f};
               }));
    RunResult r = convert(dir, {"h.an", "h.het"});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    EXPECT_NE(r.stdoutText.find("2 frames fell on the millisecond of the frame before"), std::string::npos) << r.stdoutText;
    // Frames at 0, 0.4, 0.8, 1.2 ms: whole ms 0, 0, 1, 1.
    const std::string expected = "HETRO 2\n"
                                 "-1,0,1000,1,1001,32767\n"
                                 "-2,0,32767,1,32767,32767\n"
                                 "\n"
                                 "-1,0,2001,1,2001,32767\n"
                                 "-2,0,881,1,881,32767\n"
                                 "\n";
    const Bytes text = readBytes(dir.file("h.het"));
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);
    r = convert(dir, {"h.an", "h.ads"});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    // The numbers of the text without the word HETRO, the harmonic count first.
    const std::vector<int16_t> words = {2,  -1, 0, 1000, 1, 1001, 32767, -2, 0, 32767, 1, 32767, 32767,
                                        -1, 0,  2001, 1, 2001, 32767, -2, 0, 881, 1, 881, 32767};
    Bytes binary;
    // Written out low byte first whatever the machine, so the comparison does not depend on the
    // host's byte order.
    for (int16_t w : words) appendLe16(binary, uint16_t(w));
    EXPECT_EQ(readBytes(dir.file("h.ads")), binary);
}

// CSV keeps amplitudes on the 16-bit scale, where SDIF and ATS divide by 32768: harmonic 1 shows
// 100, not 0.00305. Times are printed to nine digits, hence 0.00999999978 for the float period
// 0.01.
TEST(VeskaconvCsv, RowsPerHarmonicAndPerPartialPoint)
{
    TempDir dir;
    writeBytes(dir.file("h.an"), simpleFile(harmonicHeader("simple", 2, 2), [](int frame, int h) {
                   return FloatPairFields{100.0f * float(h) + float(frame), 0.25f};
               }));
    ASSERT_EQ(convert(dir, {"h.an", "h.csv"}).status, 0);
    const Bytes h = readBytes(dir.file("h.csv"));
    EXPECT_EQ(std::string(h.begin(), h.end()),
              "time,harmonic,frequency,amplitude\n"
              "0,1,440.25,100\n0,2,880.25,200\n"
              "0.00999999978,1,440.25,101\n0.00999999978,2,880.25,201\n");

    writeBytes(dir.file("t.mq"), fixtureTrackFile());
    ASSERT_EQ(convert(dir, {"t.mq", "t.csv"}).status, 0);
    const Bytes t = readBytes(dir.file("t.csv"));
    const std::string text(t.begin(), t.end());
    // rfind from position 0 can match only at the very start, so this tests that the text begins
    // with the heading.
    EXPECT_EQ(text.rfind("time,track,frequency,amplitude,phase\n", 0), 0u);
    size_t rows = 0;
    // Birth and death points count as rows too, since each record of a frame gets a line; the
    // extra newline is the heading's.
    for (const TrackFrameFields &frame : steadyPartialFrames(kPartials, kSr)) rows += frame.size();
    EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), rows + 1);
    // Frame 1's first point: partial 0 at 440 Hz, amplitude de-emphasised to the recording's.
    char row[160];
    // The newline in front ties the match to the start of a line. Tracks are numbered from 0 here,
    // and the phase is the track file's own 0.5, neither negated nor corrected for the emphasis as
    // it is in SDIF.
    std::snprintf(row, sizeof row, "\n%.9g,0,440,%.9g,%.9g\n", frameCentre(1, 1024), 3000 / emphasisGain(440, kSr),
                  double(float(0.5)));
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text.substr(0, 400);
}

// Follows links into partials: each as its frames' (freq, amp) in order.
std::vector<std::vector<TrackRecordFields>> partialsOf(const std::vector<TrackFrameFields> &frames)
{
    std::vector<std::vector<TrackRecordFields>> partials;
    // For each record of the current frame, the partial it continues, or -1 if no link led to it
    // and it begins a new one.
    std::vector<int> owner;
    for (size_t r = 0; r < frames.size(); ++r) {
        // The last frame gets an empty list, so no link from it can lead anywhere and the partials
        // still open end there.
        std::vector<int> next(r + 1 < frames.size() ? frames[r + 1].size() : 0, -1);
        if (r == 0) owner.assign(frames[0].size(), -1);
        for (size_t i = 0; i < frames[r].size(); ++i) {
            if (owner[i] < 0) {
                owner[i] = int(partials.size());
                partials.emplace_back();
            }
            partials[size_t(owner[i])].push_back(frames[r][i]);
            const int link = frames[r][i].link;
            // Links count from 1 and 0 means none: a link of 2 hands the partial on to record 1 of
            // the next frame. A link beyond that frame is ignored, which ends the partial.
            if (link >= 1 && size_t(link) <= next.size()) next[size_t(link) - 1] = owner[i];
        }
        owner = next;
    }
    return partials;
}

// Resamples SDIF frames 10 ms apart onto track frames of 128 samples, about 2.9 ms, and checks the
// number of frames, the levels and the phase advance of the resulting partials.
TEST(VeskaconvImport, SdifPartialsBecomeTracksOnTheSuitesFrames)
{
    TempDir dir;
    // Index 1: 440 Hz at 0.5 over 0 .. 0.1 s; index 2: 880 Hz at 0.25 from 0.03 to 0.05 s, absent at
    // 0.06 s and back at 0.07 s as a partial of its own.
    std::vector<std::pair<double, std::vector<SdifRow>>> frames;
    for (int k = 0; k <= 10; ++k) {
        std::vector<SdifRow> rows = {{1, 440, 0.5, 0}};
        // Index 2 is missing only at k = 6. That single gap must end the partial, so the same
        // index gives two tracks.
        if ((k >= 3 && k <= 5) || k >= 7) rows.push_back({2, 880, 0.25, 0});
        frames.push_back({k * 0.01, rows});
    }
    writeBytes(dir.file("in.sdif"), sdifBytes(frames));
    RunResult r = convert(dir, {"in.sdif", "out.mq"});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    const ParsedTrackFile file = parseTrackFile(readBytes(dir.file("out.mq")));
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.texts[7], "MQ");
    EXPECT_EQ(file.sample_rate, 44100.0f);
    EXPECT_EQ(file.frame_period, float(128 / kSr));
    EXPECT_EQ(file.frame_count, int32_t(file.frames.size()) + 1);
    const std::vector<std::vector<TrackRecordFields>> partials = partialsOf(file.frames);
    ASSERT_EQ(partials.size(), 3u);
    const double step = double(float(128 / kSr));
    // The same offset as in frameCentre for an FFT length of 1024, 0.992 frames.
    const double preRoll = (1024 / 4.0 - 129) / 128;
    const struct { float freq; double amp; double from, to; } expected[] = {
        {440, 0.5, 0, 0.1}, {880, 0.25, 0.03, 0.05}, {880, 0.25, 0.07, 0.1}};
    for (size_t q = 0; q < 3; ++q) {
        SCOPED_TRACE(q);
        const auto &p = partials[q];
        // Counts the track frames whose centres lie within the partial. From 0.03 to 0.05 s that
        // is 10.336 - 0.992 = 9.34, up to 10, through 17.227 - 0.992 = 16.23, down to 16: seven
        // frames, nine with birth and death. The lower bound of 1 keeps frame 0 free for a birth,
        // as the 440 Hz partial needs, and the 1e-9 absorbs rounding at a boundary.
        const int frames = int(std::floor(expected[q].to / step - preRoll + 1e-9)) -
                           std::max(1, int(std::ceil(expected[q].from / step - preRoll - 1e-9))) + 1;
        ASSERT_EQ(int(p.size()), frames + 2) << "a birth, the frames within the partial, a death";
        EXPECT_EQ(p.front().amp, 0.0f);
        EXPECT_EQ(p.back().amp, 0.0f);
        // Leaves out the birth and death points, whose amplitude of 0 was checked above.
        for (size_t i = 1; i + 1 < p.size(); ++i) {
            EXPECT_EQ(p[i].freq, expected[q].freq);
            EXPECT_NEAR(p[i].amp, expected[q].amp * 32768 * emphasisGain(expected[q].freq, kSr), 1e-2);
            // Phase falls by 2 pi f 128 / sr a frame, as the analysis measures it.
            EXPECT_NEAR(std::remainder(p[i].phase - p[i - 1].phase + kTwoPi * expected[q].freq * 128 / kSr, kTwoPi), 0,
                        1e-4);
        }
    }
    // A second program of the suite must accept the written file as well, not only this test's own
    // parser.
    r = runProgram("tracklist", {dir.file("out.mq")}, std::string());
    EXPECT_EQ(r.status, 0) << r.stdoutText;
}

// File type 1 has amplitudes and frequencies but no phases, which the converter must mention. Both
// byte orders hold the same frames and have to give the same three partials.
TEST(VeskaconvImport, AtsSlotsInEitherByteOrderBecomeTracks)
{
    // Slot 0 sounds in frames 1..4; slot 1 in frames 2..3 and again in 6..7: three partials.
    std::vector<std::vector<AtsSlot>> frames(9, std::vector<AtsSlot>(2));
    for (int k = 1; k <= 4; ++k) frames[size_t(k)][0] = {0.5, 440, 0};
    // Slot 1 is silent in frames 4 and 5, so its two stretches must not be joined although slot
    // and frequency agree.
    for (int k : {2, 3, 6, 7}) frames[size_t(k)][1] = {0.25, 1000, 0};
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        TempDir dir;
        writeBytes(dir.file("in.ats"), atsBytes(kSr, 512, 1, frames, bigEndian));
        const RunResult r = convert(dir, {"in.ats", "out.mq"});
        ASSERT_EQ(r.status, 0) << r.stderrText;
        EXPECT_NE(r.stdoutText.find("without phases"), std::string::npos) << r.stdoutText;
        const ParsedTrackFile file = parseTrackFile(readBytes(dir.file("out.mq")));
        ASSERT_TRUE(file.ok);
        const auto partials = partialsOf(file.frames);
        ASSERT_EQ(partials.size(), 3u);
        // The greatest amplitude is that of the steady part, since births and deaths are 0.
        float loudest[3] = {0, 0, 0};
        for (size_t q = 0; q < 3; ++q)
            for (const TrackRecordFields &rec : partials[q]) loudest[q] = std::max(loudest[q], rec.amp);
        EXPECT_NEAR(loudest[0], 0.5 * 32768 * emphasisGain(440, kSr), 0.01);
        EXPECT_NEAR(loudest[1], 0.25 * 32768 * emphasisGain(1000, kSr), 0.01);
        EXPECT_NEAR(loudest[2], 0.25 * 32768 * emphasisGain(1000, kSr), 0.01);
        // Frame k stands for k × 512 / sr: the first partial sounds from about 1 × 512 samples on.
        const double preRoll = (1024 / 4.0 - 129) / 128;
        // The partial reaches from silent frame 0 to silent frame 5, five steps of 512 samples.
        // Less 254 samples of offset that makes 2306, about 18 track frames, with two frames of
        // leeway.
        EXPECT_NEAR((partials[0].size() - 2) * 128.0, (4 - 1 + 2) * 512.0 - 2 * 128 * preRoll, 2 * 128.0);
    }
}

// There and back must restore the header texts and FFT length as well as the tracks. Index 2
// serves first 880 Hz and then 1000 Hz, and the frame without it in between is what lets the
// reader keep the two apart.
TEST(VeskaconvImport, OwnSdifComesBackAsTheSameTracks)
{
    TempDir dir;
    writeBytes(dir.file("t.mq"), fixtureTrackFile());
    ASSERT_EQ(convert(dir, {"t.mq", "t.sdif"}).status, 0);
    const RunResult r = convert(dir, {"t.sdif", "back.mq"});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    const ParsedTrackFile original = parseTrackFile(fixtureTrackFile());
    const ParsedTrackFile back = parseTrackFile(readBytes(dir.file("back.mq")));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.texts, original.texts);
    EXPECT_EQ(back.fft_length, original.fft_length);
    ASSERT_EQ(back.frames.size(), original.frames.size());
    for (size_t f = 0; f < back.frames.size(); ++f) {
        ASSERT_EQ(back.frames[f].size(), original.frames[f].size()) << f;
        for (size_t i = 0; i < back.frames[f].size(); ++i) {
            const TrackRecordFields &a = original.frames[f][i], &b = back.frames[f][i];
            EXPECT_EQ(b.freq, a.freq);
            // The absolute part of the tolerance is for births and deaths, where the amplitude is
            // 0 and a relative one would allow nothing.
            EXPECT_NEAR(b.amp, a.amp, 1e-3f * a.amp + 1e-6f);
            EXPECT_EQ(b.link, a.link) << f << " " << i;
        }
    }
}

// Each case is refused with status 1 and exactly the message given, and a file already standing
// under the output name has to survive.
TEST(VeskaconvErrors, BadInputsEndWithAMessageAndNoOutput)
{
    const Bytes tracks = fixtureTrackFile();
    // A frame with one row takes 24 + 16 + 16 = 56 bytes after the 16 of the file header, so the
    // second frame starts at byte 72 and its time at byte 80. The first matrix's row count is at
    // 16 + 24 + 8 = 48 and a second row at 72, which are the offsets in the messages below.
    const Bytes sdif = sdifBytes({{0.0, {{1, 440, 0.5, 0}}}, {0.01, {{1, 440, 0.5, 0}}}});
    const Bytes ats = atsBytes(kSr, 512, 2, std::vector<std::vector<AtsSlot>>(3, std::vector<AtsSlot>(1)), false);
    const Bytes harmonics = simpleFile(harmonicHeader("simple", 2, 3), [](int, int) { return FloatPairFields{100, 0}; });
    const struct {
        const char *what;
        Bytes in;
        const char *inName, *outName;
        const char *err;
    } cases[] = {
        {"empty file", {}, "in", "out.sdif", "in is empty\n"},
        {"not an analysis", Bytes(40, 'x'), "in", "out.sdif",
         "veskaconv: in: neither an analysis of the suite (its header is damaged) nor an SDIF or ATS file\n"},
        {"sound file", waveBytes({}, std::vector<int16_t>(64)), "in.wav", "out.sdif",
         "veskaconv: in.wav: a sound file, not an analysis\n"},
        {"track file cut in a frame", prefix(tracks, tracks.size() - 3), "in.mq", "out.sdif",
         "veskaconv: in.mq: the file ends inside a frame (frame 9)\n"},
        {"SDIF cut in its last frame", prefix(sdif, sdif.size() - 8), "in.sdif", "out.mq",
         "veskaconv: in.sdif: a frame size that runs past the end of the file at byte 72\n"},
        {"SDIF header size past its end", withBe32At(sdif, 4, 0x7fffffff), "in.sdif", "out.mq",
         "veskaconv: in.sdif: an SDIF header size the file cannot hold at byte 4\n"},
        {"SDIF matrix rows past its frame", withBe32At(sdif, 16 + 24 + 8, 1000000), "in.sdif", "out.mq",
         "veskaconv: in.sdif: a matrix larger than its frame at byte 48\n"},
        {"SDIF frames out of time order", sdifBytes({{0.02, {{1, 440, 0.5, 0}}}, {0.01, {{1, 440, 0.5, 0}}}}), "in.sdif",
         "out.mq", "veskaconv: in.sdif: a frame earlier than the one before it at byte 80\n"},
        {"SDIF lasting days", sdifBytes({{0.0, {{1, 440, 0.5, 0}}}, {200000.0, {{1, 440, 0.5, 0}}}}), "in.sdif", "out.mq",
         "veskaconv: in.sdif: lasts longer than a partial-track file may (over three hours)\n"},
        {"SDIF index given twice", sdifBytes({{0.0, {{1, 440, 0.5, 0}, {1, 880, 0.5, 0}}}}), "in.sdif", "out.mq",
         "veskaconv: in.sdif: a partial index given twice in one frame at byte 72\n"},
        {"SDIF without partials", sdifBytes({{0.0, {{1, 440, 0.5, 0}}}}, 4, "1FQ0"), "in.sdif", "out.mq",
         "veskaconv: in.sdif: no 1TRC or 1HRM frames\n"},
        {"ATS shorter than its header", prefix(ats, ats.size() - 8), "in.ats", "out.mq",
         "veskaconv: in.ats: an ATS file shorter than its header says\n"},
        {"ATS with a huge partial count", concat(prefix(ats, 32), concat(Bytes{0, 0, 0, 0, 0, 0, 0xf0, 0x7f},
                                                                          Bytes(ats.begin() + 40, ats.end()))),
         "in.ats", "out.mq", "veskaconv: in.ats: ATS partial or frame counts that are impossible\n"},
        {"harmonics to ATS", harmonics, "in.an", "out.ats", "veskaconv: a harmonic analysis cannot be written as ATS\n"},
        {"tracks to adsyn", tracks, "in.mq", "out.het", "veskaconv: partial tracks cannot be written as adsyn text\n"},
        {"no type by suffix", tracks, "in.mq", "out.txt",
         "veskaconv: out.txt: no type known by that suffix; give -t TYPE (sdif, 1hrm, ats, het, ads, csv, mq)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeBytes(dir.file(c.inName), c.in);
        // Put there first, so that an output opened or truncated before the input was checked
        // would show.
        writeText(dir.file(c.outName), "earlier file\n");
        const RunResult r = convert(dir, {c.inName, c.outName});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stderrText, c.err);
        const Bytes left = readBytes(dir.file(c.outName));
        EXPECT_EQ(std::string(left.begin(), left.end()), "earlier file\n");
        EXPECT_EQ(dir.names().size(), 2u) << "no temporary left behind";
    }
}

// A residual goes with the track file it was measured with, and only into ATS noise bands.
TEST(VeskaconvErrors, ResidualsAreRefusedWhereTheyDoNotBelong)
{
    const Bytes tracks = fixtureTrackFile();
    const ParsedTrackFile frames = parseTrackFile(tracks);
    ASSERT_TRUE(frames.ok);
    // A residual header saying frameCount frames, and held frames of bytes after it.
    const auto residualOf = [&](int32_t fftLength, size_t frameCount, size_t held) {
        HeaderFields header = trackHeaderFields(float(kSr), fftLength, int32_t(frameCount));
        header.format() = "RESIDUAL";
        header.frame_count = int32_t(frameCount);
        return concat(headerBytes(header), Bytes(held * 25 * 4, 0));
    };
    const size_t n = frames.frames.size();
    const Bytes harmonics = simpleFile(harmonicHeader("simple", 2, 3), [](int, int) { return FloatPairFields{100, 0}; });
    const struct {
        const char *what;
        Bytes residual;
        const char *inName, *outName;
        std::string err;
    } cases[] = {
        {"into SDIF", residualOf(1024, n, n), "in.mq", "out.sdif",
         "veskaconv: a residual goes only into ATS noise bands, not SDIF\n"},
        {"of another FFT length", residualOf(2048, n, n), "in.mq", "out.ats",
         "veskaconv: r.rs: the residual of another analysis than the tracks'\n"},
        {"a frame short", residualOf(1024, n - 1, n - 1), "in.mq", "out.ats",
         "veskaconv: r.rs: the residual of another analysis than the tracks'\n"},
        {"cut short", residualOf(1024, n, n - 1), "in.mq", "out.ats",
         "veskaconv: r.rs: a residual file cut short or with frames missing\n"},
        {"tracks as the residual", tracks, "in.mq", "out.ats", "r.rs is a partial-track file, not a residual file\n"},
        {"with harmonics", residualOf(1024, n, n), "in.an", "out.ats",
         "veskaconv: a residual goes with the partial-track file it was measured with, not in.an\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeBytes(dir.file(c.inName), std::string(c.inName) == "in.an" ? harmonics : tracks);
        writeBytes(dir.file("r.rs"), c.residual);
        // No output file exists beforehand in this test, so the check is that none appears.
        const RunResult r = convert(dir, {"-r", "r.rs", c.inName, c.outName});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stderrText, c.err);
        EXPECT_FALSE(fileExists(dir.file(c.outName)));
    }
}

// Neither input can be handled as a file: one is a directory, the other a device whose zeros never
// end, so reading to its end would hang. Both must be refused by kind, leaving the directory as it
// was.
TEST(VeskaconvErrors, InputsThatAreNoFilesAreRefusedByWhatTheyAre)
{
    TempDir dir;
    ASSERT_EQ(runShell("mkdir " + dir.file("folder")).first, 0);
    RunResult r = convert(dir, {"folder", "out.sdif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderrText, "folder is a directory\n");
    r = convert(dir, {"/dev/zero", "out.sdif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderrText, "/dev/zero is not a regular file: it cannot be read twice\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"folder"});
}

// Too few arguments give the usage text on stdout with status 1. In the second run neither a nor b
// is created here, and the type alone is complained of, so it has to be checked before the input
// is opened.
TEST(VeskaconvErrors, UsageAndUnknownType)
{
    RunResult r = runProgram("veskaconv", {"only-one"}, std::string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdoutText.rfind("Usage: ", 0), 0u) << r.stdoutText;
    r = runProgram("veskaconv", {"-t", "wav", "a", "b"}, std::string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderrText, "veskaconv: unknown type \"wav\" (sdif, 1hrm, ats, het, ads, csv, mq)\n");
}

}  // namespace
