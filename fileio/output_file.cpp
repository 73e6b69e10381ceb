// SPDX-License-Identifier: GPL-3.0-or-later
// Outputs written beside their target and renamed into place once complete.
#include "fileio/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"

namespace veska {

namespace {
// The temporaries the process holds, in storage a signal handler may read: fixed arrays, no
// allocation. A program holds one or two outputs at a time; the table leaves ample room.
constexpr int kHeldSlots = 32;
constexpr size_t kHeldPathBytes = 4096;
char heldPaths[kHeldSlots][kHeldPathBytes];
volatile sig_atomic_t heldInUse[kHeldSlots];

void removeHeldTemporaries()
{
    for (int i = 0; i < kHeldSlots; ++i)
        if (heldInUse[i]) ::unlink(heldPaths[i]);
}

void removeOnExit()
{
    removeHeldTemporaries();
    for (int i = 0; i < kHeldSlots; ++i) heldInUse[i] = 0;
}

// unlink, sigaction, sigprocmask and raise only: the handler runs in the middle of anything.
void removeAndEndAsTheSignalWould(int signalNumber)
{
    removeHeldTemporaries();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    ::raise(signalNumber);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

void installCleanupOnce()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(removeOnExit);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current = {};
        if (::sigaction(signalNumber, nullptr, &current) != 0) continue;
        // An ignored signal (nohup) stays ignored; a handler of the program's own stays too.
        if (current.sa_handler != SIG_DFL) continue;
        struct sigaction cleanup = {};
        cleanup.sa_handler = removeAndEndAsTheSignalWould;
        sigemptyset(&cleanup.sa_mask);
        for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&cleanup.sa_mask, other);
        ::sigaction(signalNumber, &cleanup, nullptr);
    }
}

int holdTemporary(const std::string &path)
{
    if (path.size() >= kHeldPathBytes) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int i = 0; i < kHeldSlots; ++i) {
        if (heldInUse[i]) continue;
        std::memcpy(heldPaths[i], path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        heldInUse[i] = 1;
        return i;
    }
    errno = EMFILE;
    return -1;
}

void release(OutputFile &output)
{
    if (output.slot >= 0) heldInUse[output.slot] = 0;
    output.slot = -1;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a symbolic link leads to; the link's own name when it leads nowhere.
std::string linkTarget(const char *target)
{
    char *resolved = ::realpath(target, nullptr);
    if (resolved == nullptr) return target;
    std::string path = resolved;
    std::free(resolved);
    return path;
}

// A hidden name beside the target, created exclusively so that two runs never share one. The name
// is held before the file exists, so a signal can never miss a created temporary.
int createTemporaryBeside(const std::string &target, std::string *temporary, int *slot)
{
    static unsigned counter = 0;
    // The name stays within the folder's limit however long the target's own name is.
    const std::string stem = folderOf(target) + "/." + baseOf(target).substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, "%ld.%x%lx.part", long(::getpid()), ++counter,
                      (unsigned long)now.tv_nsec);
        *temporary = stem + suffix;
        *slot = holdTemporary(*temporary);
        if (*slot < 0) return -1;
        const int fd = ::open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        const int saved = errno;
        heldInUse[*slot] = 0;
        *slot = -1;
        errno = saved;
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// The rename that leaves a file which appeared meanwhile in place; link then unlink where the file
// system has no such rename.
bool renameWithoutReplacing(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from, to) != 0) return false;
    ::unlink(from);
    return true;
}
}  // namespace

bool openOutput(OutputFile &output, const char *target, OutputMode mode)
{
    output = OutputFile{};
    output.mode = mode;
    // Through a symbolic link the file it leads to is replaced and the link kept, as writing
    // through the link did.
    output.target = target;
    struct stat st;
    bool exists = ::lstat(target, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        output.target = linkTarget(target);
        exists = ::stat(output.target.c_str(), &st) == 0;
    }
    if (exists && mode == OutputMode::NoReplace) {
        errno = EEXIST;
        return false;
    }
    // /dev/stdout and its kind name a descriptor, even one redirected to a regular file: such a file
    // is the caller's, written in place as it always was, never replaced under the shell.
    const bool namesADescriptor = std::strncmp(target, "/dev/", 5) == 0 || std::strncmp(target, "/proc/", 6) == 0;
    if (exists && (!S_ISREG(st.st_mode) || namesADescriptor)) {
        output.fd = ::open(output.target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return output.fd >= 0;
    }
    installCleanupOnce();
    output.fd = createTemporaryBeside(output.target, &output.temporary, &output.slot);
    if (output.fd < 0) output.temporary.clear();
    return output.fd >= 0;
}

bool publishOutput(OutputFile &output)
{
    const int fd = output.fd;
    output.fd = -1;
    if (output.temporary.empty()) return fd < 0 || ::close(fd) == 0;
    bool done = fd >= 0 && ::close(fd) == 0;
    if (done) {
        done = output.mode == OutputMode::NoReplace
                   ? renameWithoutReplacing(output.temporary.c_str(), output.target.c_str())
                   : ::rename(output.temporary.c_str(), output.target.c_str()) == 0;
    }
    if (!done) {
        const int saved = errno;
        ::unlink(output.temporary.c_str());
        errno = saved;
    }
    release(output);
    output.temporary.clear();
    return done;
}

void abandonOutput(OutputFile &output)
{
    if (output.fd >= 0) ::close(output.fd);
    output.fd = -1;
    if (!output.temporary.empty()) ::unlink(output.temporary.c_str());
    release(output);
    output.temporary.clear();
}

namespace {
bool sameRegularFile(const struct stat &output, const struct stat &input)
{
    return S_ISREG(output.st_mode) && output.st_dev == input.st_dev && output.st_ino == input.st_ino;
}
}  // namespace

bool outputIsInput(const char *output, const char *input)
{
    struct stat out, in;
    if (output == nullptr || input == nullptr || ::stat(output, &out) != 0 || ::stat(input, &in) != 0) return false;
    return sameRegularFile(out, in);
}

bool outputIsInputDescriptor(const char *output, int inputFd)
{
    struct stat out, in;
    if (output == nullptr || ::stat(output, &out) != 0 || ::fstat(inputFd, &in) != 0) return false;
    return sameRegularFile(out, in);
}

void refuseOutputAsInput(const char *output)
{
    failf("%s is also an input of this run: not overwritten\n", output);
}

void refuseOutputNamingInput(const char *output, std::initializer_list<const char *> inputs)
{
    for (const char *input : inputs)
        if (outputIsInput(output, input)) refuseOutputAsInput(output);
}

}  // namespace veska
