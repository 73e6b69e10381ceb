// SPDX-License-Identifier: GPL-3.0-or-later
// The synthesis run's failures: each is returned with what its message needs, the output is dropped
// and an earlier file of its name stays.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include "synth/synthesize.h"
#include "tests/sound/sound_test_util.h"
#include "tests/synth/tone_analysis.h"

using namespace veska;

namespace {

const SynthVariant kVariant = {
    "testosc", SynthReport::RateAndHarmonics, false, false, SynthTimeMapping::Stretch, "", "", kAuIsSnd,
    "No memory!\n",
};

// The frame source goes with the data: loading fills both, and the synthesis run takes both,
// reading frames through the source a window at a time.
struct Loaded {
    HarmonicData data;
    HarmonicFrameSource source;
};

// Returns void because ASSERT_EQ needs it; a failed load ends this helper, not the test that
// called it.
void load(const std::string &path, Loaded &loaded)
{
    HarmonicLoadRequest request;
    request.frameSource = &loaded.source;
    ASSERT_EQ(loadHarmonicFile(path, request, loaded.data).status, HarmonicLoadStatus::Ok);
}

// The request keeps only the pointer from output.c_str(), so the string passed in must outlive the
// request. Call it after load(), as the fundamental and harmonic count come from the loaded data.
SynthRequest requestFor(const std::string &output, const Loaded &loaded)
{
    SynthRequest request;
    request.outputPath = output.c_str();
    request.sampleRate = 22050;
    request.limitFundamental = loaded.data.header.fundamental;
    request.harmonicCount = loaded.data.harmonicCount;
    return request;
}

}  // namespace

TEST(Synthesize, FailuresAreReturnedAndLeaveTheEarlierFile)
{
    TempDir dir;
    const std::string analysis = dir.file("tone.an");
    ToneAnalysis tone;
    tone.frames = 2000;  // more than one window of frames
    writeBytes(analysis, toneAnalysisFile(tone));
    const std::string earlier = dir.file("earlier.wav");
    writeBytes(earlier, Bytes{'o', 'l', 'd'});

    const struct {
        const char *what;
        std::string output;
        float sampleRate;
        // Scales the length: the tone lasts 2000 × 0.01 = 20 s, or 441000 samples at 22050 Hz, and
        // a factor of 1e30 takes that beyond what a file can hold.
        float timeFactor;
        bool cutAnalysis;
        SynthFailure failure;
    } cases[] = {
        {"unsupported name", dir.file("tone.aif"), 22050, 1, false, SynthFailure::UnsupportedName},
        {"no such folder", dir.file("none/tone.wav"), 22050, 1, false, SynthFailure::OutputNotCreated},
        {"rate a header refuses", earlier, 100, 1, false, SynthFailure::OutputHeader},
        {"longer than a file holds", earlier, 22050, 1e30f, false, SynthFailure::TooLong},
        {"analysis cut during the run", earlier, 22050, 1, true, SynthFailure::WindowUnread},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, since the cut case leaves the file truncated.
        writeBytes(analysis, toneAnalysisFile(tone));
        Loaded loaded;
        load(analysis, loaded);
        // Cut only after loading, so that the load succeeds and the failure comes from reading a
        // later window.
        if (c.cutAnalysis) {
            ASSERT_EQ(::truncate(analysis.c_str(), 20000), 0);
        }
        SynthRequest request = requestFor(c.output, loaded);
        request.sampleRate = c.sampleRate;
        request.timeFactor = c.timeFactor;
        testing::internal::CaptureStdout();
        const SynthResult result = synthesize(loaded.data, loaded.source, kVariant, request);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.failure, c.failure);
        // The run closes the source on failure too.
        EXPECT_EQ(loaded.source.fd, -1);
        EXPECT_EQ(readBytes(earlier), (Bytes{'o', 'l', 'd'}));
        // The exact list also shows that no partial or temporary output stays behind.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"earlier.wav", "tone.an"}));
        if (c.failure == SynthFailure::OutputNotCreated) {
            EXPECT_EQ(result.savedErrno, ENOENT);
        } else if (c.failure == SynthFailure::OutputHeader) {
            EXPECT_EQ(result.header.failure, HeaderFailure::WavWriteRate);
        } else if (c.failure == SynthFailure::WindowUnread) {
            EXPECT_GT(result.frame, 0);  // the windows before it were read
        }
    }

    // The same earlier file with a sound request: now the run succeeds and replaces it.
    Loaded loaded;
    writeBytes(analysis, toneAnalysisFile(tone));
    load(analysis, loaded);
    testing::internal::CaptureStdout();
    EXPECT_EQ(synthesize(loaded.data, loaded.source, kVariant, requestFor(earlier, loaded)).failure,
              SynthFailure::None);
    testing::internal::GetCapturedStdout();
    // A plain WAV header takes 44 bytes, so a larger file holds samples, and the three old bytes
    // are gone.
    EXPECT_GT(readBytes(earlier).size(), 44u);
}

// The drivers' wrapper prints the loop's failure after what the loop printed, on standard output.
TEST(Synthesize, OrExitPrintsTheFrameItCouldNotRead)
{
    TempDir dir;
    const std::string analysis = dir.file("tone.an");
    ToneAnalysis tone;
    tone.frames = 2000;
    writeBytes(analysis, toneAnalysisFile(tone));
    Loaded loaded;
    load(analysis, loaded);
    ASSERT_EQ(::truncate(analysis.c_str(), 20000), 0);
    const std::string output = dir.file("out.wav");
    const SynthRequest request = requestFor(output, loaded);
    // The statement runs in a child process whose standard error alone is matched, hence the
    // redirection first. The closing $ requires the message to be the last thing printed.
    EXPECT_EXIT((stdoutToStderr(), synthesizeOrExit(loaded.data, loaded.source, kVariant, request)),
                testing::ExitedWithCode(1), "\nCannot read frame [0-9]+\n$");
}
