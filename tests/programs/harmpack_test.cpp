// SPDX-License-Identifier: GPL-3.0-or-later
// harmpack end to end: the dialogue, the compact files it writes, its refusals, and the original
// surviving a failed rewrite.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "analysis/harmonic_loader.h"
#include "tests/support/bytes.h"
#include "tests/support/harmonic_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

using namespace veska;

namespace {
const std::string kAskCount = "How many files to process? ";
const std::string kAskNames = "Give list of file names:\n";
const std::string kAskNamesAndCounts = "Give list of file names and for each, the number of harmonics to keep:\n";

// Distinct amplitudes (largest in the highest harmonic and last frame) and deviations.
FloatPairFields rampPair(int frame, int h) { return {float(50 * h + frame), 0.25f * float(h) - 0.1f * float(frame)}; }

HarmonicData loadAll(const std::string &path)
{
    HarmonicData data;
    HarmonicLoadRequest all;
    EXPECT_EQ(loadHarmonicFile(path, all, data).status, HarmonicLoadStatus::Ok);
    return data;
}
}  // namespace

TEST(HarmpackProgram, KeepsTheAskedHarmonicsInCompactForm)
{
    TempDir dir;
    const std::string path = dir.file("tone.an");
    const HeaderFields header = harmonicHeader("simple", 20, 3);
    writeBytes(path, simpleFile(header, rampPair));
    const RunResult r = runProgram("harmpack", {"-nh"}, "1\n" + path + " 5\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, kAskCount + kAskNamesAndCounts + ": Got them!\nWrite file " + path +
                                " with compact format, 5 harmonics -- complete\n");
    EXPECT_EQ(r.stderrText, "");

    HeaderFields expected = header;
    expected.format() = "compact";
    expected.harmonic_count = 5;
    expected.peak = 1.0f / (32767.0f / float(50 * 5 + 2));  // the largest of the five kept, over 32767
    const Bytes written = readBytes(path);
    const Bytes expectedHeader = headerBytes(expected);
    ASSERT_EQ(written.size(), expectedHeader.size() + 5 * 4 + 3 * 20);
    EXPECT_EQ(prefix(written, expectedHeader.size()), expectedHeader);
    EXPECT_EQ(beFloatAt(written, expectedHeader.size() + 16), 0.5f);  // phase of harmonic 5, unchanged
    // Harmonic 5 of the last frame carries the largest amplitude: code 32767 (or 32766 after float rounding).
    EXPECT_GE(be16At(written, written.size() - 4), 32766);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"tone.an"});
}

TEST(HarmpackProgram, CountIsCappedBelowHalfTheSampleRate)
{
    TempDir dir;
    writeBytes(dir.file("wide.an"), simpleFile(harmonicHeader("simple", 40, 2), rampPair));  // 440 Hz at 22050 Hz
    writeBytes(dir.file("asked.an"), simpleFile(harmonicHeader("simple", 40, 2), rampPair));
    const RunResult all = runProgram("harmpack", {}, "1\n" + dir.file("wide.an") + "\n");
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.stdoutText.find("with compact format, 25 harmonics -- complete\n"), std::string::npos);
    EXPECT_EQ(loadAll(dir.file("wide.an")).harmonicCount, 25);
    const RunResult asked = runProgram("harmpack", {"-nh"}, "1\n" + dir.file("asked.an") + " 30\n");
    EXPECT_NE(asked.stdoutText.find("with compact format, 25 harmonics -- complete\n"), std::string::npos);
}

