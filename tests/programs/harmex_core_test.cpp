// SPDX-License-Identifier: GPL-3.0-or-later
// harmex's resampling reader and parameter derivation, driven in process.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/hamming_window.h"
#include "fileio/buffered_reader.h"
#include "fileio/buffered_writer.h"
#include "programs/harmex/analysis_parameters.h"
#include "programs/harmex/frame_analysis.h"
#include "programs/harmex/resample_reader.h"
#include "tests/support/bytes.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace veska;

namespace {

constexpr float kUntouched = -12345.0f;

// A raw input file opened the way harmex reads it.
struct RawInput {
    TempDir dir;
    SoundInput input;
    RawInput(const Bytes &bytes, SoundFileKind kind, bool swap = false)
    {
        const std::string path = dir.file(kind == SoundFileKind::FP ? "in.fp" : "in.sh");
        writeBytes(path, bytes);
        input.fd = ::open(path.c_str(), O_RDONLY);
        input.kind = kind;
        input.encoding = kind == SoundFileKind::FP ? SampleEncoding::FLOAT32 : SampleEncoding::INT16;
        input.swap = swap;
        input.scaleFloat = true;  // harmex scales every float input
        input.reader = makeReader(input.fd);
    }
    ~RawInput() { ::close(input.fd); }
};

// Everything the reader delivers, asked for in pieces of `piece` values, until it reports the end.
std::vector<float> readAll(RawInput &raw, float interpFactor, size_t piece = 1000)
{
    ResampleReader r = makeResampleReader(interpFactor);
    std::vector<float> out;
    for (;;) {
        std::vector<float> dest(piece, kUntouched);
        const int status = resampleRead(r, raw.input, dest.data(), piece);
        size_t made = piece;
        if (status != 0)
            while (made > 0 && dest[made - 1] == kUntouched)
                made--;
        out.insert(out.end(), dest.begin(), dest.begin() + made);
        if (status != 0)
            return out;
        if (out.size() > 1000000)
            return out;  // the reader never ended: the checks below fail
    }
}

// The same values made from spans walked in order, each of `piece` values and the `carried` values
// after them, so that every span starts with the last values of the one before, as the frames'
// batches do.
std::vector<float> spanAll(RawInput &raw, float interpFactor, size_t piece, size_t carried)
{
    const ResampleReader r = makeResampleReader(interpFactor);
    ResampleWalk walk = startResampleWalk(raw.input);
    std::vector<float> out;
    ResamplePlace start;
    uint64_t startValue = 0;
    std::vector<double> samples;
    for (;;) {
        walkTo(r, walk, raw.input, startValue + piece, start.newest - kSincTaps);
        const ResamplePlace next = walk.front;
        const uint64_t nextValue = walk.frontValue;
        walkTo(r, walk, raw.input, startValue + piece + carried, start.newest - kSincTaps);
        ResampleSpan span;
        takeSpan(walk, start, startValue, span);
        std::vector<float> values(span.count);
        makeSpanValues(r, walk.source.stored, span, samples, values.data());
        // The carried values come out again as they came the first time.
        const size_t known = out.size() - size_t(startValue);
        EXPECT_LE(known, values.size());
        for (size_t v = 0; v < known && v < values.size(); ++v) EXPECT_EQ(values[v], out[startValue + v]);
        if (known < values.size()) out.insert(out.end(), values.begin() + long(known), values.end());
        if (walk.isEnded || out.size() > 1000000) return out;
        start = next;
        startValue = nextValue;
    }
}

std::vector<int16_t> noise(size_t count)
{
    std::vector<int16_t> v(count);
    uint32_t state = 12345;
    for (auto &s : v) {
        state = state * 1664525u + 1013904223u;
        s = int16_t(int(state >> 16) - 32768);
    }
    return v;
}

TEST(ResampleReader, FactorOneIsTheInputDelayedByOneSample)
{
    const std::vector<int16_t> samples = noise(100);
    RawInput raw(rawShortBytes(samples), SoundFileKind::SH);
    const std::vector<float> out = readAll(raw, 1.0f);
    // Value m needs input up to m + 19: the read of sample 100 after value 80 reports the end.
    ASSERT_EQ(out.size(), 81u);
    EXPECT_NEAR(out[0], 0.0f, 1e-6);
    // Integer table points: the sinc is 1 at its centre and ~1e-16 elsewhere.
    for (size_t m = 1; m < out.size(); m++)
        EXPECT_NEAR(out[m], samples[m - 1], 1e-6 * 32768) << m;
}

TEST(ResampleReader, FactorTwoHitsEveryInputSampleAndInterpolatesBetween)
{
    const size_t count = 400;
    std::vector<float> tone(count);
    for (size_t i = 0; i < count; i++)
        tone[i] = float(10000.0 * std::sin(2 * std::numbers::pi * i / 37.0));
    RawInput raw(rawFloatBytes(tone), SoundFileKind::FP);
    const std::vector<float> out = readAll(raw, 2.0f);
    ASSERT_EQ(out.size(), 2 * (count - 20) + 2);
    for (size_t m = 2; m + 1 < out.size(); m += 2)
        EXPECT_NEAR(out[m], tone[m / 2 - 1] * 32767.0, 1e-6 * 32767.0 * 10000) << m;
    // Halfway points of a slow sinusoid, away from the start-up and the end where the 40 taps
    // overhang the signal. Between table points the weights sum to 1 only within 0.125 %.
    for (size_t m = 41; m + 41 < out.size(); m += 2) {
        const double t = m / 2.0 - 1.0;
        EXPECT_NEAR(out[m], 32767.0 * 10000.0 * std::sin(2 * std::numbers::pi * t / 37.0), 2e-3 * 32767.0 * 10000)
            << m;
    }
}

// Long enough for many blocks of input; below R = 1 some values call for two input samples.
TEST(ResampleReader, ValuesFollowASlowSinusoidAtEveryFactor)
{
    const size_t count = 9000;
    std::vector<int16_t> tone(count);
    for (size_t i = 0; i < count; i++)
        tone[i] = int16_t(std::lround(10000.0 * std::sin(2 * std::numbers::pi * i / 61.0)));
    for (const float factor : {0.6f, 0.9578231f, 1.0f, 1.2770975f, 2.7210884f}) {
        SCOPED_TRACE(factor);
        RawInput raw(rawShortBytes(tone), SoundFileKind::SH);
        const std::vector<float> out = readAll(raw, factor, 64);
        EXPECT_NEAR(double(out.size()), (count - 20) * double(factor), 2.0 + factor);
        // Away from the start and the end, where the 40 taps overhang the signal.
        for (size_t m = size_t(41 * factor); m + size_t(41 * factor) < out.size(); m++) {
            const double t = m / double(factor) - 1.0;
            ASSERT_NEAR(out[m], 10000.0 * std::sin(2 * std::numbers::pi * t / 61.0), 25.0) << m;
        }
    }
}

TEST(ResampleReader, ShortInputsYieldValuesUntilTheFirstReadPastThem)
{
    const struct { size_t samples; float factor; size_t values; } cases[] = {
        {0, 1.0f, 1}, {5, 1.0f, 1}, {19, 1.0f, 1}, {20, 1.0f, 1}, {21, 1.0f, 2}, {5, 2.0f, 2}, {5, 4.0f, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, R = " << c.factor);
        const std::vector<int16_t> samples(c.samples, 1000);
        RawInput raw(rawShortBytes(samples), SoundFileKind::SH);
        const std::vector<float> out = readAll(raw, c.factor);
        EXPECT_EQ(out.size(), c.values);
    }
}

TEST(ResampleReader, ScalesFloatInputToTheSixteenBitRange)
{
    const struct { Bytes bytes; SoundFileKind kind; bool swap; double expected; } cases[] = {
        {rawShortBytes(std::vector<int16_t>(300, 16384)), SoundFileKind::SH, false, 16384.0},
        {rawFloatBytes(std::vector<float>(300, 0.5f)), SoundFileKind::FP, false, 16383.5},
        {rawShortBytes(std::vector<int16_t>(300, 16384), true), SoundFileKind::SH, true, 16384.0},
        {rawFloatBytes(std::vector<float>(300, 0.5f), true), SoundFileKind::FP, true, 16383.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        RawInput raw(c.bytes, c.kind, c.swap);
        const std::vector<float> out = readAll(raw, 1.3f);
        ASSERT_GT(out.size(), 300u);
        // Once 40 samples of the constant are under the sinc; the weights sum to 1 within 0.125 %.
        for (size_t m = 60; m < 300; m++)
            EXPECT_NEAR(out[m], c.expected, 2e-3 * c.expected) << m;
    }
}

TEST(ResampleReader, PartialSampleAtTheEndMakesOneMoreValueFromTheSlotItMissed)
{
    // Inputs are read in blocks: the piece at the end may follow the first block or many.
    const struct { size_t count; SoundFileKind kind; size_t pieceBytes; } cases[] = {
        {60, SoundFileKind::SH, 1}, {5000, SoundFileKind::SH, 1}, {60, SoundFileKind::FP, 3},
        {4099, SoundFileKind::FP, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " samples + " << c.pieceBytes << " bytes");
        const std::vector<int16_t> samples = noise(c.count);
        std::vector<float> floats(samples.begin(), samples.end());
        const bool isFloat = c.kind == SoundFileKind::FP;
        const Bytes bytes = isFloat ? rawFloatBytes(floats) : rawShortBytes(samples);
        RawInput whole(bytes, c.kind);
        Bytes cut = bytes;
        cut.insert(cut.end(), c.pieceBytes, 0x7f);
        RawInput partial(cut, c.kind);
        const std::vector<float> a = readAll(whole, 1.0f);
        const std::vector<float> b = readAll(partial, 1.0f);
        ASSERT_EQ(b.size(), a.size() + 1);
        EXPECT_EQ(std::vector<float>(b.begin(), b.end() - 1), a);
        // The slot meant for the missing sample kept the oldest one: the value follows from the
        // history (the last 39 samples and the oldest again as the newest), 20 behind the newest.
        const double scale = isFloat ? 32767.0 : 1.0;
        EXPECT_NEAR(b.back(), samples[c.count - 20] * scale, 1e-6 * 32768 * scale);
    }
}

TEST(ResampleReader, PiecesOfAnySizeGiveTheSameValues)
{
    const std::vector<int16_t> samples = noise(3000);
    RawInput once(rawShortBytes(samples), SoundFileKind::SH);
    RawInput hops(rawShortBytes(samples), SoundFileKind::SH);
    RawInput single(rawShortBytes(samples), SoundFileKind::SH);
    const std::vector<float> a = readAll(once, 1.2771f, 100000);
    EXPECT_EQ(readAll(hops, 1.2771f, 64), a);
    EXPECT_EQ(readAll(single, 1.2771f, 1), a);
    EXPECT_NEAR(double(a.size()), (3000 - 20) * 1.2771, 3.0);
}

TEST(AnalysisParameters, FollowFromTheFundamentalAndRate)
{
    const struct { double rate; float f0; int n, order, harmonics; double factor, period; } cases[] = {
        {44100, 440, 256, 7, 50, 1.2770975, 0.00113636},
        {22050, 1000, 64, 5, 11, 1.4512472, 0.000500000},
        {44100, 30000, 8, 2, 0, 2.7210884, 1.66667e-5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.f0);
        AnalysisParameters p;
        ASSERT_EQ(deriveAnalysisParameters(c.rate, c.f0, &p), ParameterStatus::Ok);
        EXPECT_EQ(p.fftLength, c.n);
        EXPECT_EQ(p.fftOrder, c.order);
        EXPECT_EQ(p.hopSamples, c.n / 4);
        EXPECT_EQ(p.harmonicCount, c.harmonics);
        EXPECT_NEAR(p.interpFactor, c.factor, 1e-6);
        EXPECT_NEAR(p.framePeriodSeconds, c.period, 1e-5 * c.period);
    }
}

TEST(AnalysisParameters, RefuseFundamentalsOutOfReach)
{
    const struct { float f0; ParameterStatus status; } cases[] = {
        {1e-3f, ParameterStatus::FftTooLong},
        {1.0f, ParameterStatus::Ok},
        {1e6f, ParameterStatus::Ok},
        {1e12f, ParameterStatus::FundamentalTooHigh},
        {INFINITY, ParameterStatus::FundamentalTooHigh},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.f0);
        AnalysisParameters p;
        EXPECT_EQ(deriveAnalysisParameters(44100, c.f0, &p), c.status);
    }
}

}  // namespace

// The phase steps go through a vector arctangent that may round a last place differently from the
// library's: the deviations stay within one float step of those the library's angle gives, and the
// amplitudes do not change. Silent bins (zeros of either sign) and both record shapes included.
TEST(MeasureRecord, DeviationsStayWithinAFloatStepOfTheLibrarysArctangent)
{
    AnalysisParameters parameters;
    ASSERT_EQ(deriveAnalysisParameters(44100.0, 440.0f, &parameters), ParameterStatus::Ok);
    const size_t n = size_t(parameters.fftLength);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    for (bool isFull : {false, true}) {
        SCOPED_TRACE(isFull);
        const RecordShape shape = recordShape(parameters, isFull);
        std::vector<float> a(4 * n);
        for (int trial = 0; trial < 200; ++trial) {
            for (size_t i = 0; i < a.size(); ++i) a[i] = trial % 10 == 0 && i % 3 == 0 ? (i % 2 ? -0.0f : 0.0f) : value(random);
            // A silent later frame: both arguments of every arctangent are zeros of some sign.
            if (trial % 10 == 1)
                for (size_t i = 2 * n; i < 4 * n; ++i) a[i] = i % 3 ? -0.0f : 0.0f;
            const Spectrum prev{a.data(), a.data() + n}, cur{a.data() + 2 * n, a.data() + 3 * n};
            std::vector<HarmonicPair> record(shape.entryCount);
            std::vector<double> space(n);
            measureRecord(prev, cur, parameters, shape, record.data(), space.data(), space.data() + n / 2);
            for (size_t e = 0; e < shape.entryCount; ++e) {
                const size_t k = isFull ? e : 2 * (e + 1);
                const double pr = prev.re[k], pi = prev.im[k], qr = cur.re[k], qi = cur.im[k];
                double d = std::atan2(qi * pr - pi * qr, qr * pr + qi * pi) - double(k % 4) * (std::numbers::pi / 2);
                while (d < -std::numbers::pi) d += 2 * std::numbers::pi;
                while (d > std::numbers::pi) d -= 2 * std::numbers::pi;
                const float want = float(d / (-2 * std::numbers::pi * parameters.framePeriodSeconds));
                const float got = record[e].deviation;
                ASSERT_TRUE(got == want || got == std::nextafter(want, 1e30f) || got == std::nextafter(want, -1e30f))
                    << e << ": " << got << " against " << want;
                ASSERT_EQ(record[e].amplitude, float(std::sqrt(pr * pr + pi * pi) * shape.amplitudeScale));
            }
        }
    }
}

// The frames' threads make the values from spans of a walk in order: the values are resampleRead's
// to the bit, across the walk's reads of the file, at the end of the input and after a piece of a
// sample (also where the value that takes the piece steps two samples on), whatever the spans'
// lengths, on the chain of integers and on the chain of doubles.
TEST(ResampleSpan, GivesResampleReadsValues)
{
    const struct { size_t count; bool isPiece; float factor; size_t piece, carried; } cases[] = {
        {9000, false, 1.2771f, 700, 256}, {9000, true, 1.2771f, 64, 7}, {9000, false, 0.37f, 1, 0},
        {9000, true, 0.37f, 50, 3}, {5000, true, 1.0f, 333, 333}, {9000, true, 0.6f, 1, 0},
        {9001, true, 0.6f, 1, 0}, {9002, true, 0.6f, 1, 0}, {9003, true, 0.6f, 5, 2}, {10, false, 2.5f, 16, 4}, {10, true, 2.5f, 1, 1}, {0, false, 1.5f, 16, 4},
        {150000, true, 1.2771f, 16384, 256}, {140000, false, 0.9f, 100000, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " samples, factor " << c.factor << ", piece " << c.piece);
        Bytes bytes = rawShortBytes(noise(c.count));
        if (c.isPiece) bytes.push_back(0x40);
        RawInput read(bytes, SoundFileKind::SH);
        RawInput walked(bytes, SoundFileKind::SH);
        const std::vector<float> expected = readAll(read, c.factor);
        EXPECT_EQ(spanAll(walked, c.factor, c.piece, c.carried), expected);
    }
}

// Between 1/2 and 2 the walk steps the phases on integers: each place is the one the reader's chain
// of doubles reaches, at every factor harmex derives and at the ends of the range.
TEST(StepPlaces, GiveTheDoubleChainsPlaceForEveryValue)
{
    std::vector<float> factors = {2.0f, 1.0f, 0.5000001f, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f),
                                  0.9f, 1.2770975f, 1.4512472f, 1.8f};
    std::mt19937 random(17);
    std::uniform_real_distribution<float> anyFactor(0.5f, 2.0f);
    while (factors.size() < 60) factors.push_back(anyFactor(random));
    for (const float factor : factors) {
        SCOPED_TRACE(factor);
        const ResampleReader r = makeResampleReader(factor);
        ResamplePlace place;
        int64_t newest = place.newest;
        double phase = 0;
        size_t withinHundred = 0;  // values whose newest sample is at most 100 past the first's
        for (int m = 0; m < 50000; ++m) {
            if (newest - (kSincTaps - 1) <= 100) withinHundred++;
            ASSERT_EQ(stepPlaces(r, place, 1, INT64_MAX), 1u);
            const double p = phase + r.step;
            const double whole = std::floor(p);
            phase = p - whole;
            newest += int64_t(whole);
            ASSERT_EQ(place.newest, newest) << m;
            ASSERT_EQ(place.phase, phase) << m;
        }
        // The steps stop before the first value whose newest sample lies beyond `last`.
        ResamplePlace stopped;
        EXPECT_EQ(stepPlaces(r, stopped, 1000000, kSincTaps - 1 + 100), withinHundred);
    }
}

