// SPDX-License-Identifier: GPL-3.0-or-later
// Outputs published whole: the target untouched until the rename, no temporary left by any ending,
// inputs recognised by any path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileio/descriptor.h"
#include "fileio/output_file.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

using namespace veska;

namespace {
const Bytes kOld = {'o', 'l', 'd'};
const Bytes kNew = {'n', 'e', 'w', '!'};

void put(OutputFile &output, const Bytes &bytes)
{
    ASSERT_EQ(writeFully(output.fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}
}  // namespace

// Published or abandoned, the target holds the earlier contents until the rename, and no
// temporary stays behind.
TEST(OutputFile, TargetChangesOnlyAtThePublishingRename)
{
    for (bool publish : {true, false}) {
        SCOPED_TRACE(publish ? "published" : "abandoned");
        TempDir dir;
        const std::string target = dir.file("out.an");
        writeBytes(target, kOld);
        OutputFile output;
        ASSERT_TRUE(openOutput(output, target.c_str()));
        put(output, kNew);
        EXPECT_EQ(readBytes(target), kOld);
        // The temporary sits beside the target, hidden.
        ASSERT_EQ(dir.names().size(), 2u);
        EXPECT_EQ(dir.names()[0].rfind(".out.an.", 0), 0u);
        if (publish) ASSERT_TRUE(publishOutput(output));
        else abandonOutput(output);
        EXPECT_EQ(readBytes(target), publish ? kNew : kOld);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.an"});
    }
}

TEST(OutputFile, NewFilesGetMode0666LessTheUmask)
{
    TempDir dir;
    const mode_t previous = ::umask(027);
    OutputFile output;
    const bool opened = openOutput(output, dir.file("a").c_str());
    ::umask(previous);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(publishOutput(output));
    struct stat st;
    ASSERT_EQ(::stat(dir.file("a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Through a symbolic link the linked file gets the new contents and the link stays a link.
TEST(OutputFile, SymbolicLinkTargetKeepsTheLink)
{
    TempDir dir;
    writeBytes(dir.file("real.an"), kOld);
    ASSERT_EQ(::symlink("real.an", dir.file("link.an").c_str()), 0);
    OutputFile output;
    ASSERT_TRUE(openOutput(output, dir.file("link.an").c_str()));
    put(output, kNew);
    ASSERT_TRUE(publishOutput(output));
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("link.an").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readBytes(dir.file("real.an")), kNew);
}

TEST(OutputFile, NoReplaceNeverReplacesAFileEvenOneThatAppearedMeanwhile)
{
    TempDir dir;
    const std::string target = dir.file("out.wav");
    writeBytes(target, kOld);
    OutputFile refused;
    errno = 0;
    EXPECT_FALSE(openOutput(refused, target.c_str(), OutputMode::NoReplace));
    EXPECT_EQ(errno, EEXIST);

    const std::string later = dir.file("later.wav");
    OutputFile output;
    ASSERT_TRUE(openOutput(output, later.c_str(), OutputMode::NoReplace));
    put(output, kNew);
    writeBytes(later, kOld);  // another run got there first
    EXPECT_FALSE(publishOutput(output));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readBytes(later), kOld);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"later.wav", "out.wav"}));
}

// Two runs writing the same name each publish a whole file; the later rename wins.
TEST(OutputFile, ConcurrentWritersNeverMix)
{
    TempDir dir;
    const std::string target = dir.file("out.an");
    OutputFile first, second;
    ASSERT_TRUE(openOutput(first, target.c_str()));
    ASSERT_TRUE(openOutput(second, target.c_str()));
    EXPECT_NE(first.temporary, second.temporary);
    put(first, kOld);
    put(second, kNew);
    ASSERT_TRUE(publishOutput(second));
    ASSERT_TRUE(publishOutput(first));
    EXPECT_EQ(readBytes(target), kOld);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.an"});
}

// Devices, and /dev/stdout even when the shell sent it to a regular file, are written in place.
TEST(OutputFile, NonRegularTargetsAreWrittenDirectly)
{
    OutputFile output;
    ASSERT_TRUE(openOutput(output, "/dev/null"));
    EXPECT_TRUE(output.temporary.empty());
    put(output, kNew);
    EXPECT_TRUE(publishOutput(output));

    TempDir dir;
    const std::string redirected = dir.file("console");
    writeBytes(redirected, kOld);
    const int fd = ::open(redirected.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ASSERT_TRUE(openOutput(output, path.c_str()));
    EXPECT_TRUE(output.temporary.empty());
    put(output, kNew);
    EXPECT_TRUE(publishOutput(output));
    ::close(fd);
    EXPECT_EQ(readBytes(redirected), kNew);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"console"});
}