// A compact file and a "full" one are left alone on purpose: the run succeeds. A file cut short,
// in its phases or in its frames, and one that does not exist are failures: each is left as it is,
// the next file is still packed, and the run ends with 1.
TEST(HarmpackProgram, FilesThatCannotBeConvertedAreLeftAlone)
{
    TempDir dir;
    const Bytes compact = compactFile(harmonicHeader("compact", 2, 2), [](int, int h) { return CodePairFields{uint16_t(h), 32767}; });
    const Bytes full = fullFile(harmonicHeader("full", 3, 2, 64), [](int, int bin) { return FloatPairFields{float(bin), 0}; });
    writeBytes(dir.file("a.an"), compact);
    writeBytes(dir.file("b.an"), full);
    const RunResult r = runProgram("harmpack", {}, "2\n" + dir.file("a.an") + "\n" + dir.file("b.an") + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, kAskCount + kAskNames + ": : Got them!\n"
                                "Don't convert. File already in compact format\n"
                                "Can't convert. Input analysis file format not recognized\n");
    EXPECT_EQ(readBytes(dir.file("a.an")), compact);
    EXPECT_EQ(readBytes(dir.file("b.an")), full);

    const Bytes whole = simpleFile(harmonicHeader("simple", 4, 4), rampPair);
    const Bytes shortPhases = prefix(whole, headerBytes(harmonicHeader("simple", 4, 4)).size() + 6);
    const Bytes shortFrames = prefix(whole, whole.size() - 40);  // frame 2 cut, frame 3 missing
    writeBytes(dir.file("c.an"), shortPhases);
    writeBytes(dir.file("d.an"), shortFrames);
    writeBytes(dir.file("e.an"), whole);
    const std::string answers = "4\n" + dir.file("c.an") + "\n" + dir.file("d.an") + "\n" + dir.file("none.an") + "\n" +
                                dir.file("e.an") + "\n";
    const RunResult failed = runProgram("harmpack", {}, answers);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.stdoutText, kAskCount + kAskNames + ": : : : Got them!\n"
                                     "Cannot read initial phases\nError. Cannot process input file\n"
                                     "Cannot read frame 2\nError. Cannot process input file\n"
                                     "File " + dir.file("none.an") + " not available\n"
                                     "Write file " + dir.file("e.an") + " with compact format, 4 harmonics -- complete\n");
    EXPECT_EQ(readBytes(dir.file("c.an")), shortPhases);
    EXPECT_EQ(readBytes(dir.file("d.an")), shortFrames);
    EXPECT_EQ(loadAll(dir.file("e.an")).format, FormatCode::Compact);
}

TEST(HarmpackProgram, DialogueAsksAgainUntilAnswered)
{
    TempDir dir;
    const std::string path = dir.file("tone.an");
    writeBytes(path, simpleFile(harmonicHeader("simple", 4, 2), rampPair));
    const RunResult r = runProgram("harmpack", {"-nh"}, "several\n1\n\n" + path + "\n" + path + " 0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, kAskCount + kAskCount + kAskNamesAndCounts +
                                ": Please input as prompted.\nPlease input as prompted.\nGot them!\nWrite file " + path +
                                " with compact format, only rms and dfr.wt.ave data -- complete\n");
    const HarmonicData packed = loadAll(path);
    EXPECT_EQ(packed.harmonicCount, 0);
    EXPECT_EQ(readBytes(path).size(), headerBytes(harmonicHeader("compact", 0, 2)).size() + 2 * 4);

    const RunResult ended = runProgram("harmpack", {"-nh"}, "1\n" + path + "\n");
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.stdoutText, kAskCount + kAskNamesAndCounts + ": Please input as prompted.\nNo answer: standard input ended\n");
}

TEST(HarmpackProgram, RoundTripStaysWithinOneCodeStep)
{
    TempDir dir;
    // A long name, beyond any fixed buffer.
    const std::string path = dir.file(std::string(200, 'n') + ".an");
    const HeaderFields header = harmonicHeader("simple", 8, 6);
    writeBytes(path, simpleFile(header, rampPair));
    const HarmonicData before = loadAll(path);
    const RunResult r = runProgram("harmpack", {}, "1\n" + path + "\n");
    ASSERT_EQ(r.status, 0);
    const HarmonicData after = loadAll(path);
    ASSERT_EQ(after.format, FormatCode::Compact);
    ASSERT_EQ(after.frameCount, before.frameCount);
    ASSERT_EQ(after.harmonicCount, 8);
    EXPECT_EQ(after.initialPhases, before.initialPhases);
    const float amplitudeStep = after.header.peak;
    const float deviationStep = 440.0f / 32768.0f;
    for (int j = 0; j < before.frameCount; ++j) {
        for (int h = 1; h <= 8; ++h) {
            SCOPED_TRACE(std::to_string(j) + " " + std::to_string(h));
            EXPECT_NEAR(after.amplitudeAt(j, h), before.amplitudeAt(j, h), amplitudeStep);
            // The decoder's 32768 against the encoder's 32767 lowers every deviation by one step
            // (h × f0 / 32768); beyond that, truncation costs at most one more.
            const float bias = float(h) * deviationStep;
            EXPECT_NEAR(after.deviationAt(j, h) + bias, before.deviationAt(j, h), float(h) * deviationStep);
        }
    }
}

