// SPDX-License-Identifier: GPL-3.0-or-later
// Outputs written beside their target and renamed into place once complete.
#include "fileio/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// Where a target name leads once its symbolic links are followed, and what is there.
struct ResolvedTarget {
    std::string path;        // the file the name finally leads to, existing or not
    bool exists = false;
    struct stat st = {};
    bool namesADescriptor = false;
};

// A link the process file system holds (/proc/self/fd/1, and /dev/stdout through it) names an
// open descriptor the caller set up, possibly a regular file the shell opened: it is written
// through, never replaced under the shell.
bool isDescriptorLink(const std::string &link)
{
    struct statfs fs;
    return ::statfs(folderOf(link).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows the links one at a time rather than through realpath, so that a link whose file does not
// exist yet still names the file to create.
bool resolveTarget(const char *target, ResolvedTarget *resolved)
{
    std::string path = target;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            resolved->path = path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved->path = path;
            resolved->exists = true;
            resolved->st = st;
            return true;
        }
        if (isDescriptorLink(path)) {
            resolved->path = target;
            resolved->exists = true;
            resolved->namesADescriptor = true;
            return true;
        }
        std::string contents(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), contents.data(), contents.size());
        if (length < 0) return false;
        if (size_t(length) >= contents.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        contents.resize(size_t(length));
        path = contents[0] == '/' ? contents : folderOf(path) + "/" + contents;
    }
    errno = ELOOP;
    return false;
}

bool isProcessGone(long pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The temporary of another target, or one this routine did not make, never matches: the name is
// the stem, a process id, hexadecimal digits and ".part".
long pidOfTemporary(const char *name, const std::string &stem)
{
    if (std::strncmp(name, stem.c_str(), stem.size()) != 0) return -1;
    const char *at = name + stem.size();
    long pid = 0;
    const char *digits = at;
    while (*at >= '0' && *at <= '9' && at - digits < 10) pid = pid * 10 + (*at++ - '0');
    if (at == digits || *at++ != '.') return -1;
    const char *hex = at;
    while (std::isxdigit(static_cast<unsigned char>(*at))) ++at;
    if (at == hex || std::strcmp(at, ".part") != 0) return -1;
    return pid;
}

// A writer holds a lock on its temporary for as long as it writes; a free lock means nobody does,
// even when the process id belongs to another machine sharing the folder.
bool isUnlockedRegularFile(int folderFd, const char *name)
{
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool free = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    ::close(fd);
    return free;
}

// Temporaries left beside this target by runs that were killed outright (SIGKILL, a crash) and so
// never removed them; they would pile up, each as large as the output.
void removeStaleTemporaries(const std::string &target, const std::string &stemName)
{
    const std::string folder = folderOf(target);
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int folderFd = ::dirfd(dir);
    while (const struct dirent *entry = ::readdir(dir)) {
        const long pid = pidOfTemporary(entry->d_name, stemName);
        if (pid < 0 || pid == long(::getpid()) || !isProcessGone(pid)) continue;
        if (isUnlockedRegularFile(folderFd, entry->d_name)) ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

void lockWhileWriting(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &lock);  // where the file system has no locks, the process id alone decides
}

// The new file takes the earlier one's permission bits and, where the process may give them, its
// owner and group, so that a file its owner made private stays private. A change of owner clears
// set-id bits, so the bits come last.
void takeOverOwnership(int fd, const struct stat &earlier)
{
    if (::fchown(fd, earlier.st_uid, earlier.st_gid) != 0 && ::fchown(fd, uid_t(-1), earlier.st_gid) != 0) {
        // Neither is allowed: the file becomes the user's own, as any new file would.
    }
    if (::fchmod(fd, earlier.st_mode & 07777) != 0) {
        // Only the owner may change the bits, and a file just created is the process's own.
    }
}

// A hidden name beside the target, created exclusively so that two runs never share one. The name
// is held before the file exists, so a signal can never miss a created temporary.
int createTemporaryBeside(const std::string &target, std::string *temporary, int *slot)
{
    static unsigned counter = 0;
    // The name stays within the folder's limit however long the target's own name is.
    // Appended piece by piece: GCC 12 sees a false overlap in "." + a temporary string (-Wrestrict).
    std::string stemName = ".";
    stemName += baseOf(target).substr(0, 200);
    stemName += ".";
    const std::string stem = folderOf(target) + "/" + stemName;
    removeStaleTemporaries(target, stemName);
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
        if (fd >= 0) {
            lockWhileWriting(fd);
            return fd;
        }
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
    output.target = target;
    // Through a symbolic link the file it leads to is written, or created, and the link kept, as
    // writing through the link did.
    ResolvedTarget resolved;
    if (!resolveTarget(target, &resolved)) return false;
    if (resolved.exists && mode == OutputMode::NoReplace) {
        errno = EEXIST;
        return false;
    }
    // A device, FIFO or socket stores nothing a run could destroy, and a temporary could not take
    // its place: written directly, as is a descriptor the caller named.
    if (resolved.namesADescriptor || (resolved.exists && !S_ISREG(resolved.st.st_mode))) {
        output.fd = ::open(target, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return output.fd >= 0;
    }
    output.target = resolved.path;
    installCleanupOnce();
    output.fd = createTemporaryBeside(output.target, &output.temporary, &output.slot);
    if (output.fd < 0) {
        output.temporary.clear();
        return false;
    }
    if (resolved.exists) takeOverOwnership(output.fd, resolved.st);
    return true;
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