// A regular file is replaced through a temporary wherever it lies, even on a name the system's own
// folders begin: only what the target is decides.
TEST(OutputFile, RegularFilesUnderSystemFoldersGoThroughATemporary)
{
    TempDir dir;
    writeBytes(dir.file("out.an"), kOld);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    OutputFile output;
    const bool opened = openOutput(output, "/proc/self/cwd/out.an");
    const bool throughTemporary = opened && !output.temporary.empty();
    if (opened) put(output, kNew);
    const Bytes meanwhile = readBytes(dir.file("out.an"));
    const bool published = opened && publishOutput(output);
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_TRUE(published);
    EXPECT_TRUE(throughTemporary);
    EXPECT_EQ(meanwhile, kOld);
    EXPECT_EQ(readBytes(dir.file("out.an")), kNew);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.an"});
}

// A link that leads, through another, to a file not made yet: the run makes that file and both
// links stay.
TEST(OutputFile, DanglingLinkCreatesTheFileItNames)
{
    for (OutputMode mode : {OutputMode::Replace, OutputMode::NoReplace}) {
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0777), 0);
        ASSERT_EQ(::symlink("sub/inner.an", dir.file("outer.an").c_str()), 0);
        ASSERT_EQ(::symlink("../real.an", dir.file("sub/inner.an").c_str()), 0);
        OutputFile output;
        ASSERT_TRUE(openOutput(output, dir.file("outer.an").c_str(), mode));
        put(output, kNew);
        ASSERT_TRUE(publishOutput(output));
        struct stat st;
        ASSERT_EQ(::lstat(dir.file("outer.an").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(::lstat(dir.file("sub/inner.an").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(readBytes(dir.file("real.an")), kNew);
    }
    TempDir dir;
    ASSERT_EQ(::symlink("loop.an", dir.file("loop.an").c_str()), 0);
    OutputFile output;
    errno = 0;
    EXPECT_FALSE(openOutput(output, dir.file("loop.an").c_str()));
    EXPECT_EQ(errno, ELOOP);
}

TEST(OutputFile, ReplacedFileKeepsItsPermissionBits)
{
    for (mode_t bits : {0600u, 0640u, 0444u}) {
        SCOPED_TRACE(bits);
        TempDir dir;
        writeBytes(dir.file("out.an"), kOld);
        ASSERT_EQ(::chmod(dir.file("out.an").c_str(), bits), 0);
        OutputFile output;
        ASSERT_TRUE(openOutput(output, dir.file("out.an").c_str()));
        put(output, kNew);
        ASSERT_TRUE(publishOutput(output));
        struct stat st;
        ASSERT_EQ(::stat(dir.file("out.an").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, bits);
        EXPECT_EQ(readBytes(dir.file("out.an")), kNew);
    }
}

// Only a temporary of this target whose process is gone and which nobody holds locked is removed:
// the lock keeps the temporary of a writer whose process id is another machine's.
TEST(OutputFile, TemporariesOfEndedRunsAreRemoved)
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string ended = std::to_string(child), self = std::to_string(::getpid());
    TempDir dir;
    const std::vector<std::string> kept = {
        ".out.an." + self + ".1a.part", // a live process
        ".out.an." + ended + ".2b.part.keep",                    // not the pattern
        ".out.an.x" + ended + ".2b.part",
        ".other.an." + ended + ".3c.part",                       // another target
        ".out.an." + ended + ".4d.part",                         // locked, held by a writer elsewhere
        ".out.an." + ended + ".5e.part",                         // a folder
    };
    const std::string stale = ".out.an." + ended + ".6f.part";
    for (size_t i = 0; i + 1 < kept.size(); ++i) writeBytes(dir.file(kept[i]), kOld);
    ASSERT_EQ(::mkdir(dir.file(kept.back()).c_str(), 0777), 0);
    writeBytes(dir.file(stale), kOld);
    const int held = ::open(dir.file(kept[4]).c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
    OutputFile output;
    ASSERT_TRUE(openOutput(output, dir.file("out.an").c_str()));
    put(output, kNew);
    ASSERT_TRUE(publishOutput(output));
    ::close(held);
    std::vector<std::string> expected = kept;
    expected.push_back("out.an");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.names(), expected);
}

// A target name at the file system's limit still gets a temporary beside it.
TEST(OutputFile, LongestNamesStillPublish)
{
    TempDir dir;
    const std::string target = dir.file(std::string(251, 'n') + ".wav");
    OutputFile output;
    ASSERT_TRUE(openOutput(output, target.c_str()));
    put(output, kNew);
    ASSERT_TRUE(publishOutput(output));
    EXPECT_EQ(readBytes(target), kNew);
}

TEST(OutputFile, FailedCreationCreatesNothing)
{
    OutputFile output;
    errno = 0;
    EXPECT_FALSE(openOutput(output, "/nonexistent-dir/out.an"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(output.fd, -1);
}

// An error exit and the three signals a user or a system sends to stop a run remove the
// temporaries; a signal still ends the process as that signal.
TEST(OutputFileDeathTest, ExitsAndSignalsRemoveTheTemporaries)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A threadsafe death test runs this body again in its child. The child takes the parent's
    // folder from the environment instead of making one of its own, which nobody would remove and
    // in which the parent could not see what the child left.
    constexpr const char *kSharedFolder = "VESKA_OUTPUT_TEST_FOLDER";
    std::optional<TempDir> own;
    std::string folder;
    if (const char *shared = getenv(kSharedFolder)) {
        folder = shared;
    } else {
        own.emplace();
        folder = own->path;
        setenv(kSharedFolder, folder.c_str(), 1);
    }
    const std::string target = folder + "/out.an";
    const auto names = [&folder] {
        std::vector<std::string> found;
        if (DIR *d = opendir(folder.c_str())) {
            while (const dirent *entry = readdir(d)) {
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) found.push_back(entry->d_name);
            }
            closedir(d);
        }
        return found;
    };
    writeBytes(target, kOld);
    auto runThenEnd = [&](int signalNumber) {
        OutputFile output;
        if (!openOutput(output, target.c_str())) std::_Exit(9);
        put(output, kNew);
        if (signalNumber == 0) std::exit(3);
        ::raise(signalNumber);
        std::_Exit(8);
    };
    EXPECT_EXIT(runThenEnd(0), testing::ExitedWithCode(3), "");
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        EXPECT_EXIT(runThenEnd(signalNumber), testing::KilledBySignal(signalNumber), "");
        EXPECT_EQ(names(), std::vector<std::string>{"out.an"});
    }
    EXPECT_EQ(readBytes(target), kOld);
    EXPECT_EQ(names(), std::vector<std::string>{"out.an"});
    unsetenv(kSharedFolder);
}

// By any path, a regular file is recognised as the input; devices never count as inputs.
TEST(OutputFile, AnInputIsRecognisedByAnyPath)
{
    TempDir dir;
    writeBytes(dir.file("in.wav"), kOld);
    writeBytes(dir.file("other.wav"), kOld);
    ASSERT_EQ(::symlink("in.wav", dir.file("soft.wav").c_str()), 0);
    ASSERT_EQ(::link(dir.file("in.wav").c_str(), dir.file("hard.wav").c_str()), 0);
    const std::string in = dir.file("in.wav");
    const struct { std::string output; std::string input; bool same; } cases[] = {
        {in, in, true},
        {dir.path + "/./in.wav", in, true},
        {dir.file("soft.wav"), in, true},
        {in, dir.file("soft.wav"), true},
        {dir.file("hard.wav"), in, true},
        {dir.file("other.wav"), in, false},
        {dir.file("missing.wav"), in, false},
        {"/dev/null", "/dev/null", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output + " / " + c.input);
        EXPECT_EQ(outputIsInput(c.output.c_str(), c.input.c_str()), c.same);
    }
    const int fd = ::open(in.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(outputIsInputDescriptor(dir.file("hard.wav").c_str(), fd));
    EXPECT_FALSE(outputIsInputDescriptor(dir.file("other.wav").c_str(), fd));
    ::close(fd);
}
