// SPDX-License-Identifier: GPL-3.0-or-later
// scripts/batch over a small tree: failed jobs keep the old output and are done again next time,
// inputs that share an output are refused, names holding {in} or {out} pass through, an interrupted
// batch says so and fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

#include "tests/support/bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

namespace {
Bytes tracks()
{
    std::vector<TrackFrameFields> frames(20, TrackFrameFields{{3000.0f, 220.0f, 0.0f, 0}, {1000.0f, 440.0f, 0.0f, 1}});
    return trackFileBytes(trackHeaderFields(22050, 512, 20), frames);
}

// trackosc2 over every .mq under in/ into out/, with the suite's programs first on the PATH.
std::pair<int, std::string> batch(const TempDir &dir)
{
    return runShell("cd '" + dir.path + "' && PATH='" + std::string(VESKA_BIN_DIR) + "':$PATH '" +
                    std::string(VESKA_SOURCE_DIR) + "/scripts/batch' -j 2 --match '*.mq' in out .wav -- trackosc2 {in} {out} 1 1 2>&1");
}

void makeOlder(const std::string &path)
{
    struct utimbuf times = {1000000000, 1000000000};
    ::utime(path.c_str(), &times);
}

bool available() { return commandAvailable("parallel"); }

std::string textOf(const std::string &path)
{
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(d))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace

TEST(Batch, FailedJobKeepsTheOldOutputAndIsDoneAgainNextRun)
{
    if (!available()) GTEST_SKIP() << "GNU parallel is not installed";
    TempDir dir;
    runShell("mkdir -p '" + dir.file("in/sub") + "' '" + dir.file("out/sub") + "'");
    writeBytes(dir.file("in/good.mq"), tracks());
    writeBytes(dir.file("in/sub/bad.mq"), Bytes{'n', 'o', 'p', 'e'});
    // A stale output of the bad input, older than it: a failed job must leave it as it is.
    const Bytes stale = {'s', 't', 'a', 'l', 'e'};
    writeBytes(dir.file("out/sub/bad.wav"), stale);
    makeOlder(dir.file("out/sub/bad.wav"));
    // And a stale one of the good input, which trackosc2 would refuse to overwrite by itself.
    writeBytes(dir.file("out/good.wav"), stale);
    makeOlder(dir.file("out/good.wav"));

    const auto [status, out] = batch(dir);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("batch: 1 of 2 job(s) failed"), std::string::npos) << out;
    EXPECT_EQ(readBytes(dir.file("out/sub/bad.wav")), stale);
    const Bytes made = readBytes(dir.file("out/good.wav"));
    ASSERT_GT(made.size(), 44u);
    EXPECT_EQ(std::string(made.begin(), made.begin() + 4), "RIFF");
    EXPECT_EQ(namesIn(dir.file("out")), (std::vector<std::string>{"good.wav", "good.wav.log", "sub"}));
    EXPECT_EQ(namesIn(dir.file("out/sub")), (std::vector<std::string>{"bad.wav", "bad.wav.log"}));

    // The next run does the failed job again and nothing else.
    const auto [again, againOut] = batch(dir);
    EXPECT_EQ(again, 1);
    EXPECT_NE(againOut.find("batch: 1 file(s) to process"), std::string::npos) << againOut;
}

TEST(Batch, InputsSharingAnOutputAreRefusedBeforeAnyJob)
{
    if (!available()) GTEST_SKIP() << "GNU parallel is not installed";
    TempDir dir;
    runShell("mkdir -p '" + dir.file("in") + "'");
    writeBytes(dir.file("in/b.mq"), tracks());
    writeBytes(dir.file("in/b.snd"), tracks());
    const auto [status, out] = runShell("cd '" + dir.path + "' && PATH='" + std::string(VESKA_BIN_DIR) + "':$PATH '" +
                                        std::string(VESKA_SOURCE_DIR) +
                                        "/scripts/batch' --match 'b.*' in out .wav -- trackosc2 {in} {out} 1 1 2>&1");
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("in/b.snd and in/b.mq would both be written to out/b.wav"), std::string::npos) << out;
    EXPECT_FALSE(fileExists(dir.file("out")));
}

TEST(Batch, NamesHoldingThePlaceholdersPassThrough)
{
    if (!available()) GTEST_SKIP() << "GNU parallel is not installed";
    TempDir dir;
    runShell("mkdir -p '" + dir.file("in") + "'");
    writeBytes(dir.file("in/{out}.mq"), tracks());
    const auto [status, out] = batch(dir);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(fileExists(dir.file("out/{out}.wav"))) << out;
}

// SIGINT or SIGTERM to the batch's process group while its second job runs: the first job's file
// stays, the rest is not made, and the batch says so and ends as interrupted.
TEST(Batch, InterruptedBatchSaysSoAndFails)
{
    if (!available()) GTEST_SKIP() << "GNU parallel is not installed";
    const struct { int signalNumber; int status; } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.signalNumber);
        TempDir dir;
        runShell("mkdir -p '" + dir.file("in") + "'");
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) writeText(dir.file(std::string("in/") + name), name);
        // The first job copies its input; the others say they began and then wait to be stopped.
        writeText(dir.file("job"), "#!/bin/sh\ncase \"$1\" in *a.txt) exec cp \"$1\" \"$2\";; esac\n"
                                   ": > '" + dir.file("began") + "'\nexec sleep 60\n");
        ::chmod(dir.file("job").c_str(), 0755);
        const std::string script = std::string(VESKA_SOURCE_DIR) + "/scripts/batch";
        const std::string log = dir.file("log");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            for (int s : {SIGINT, SIGTERM}) ::signal(s, SIG_DFL);
            if (::chdir(dir.path.c_str()) != 0) ::_exit(120);
            if (!::freopen(log.c_str(), "w", stdout) || !::freopen(log.c_str(), "a", stderr)) ::_exit(121);
            ::execl(script.c_str(), script.c_str(), "-j", "1", "--match", "*.txt", "in", "out", ".txt", "--",
                    "./job", "{in}", "{out}", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fileExists(dir.file("began")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fileExists(dir.file("began")));
        ::kill(-pid, c.signalNumber);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string said = textOf(log);
        ASSERT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << said;
        EXPECT_NE(said.find("batch: interrupted: 1 of 3 file(s) made; the next run does the rest\n"), std::string::npos) << said;
        EXPECT_EQ(textOf(dir.file("out/a.txt")), "a.txt");
        EXPECT_EQ(namesIn(dir.file("out")), (std::vector<std::string>{"a.txt", "a.txt.log", "b.txt.log"}));
    }
}
