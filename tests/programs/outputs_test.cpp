// SPDX-License-Identifier: GPL-3.0-or-later
// Every program that writes a file, run where it must not destroy anything: an output that is one of
// its inputs by another path, an output folder without room or a file size limit, a SIGTERM in the
// middle of a long run, a link to a file not made yet, a private file, temporaries of killed runs.
// Where the run must fail, the inputs and any earlier output are byte-identical afterwards, no
// temporary is left, and the status says the run failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/harmonic_fixtures.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

namespace {

const Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

WaveFields monoWave(uint32_t rateHz)
{
    WaveFields fields;
    fields.rateHz = rateHz;
    return fields;
}

Bytes tone(double seconds)
{
    return waveBytes(monoWave(22050), toShorts(harmonicTone(220, 22050, size_t(seconds * 22050), {8000, 4000, 2000})));
}

// Loud passages between silences, for notecut.
Bytes notes(int count)
{
    std::vector<int16_t> s;
    for (int note = 0; note < count; ++note) {
        s.insert(s.end(), 4000, 0);
        for (int i = 0; i < 15000; ++i) s.push_back(int16_t(i % 2 ? 9000 : -9000));
    }
    s.insert(s.end(), 4000, 0);
    return waveBytes(monoWave(22050), s);
}

Bytes headfile()
{
    HeaderFields h;
    h.texts = {"ZEB", "flute", "May 1999", "A3", "mf", "light", "all", "simple", "a test", "today\n"};
    return headerBytes(h);
}

Bytes analysis(int frames)
{
    return simpleFile(harmonicHeader("simple", 8, frames), [](int, int h) { return FloatPairFields{1000.0f / float(h), 0.0f}; });
}

Bytes tracks(int frames)
{
    std::vector<TrackFrameFields> all;
    for (int f = 0; f < frames; ++f) {
        TrackFrameFields frame;
        for (int16_t k = 0; k < 6; ++k) frame.push_back({3000.0f / float(k + 1), 220.0f * float(k + 1), 0.0f, k});
        all.push_back(frame);
    }
    return trackFileBytes(trackHeaderFields(22050, 512, frames), all);
}

// One writing program: its inputs, its command line and its answers. In args and answers "$/" is
// the inputs' folder and "{out}" the output's path.
struct Job {
    std::string program;
    std::map<std::string, std::function<Bytes()>> inputs;
    std::vector<std::string> args;
    std::string answers;
    std::string output;        // the output's name; notecut's notes are named by the program
    std::string aliased;       // the input an output naming an input points to
    bool answersAreInput = false;  // tonegen: the answers file is the input the output may name
    bool writesInPlace = false;    // harmpack: the output is the input
    bool refusesExisting = false;  // trackosc2, headgen: an earlier output is never replaced
};

std::vector<Job> jobs(double seconds)
{
    const int frames = int(seconds * 100);
    const int trackFrames = int(seconds * 22050 / 128);
    auto analysisOf = [frames] { return analysis(frames); };
    auto toneOf = [seconds] { return tone(seconds); };
    return {
        {"harmex", {{"head.an", headfile}, {"in.wav", toneOf}}, {"220", "$/head.an", "$/in.wav", "{out}"}, "", "out.an", "in.wav"},
        {"harmex", {{"head.an", headfile}, {"in.wav", toneOf}}, {"220", "$/head.an", "$/in.wav", "{out}"}, "", "out.an", "head.an"},
        {"trackex", {{"head.an", headfile}, {"in.wav", toneOf}}, {"100", "$/head.an", "$/in.wav", "{out}", "20"}, "", "out.mq", "in.wav"},
        {"reharm", {{"in.mq", [trackFrames] { return tracks(trackFrames); }}},
         {"$/in.mq", "{out}", "50", "1000", "0", "0.05", "200", "6"}, "", "out.an", "in.mq"},
        {"harmosc", {{"in.an", analysisOf}}, {"$/in.an", "{out}"}, "", "out.wav", "in.an"},
        {"harmosc1", {{"in.an", [] { return analysis(100); }}}, {"$/in.an", "{out}", "22050", "220", "8", "1", std::to_string(seconds)},
         "", "out.wav", "in.an"},
        {"harmosc2", {{"in.an", [] { return analysis(100); }}},
         {"$/in.an", "{out}", "22050", "220", "8", "1", "1", "0.3", std::to_string(seconds), "0.6", "1"}, "", "out.wav", "in.an"},
        {"harmosc3", {{"in.an", analysisOf}}, {"$/in.an", "{out}", "22050", "220", "8", "1", "0.2", std::to_string(seconds - 0.2), std::to_string(seconds * 0.9)},
         "", "out.wav", "in.an"},
        {"trackosc2", {{"in.mq", [] { return tracks(200); }}}, {"$/in.mq", "{out}", std::to_string(seconds), std::to_string(seconds)},
         "", "out.wav", "in.mq", false, false, true},
        {"tonegen", {{"answers", [] { return Bytes{}; }}}, {}, "{out}\n4\nc\n440\n" + std::to_string(seconds) + "\n10000\n",
         "out.wav", "answers", true},
        {"notecut", {{"rec.wav", [seconds] { return notes(int(seconds)); }}}, {"$/rec.wav"}, "", "z001.wav", "rec.wav"},
        {"headgen", {}, {"-p", "Ann", "{out}"}, "", "head.an", "", false, false, true},
        {"harmpack", {{"tone.an", analysisOf}}, {}, "1\n{out}\n", "tone.an", "", false, true},
    };
}

std::string expand(std::string text, const std::string &inputs, const std::string &output)
{
    for (size_t at; (at = text.find("$/")) != std::string::npos;) text.replace(at, 2, inputs + "/");
    for (size_t at; (at = text.find("{out}")) != std::string::npos;) text.replace(at, 5, output);
    return text;
}

struct Started {
    pid_t pid = -1;
    int answersPipe = -1;  // open while the test holds the program's standard input
};

// Starts the program in workDir with the answers (or answersFile) on its standard input. A file size
// limit (in bytes, 0 for none) holds for root too; SIGXFSZ is left at its default, which would kill
// a program that did not see to it. scratch, when given, is the program's TMPDIR.
Started start(const Job &job, const std::string &inputs, const std::string &workDir, const std::string &output,
              const std::string &answersFile, bool holdAnswers, rlim_t sizeLimit = 0, const std::string &scratch = "")
{
    std::vector<std::string> words{programPath(job.program)};
    for (const std::string &a : job.args) words.push_back(expand(a, inputs, output));
    const std::string answers = expand(job.answers, inputs, output);
    int pipeEnds[2] = {-1, -1};
    if (answersFile.empty() && ::pipe(pipeEnds) != 0) std::abort();
    Started started;
    started.pid = ::fork();
    if (started.pid == 0) {
        if (::chdir(workDir.c_str()) != 0) ::_exit(120);
        const int in = answersFile.empty() ? pipeEnds[0] : ::open(answersFile.c_str(), O_RDONLY);
        ::dup2(in, 0);
        if (!answersFile.empty() || pipeEnds[1] >= 0) ::close(pipeEnds[1]);
        const int log = ::open("/dev/null", O_WRONLY);
        ::dup2(log, 1);
        ::dup2(log, 2);
        if (sizeLimit > 0) {
            const struct rlimit limit = {sizeLimit, sizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!scratch.empty()) ::setenv("TMPDIR", scratch.c_str(), 1);
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (answersFile.empty()) {
        ::close(pipeEnds[0]);
        if (!answers.empty() && ::write(pipeEnds[1], answers.data(), answers.size()) < 0) std::abort();
        if (holdAnswers) started.answersPipe = pipeEnds[1];
        else ::close(pipeEnds[1]);
    }
    return started;
}

int waitFor(Started &started, int *signalNumber)
{
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    if (started.answersPipe >= 0) ::close(started.answersPipe);
    *signalNumber = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool holdsTemporary(const TempDir &dir)
{
    for (const std::string &name : dir.names())
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return true;
    return false;
}

std::map<std::string, Bytes> contents(const TempDir &dir)
{
    std::map<std::string, Bytes> all;
    for (const std::string &name : dir.names()) all[name] = readBytes(dir.file(name));
    return all;
}

std::string rowName(const Job &job) { return job.program + (job.aliased.empty() ? "" : " (" + job.aliased + ")"); }

}  // namespace

// The output named by another path to one of the inputs: refused before anything is written.
TEST(Outputs, AnOutputThatIsAnInputIsRefusedByAnyPath)
{
    const char *const ways[] = {"same name", "./name", "symbolic link", "hard link"};
    for (const Job &job : jobs(1)) {
        if (job.aliased.empty()) continue;
        for (const char *way : ways) {
            SCOPED_TRACE(rowName(job) + ", " + way);
            TempDir dir;
            for (const auto &[name, make] : job.inputs) writeBytes(dir.file(name), make());
            std::string output = dir.file(job.aliased);
            std::string answersFile = job.answersAreInput ? dir.file("answers") : "";
            Job run = job;
            const std::string linkName = job.output == "z001.wav" ? "z001.wav" : "alias" + job.output.substr(job.output.find('.'));
            if (std::string(way) == "./name") {
                output = dir.path + "/./" + job.aliased;
            } else if (std::string(way) == "symbolic link") {
                ASSERT_EQ(::symlink(job.aliased.c_str(), dir.file(linkName).c_str()), 0);
                output = dir.file(linkName);
            } else if (std::string(way) == "hard link") {
                ASSERT_EQ(::link(dir.file(job.aliased).c_str(), dir.file(linkName).c_str()), 0);
                output = dir.file(linkName);
            }
            if (job.program == "notecut") {
                // The recording itself carries a note's name.
                if (std::string(way) == "same name" || std::string(way) == "./name") {
                    ASSERT_EQ(::rename(dir.file("rec.wav").c_str(), dir.file("z001.wav").c_str()), 0);
                    run.args = {std::string(way) == "./name" ? "./z001.wav" : "z001.wav"};
                }
                output = "z001.wav";
            }
            if (job.answersAreInput) writeText(answersFile, expand(job.answers, dir.path, output));
            const std::map<std::string, Bytes> before = contents(dir);
            Started started = start(run, dir.path, dir.path, output, answersFile, false);
            int signalNumber = 0;
            const int status = waitFor(started, &signalNumber);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(signalNumber, 0);
            EXPECT_EQ(contents(dir), before);
        }
    }
}

// A folder with no room: a small tmpfs filled to the last block where this process may mount one,
// and a file size limit past the first few bytes. The earlier output there stays whole and the run
// ends with a status, not killed by SIGXFSZ.
TEST(Outputs, NoRoomLeavesTheEarlierOutputAndFails)
{
    for (const Job &job : jobs(1)) {
        for (const bool sizeLimited : {false, true}) {
            SCOPED_TRACE(rowName(job) + (sizeLimited ? ", file size limit" : ", full tmpfs"));
            TempDir dir, full;
            for (const auto &[name, make] : job.inputs) writeBytes(dir.file(name), make());
            const bool mounted = !sizeLimited && ::mount("veska-full", full.path.c_str(), "tmpfs", 0, "size=64k") == 0;
            if (!sizeLimited && !mounted) continue;  // the size limit row covers this process
            const std::string output = full.file(job.output);
            if (job.writesInPlace) writeBytes(output, readBytes(dir.file(job.output)));
            else if (!job.refusesExisting) writeBytes(output, kEarlier);
            if (mounted) writeBytes(full.file("filler"), Bytes(64 * 1024, 'f'));
            const std::map<std::string, Bytes> inputsBefore = contents(dir), outputsBefore = contents(full);
            std::string answersFile;
            if (job.answersAreInput) {
                answersFile = dir.file("answers");
                writeText(answersFile, expand(job.answers, dir.path, output));
            }
            // harmpack's file is already bigger than the limit; its rewrite must still fail.
            const rlim_t sizeLimit = sizeLimited ? (job.writesInPlace ? 64 : 16) : 0;
            Started started = start(job, dir.path, full.path, output, answersFile, false, sizeLimit);
            int signalNumber = 0;
            const int status = waitFor(started, &signalNumber);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(signalNumber, 0);
            EXPECT_EQ(contents(full), outputsBefore);
            if (!job.answersAreInput) {
                EXPECT_EQ(contents(dir), inputsBefore);
            }
            if (mounted) ::umount2(full.path.c_str(), MNT_DETACH);
        }
    }
}

// SIGTERM while the program holds its unfinished output: the earlier output stays, the temporary
// goes, nothing is left in its TMPDIR (reharm's scratch file, made just after the output, was left
// there when the signal fell between its creation and its unlinking), and the process ends as the
// signal ends it, in an ordinary folder, on the RAM disk many use for scratch work, and named
// through /proc. notecut and headgen finish too fast to be caught in
// the middle; tonegen is caught waiting for its next answer.
TEST(Outputs, SigtermInTheMiddleLeavesTheEarlierOutput)
{
    enum class Place { Ordinary, RamDisk, ThroughProc };
    for (const Job &job : jobs(120)) {
        if (job.program == "notecut" || job.program == "headgen" || job.program == "harmpack") continue;
        for (const Place place : {Place::Ordinary, Place::RamDisk, Place::ThroughProc}) {
            if (place == Place::RamDisk && ::access("/dev/shm", W_OK) != 0) continue;
            SCOPED_TRACE(rowName(job) + (place == Place::Ordinary ? "" : place == Place::RamDisk ? ", /dev/shm" : ", /proc/self/cwd"));
            TempDir dir;
            const std::unique_ptr<TempDir> outFolder = place == Place::RamDisk ? std::make_unique<TempDir>("/dev/shm") : std::make_unique<TempDir>();
            const TempDir &out = *outFolder;
            for (const auto &[name, make] : job.inputs) writeBytes(dir.file(name), make());
            const std::string output = place == Place::ThroughProc ? "/proc/self/cwd/" + job.output : out.file(job.output);
            if (!job.refusesExisting) writeBytes(out.file(job.output), kEarlier);
            const std::map<std::string, Bytes> inputsBefore = contents(dir);
            Job run = job;
            if (job.answersAreInput) run.answers = "{out}\n";  // then it waits for the harmonics
            TempDir scratch;
            Started started = start(run, dir.path, out.path, output, "", job.answersAreInput, 0, scratch.path);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!holdsTemporary(out) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ASSERT_TRUE(holdsTemporary(out)) << "the run never held its output";
            ::kill(started.pid, SIGTERM);
            int signalNumber = 0;
            const int status = waitFor(started, &signalNumber);
            EXPECT_EQ(status, -1);
            EXPECT_EQ(signalNumber, SIGTERM);
            EXPECT_EQ(scratch.names(), std::vector<std::string>{});
            if (job.refusesExisting) {
                EXPECT_TRUE(out.names().empty());
            } else {
                EXPECT_EQ(out.names(), std::vector<std::string>{job.output});
                EXPECT_EQ(readBytes(out.file(job.output)), kEarlier);
            }
            EXPECT_EQ(contents(dir), inputsBefore);
        }
    }
}

namespace {
// A process id that no process holds now: a child that has ended and been waited for.
pid_t endedProcessId()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}
}  // namespace

// What stands at the output's name before a complete run: a symbolic link to a file not made yet
// gets that file and stays a link; a private file stays private; temporaries a killed run left
// beside the target go, while those of a live process and names of another pattern stay.
TEST(Outputs, ACompleteRunRespectsWhatStandsAtTheTarget)
{
    enum class Before { DanglingLink, PrivateFile, StaleTemporaries };
    for (const Job &job : jobs(1)) {
        for (const Before before : {Before::DanglingLink, Before::PrivateFile, Before::StaleTemporaries}) {
            if (before == Before::DanglingLink && job.writesInPlace) continue;
            if (before == Before::PrivateFile && job.refusesExisting) continue;
            SCOPED_TRACE(rowName(job) + (before == Before::DanglingLink  ? ", dangling link"
                                         : before == Before::PrivateFile ? ", 0600 file"
                                                                         : ", stale temporaries"));
            TempDir dir, out;
            for (const auto &[name, make] : job.inputs) writeBytes(dir.file(name), make());
            const std::string output = out.file(job.output);
            const std::string dead = "." + job.output + "." + std::to_string(endedProcessId()) + ".1f2e.part";
            const std::string live = "." + job.output + "." + std::to_string(::getpid()) + ".3a.part";
            const std::string other = "." + job.output + ".notapid.3a.part";
            if (job.writesInPlace) writeBytes(output, readBytes(dir.file(job.output)));
            if (before == Before::DanglingLink) {
                ASSERT_EQ(::symlink("named.file", output.c_str()), 0);
            } else if (before == Before::PrivateFile) {
                if (!job.writesInPlace) writeBytes(output, kEarlier);
                ASSERT_EQ(::chmod(output.c_str(), 0600), 0);
            } else {
                for (const std::string &name : {dead, live, other}) writeBytes(out.file(name), kEarlier);
            }
            Started started = start(job, dir.path, out.path, output, "", false);
            int signalNumber = 0;
            ASSERT_EQ(waitFor(started, &signalNumber), 0);
            struct stat st;
            ASSERT_EQ(::lstat(output.c_str(), &st), 0);
            if (before == Before::DanglingLink) {
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_FALSE(readBytes(out.file("named.file")).empty());
            } else if (before == Before::PrivateFile) {
                EXPECT_EQ(st.st_mode & 07777, 0600u);
                EXPECT_NE(readBytes(output), kEarlier);
            } else {
                std::vector<std::string> left{job.output, live, other};
                std::sort(left.begin(), left.end());
                EXPECT_EQ(out.names(), left);
            }
        }
    }
}