// A file that cannot be rewritten does not stop the files after it, but the run ends with status 1.
TEST(HarmpackProgram, OriginalSurvivesAFailedWriteAndTheNextFileIsStillPacked)
{
    TempDir dir;
    const std::string path = dir.file("tone.an");
    // Large enough that the compact data passes the file size limit below; the second file is not.
    const Bytes original = simpleFile(harmonicHeader("simple", 20, 400), rampPair);
    writeBytes(path, original);
    writeBytes(dir.file("small.an"), simpleFile(harmonicHeader("simple", 2, 3), rampPair));

    // A file size limit fails the writes for any user, root included; the signal it would raise
    // is ignored so the write reports EFBIG instead.
    const std::string command = "cd '" + dir.path + "' && printf '2\\ntone.an\\nsmall.an\\n' | sh -c \"ulimit -f 8; trap '' XFSZ; exec '" +
                                programPath("harmpack") + "'\"";
    const auto [status, out] = runShell(command);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, kAskCount + kAskNames + ": : Got them!\nWrite file tone.an with compact format, 20 harmonics"
                   "error writing analysis data\nWrite file small.an with compact format, 2 harmonics -- complete\n");
    EXPECT_EQ(readBytes(path), original);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"small.an", "tone.an"}));
    EXPECT_EQ(loadAll(dir.file("small.an")).header.analysis_format, "compact");
}

TEST(HarmpackProgram, OriginalSurvivesADirectoryWithoutWritePermission)
{
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: directory permissions do not stop root";
    TempDir dir;
    const std::string path = dir.file("tone.an");
    const Bytes original = simpleFile(harmonicHeader("simple", 4, 3), rampPair);
    writeBytes(path, original);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0555), 0);
    const RunResult r = runProgram("harmpack", {}, "1\n" + path + "\n");
    ::chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdoutText, kAskCount + kAskNames + ": Got them!\n");
    EXPECT_EQ(r.stderrText, "Unable to create outfile. : Permission denied\n");
    EXPECT_EQ(readBytes(path), original);
}

// The rewrite replaces the file by a new one: it must come back with the old one's permission bits
// and, where the process may set them, its owner and group; a file with other names, or one the user
// may not write, is left as it was and the run says it failed.
TEST(HarmpackProgram, RewriteKeepsModeAndOwnerAndRefusesWhatItWouldSplit)
{
    const Bytes original = simpleFile(harmonicHeader("simple", 4, 3), rampPair);
    const bool root = ::geteuid() == 0;
    {
        TempDir dir;
        const std::string path = dir.file("tone.an");
        writeBytes(path, original);
        ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
        if (root) {
            ASSERT_EQ(::chown(path.c_str(), 1234, 2345), 0);
        }
        const RunResult r = runProgram("harmpack", {}, "1\n" + path + "\n");
        EXPECT_EQ(r.status, 0);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 2345u);
        }
        EXPECT_NE(readBytes(path), original);
    }
    {
        TempDir dir;
        const std::string path = dir.file("tone.an"), other = dir.file("other.an");
        writeBytes(path, original);
        ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
        const RunResult r = runProgram("harmpack", {}, "1\n" + path + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stderrText, "Unable to rewrite " + path + ": it has other hard links, which would keep the old contents\n");
        EXPECT_EQ(readBytes(path), original);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"other.an", "tone.an"}));
    }
    if (root && fileExists("/usr/bin/setpriv")) {
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
        const std::string path = dir.file("tone.an");
        writeBytes(path, original);
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        // The folder is writable, so only the file's own permission refuses the rewrite.
        const auto [status, out] = runShell("printf '1\\n" + path + "\\n' | setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                            programPath("harmpack") + " 2>&1");
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("Unable to create outfile. : Permission denied\n"), std::string::npos) << out;
        EXPECT_EQ(readBytes(path), original);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"tone.an"});
    }
}