namespace {

// What harmex writes after the header, frame after frame from the reader's one run of values: the
// first frame's phases, then a record for each hop read whole and three more, zeros entering behind
// the last value (but one case below).
Bytes analysedFrameByFrame(std::vector<float> values, const AnalysisParameters &p, const RecordShape &shape,
                           const std::string &path)
{
    const size_t n = size_t(p.fftLength), hop = size_t(p.hopSamples);
    const size_t wholeHops = values.size() >= n ? (values.size() - n) / hop : 0;
    const size_t records = wholeHops + 3;
    const size_t delivered = values.size();
    values.resize(n + records * hop, 0.0f);
    // Ending inside the first hop after the first frame, the rest of that hop repeats the frame's
    // start: the ring's slot held it when the hop was read.
    for (size_t v = std::max(delivered, n); v < n + hop; ++v)
        if (v - n < delivered) values[v] = values[v - n];
    std::vector<float> window(n);
    hammingWindow(window.data(), int(n));
    std::vector<float> frames[2] = {std::vector<float>(2 * n), std::vector<float>(2 * n)};
    auto transform = [&](size_t frame, std::vector<float> &to) {
        for (size_t i = 0; i < n; ++i) to[i] = values[frame * hop + i] * window[i];
        fft(to.data(), to.data() + n, p.fftOrder);
        return Spectrum{to.data(), to.data() + n};
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    BufferedWriter writer = makeWriter(fd);
    std::vector<float> phases(shape.entryCount);
    Spectrum prev = transform(0, frames[0]);
    initialPhases(prev, p, shape, phases.data());
    EXPECT_TRUE(writeInitialPhaseBlock(writer, phases.data(), shape.entryCount));
    std::vector<HarmonicPair> record(shape.entryCount);
    std::vector<double> space(n);
    for (size_t r = 0; r < records; ++r) {
        const Spectrum cur = transform(r + 1, frames[(r + 1) % 2]);
        measureRecord(prev, cur, p, shape, record.data(), space.data(), space.data() + n / 2);
        EXPECT_TRUE(writeHarmonicFrame(writer, record.data(), record.size()));
        prev = cur;
    }
    EXPECT_TRUE(writerFlush(writer));
    ::close(fd);
    return readBytes(path);
}

}  // namespace

// The frames are analysed in batches on several threads, each batch from its own span of values:
// the file is the one frame after frame gives, wherever the end of the input falls against the
// batches (the three frames after it within one batch or across two, the last whole hop at a
// batch's end), for inputs shorter than a frame or than the reader's first 20 samples, and for a
// piece of a sample at the end.
TEST(AnalyseFrames, WriteWhatFrameAfterFrameGivesWhereverTheInputEnds)
{
    AnalysisParameters parameters;
    ASSERT_EQ(deriveAnalysisParameters(44100.0, 440.0f, &parameters), ParameterStatus::Ok);
    // 256 frames a batch here: the end meets the batches' edge around 12 950 to 13 100 samples.
    std::vector<size_t> counts = {0, 10, 19, 20, 21, 150, 199, 230, 400, 3000};
    for (size_t count = 12900; count <= 13120; count += 11) counts.push_back(count);
    const char *saved = getenv("VESKA_THREADS");
    const std::string before = saved != nullptr ? saved : "";
    for (const bool isFull : {false, true}) {
        const RecordShape shape = recordShape(parameters, isFull);
        for (const size_t count : counts) {
            for (const bool isPiece : {false, true}) {
                if (isFull && count % 2 == 0) continue;  // "full" at half the lengths is enough
                SCOPED_TRACE(testing::Message() << count << " samples" << (isPiece ? " and a piece" : "")
                                                << (isFull ? ", full" : ", simple"));
                Bytes bytes = rawShortBytes(noise(count));
                if (isPiece) bytes.push_back(0x11);
                RawInput read(bytes, SoundFileKind::SH);
                const std::vector<float> values = readAll(read, parameters.interpFactor);
                TempDir dir;
                const Bytes expected = analysedFrameByFrame(values, parameters, shape, dir.file("frames"));
                for (const char *threads : {"1", "3"}) {
                    SCOPED_TRACE(threads);
                    setenv("VESKA_THREADS", threads, 1);
                    RawInput analysed(bytes, SoundFileKind::SH);
                    FrameStorage storage;
                    ASSERT_TRUE(allocateFrameStorage(parameters, &storage));
                    hammingWindow(storage.window, parameters.fftLength);
                    ResampleReader resampler = makeResampleReader(parameters.interpFactor);
                    const int fd = ::open(dir.file("batches").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    BufferedWriter writer = makeWriter(fd);
                    testing::internal::CaptureStdout();
                    const FrameTotals totals = analyseFrames(resampler, analysed.input, writer, parameters, shape, storage);
                    testing::internal::GetCapturedStdout();
                    ASSERT_TRUE(writerFlush(writer));
                    ::close(fd);
                    const Bytes got = readBytes(dir.file("batches"));
                    ASSERT_EQ(got.size(), expected.size());
                    EXPECT_TRUE(got == expected);
                    EXPECT_EQ(size_t(totals.recordCount) * shape.entryCount * kHarmonicPairBytes,
                              got.size() - shape.entryCount * sizeof(float));
                }
            }
        }
    }
    if (saved != nullptr)
        setenv("VESKA_THREADS", before.c_str(), 1);
    else
        unsetenv("VESKA_THREADS");
}
