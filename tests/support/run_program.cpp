// SPDX-License-Identifier: GPL-3.0-or-later
// Running built programs from tests.
#include "tests/support/run_program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs as child processes and gathers their exit state and output. Both runProgram
// overloads end in runExecutable, which hands over the standard streams as files in a fresh
// scratch folder, so a child cannot stall on a full pipe. It forks, polls until the child ends or
// its time is up, then reads the files back and removes them. The shell helpers take a separate
// path through system and popen.
std::string programPath(const std::string &name) { return std::string(VESKA_BIN_DIR) + "/" + name; }

static std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunResult runProgram(const std::string &name, const std::vector<std::string> &args, const RunOptions &options)
{
    return runExecutable(programPath(name), args, options);
}

RunResult runExecutable(const std::string &path, const std::vector<std::string> &args, const RunOptions &options)
{
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string scratch = std::string(base && *base ? base : "/tmp") + "/veska-run-XXXXXX";
    // mkdtemp replaces the X characters in place, so scratch holds the real folder name from here
    // on.
    if (::mkdtemp(scratch.data()) == nullptr) std::abort();
    const std::string inPath = scratch + "/stdin", outPath = scratch + "/stdout", errPath = scratch + "/stderr";
    {
        // The inner scope closes and flushes the file before the child opens it.
        std::ofstream in(inPath, std::ios::binary);
        in << options.stdinText;
    }
    std::vector<std::string> argvText{path};
    argvText.insert(argvText.end(), args.begin(), args.end());

    const pid_t child = ::fork();
    if (child == 0) {
        // The streams are opened before the change of folder, so a relative scratch path still
        // resolves.
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the exit handlers and stdio buffers copied from the test process. Setup
        // failures and a failed exec both show up as status 127.
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // A relative program path is looked up from this folder, since execv comes later.
        if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) ::_exit(127);
        for (const auto &[key, value] : options.env) ::setenv(key.c_str(), value.c_str(), 1);
        for (const auto &key : options.unsetEnv) ::unsetenv(key.c_str());
        std::vector<char *> argv;
        // The pointers refer into argvText, which must stay unchanged until execv; the list ends
        // with a null pointer.
        for (auto &a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }

    RunResult result;
    int wstatus = 0;
    // The clock counts whole seconds and the test below is strict, so a limit of 60 strikes after
    // 60 to 61 seconds.
    const time_t deadline = std::time(nullptr) + options.timeoutSeconds;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, which leads to the time check and a 2 ms
        // sleep.
        const pid_t done = ::waitpid(child, &wstatus, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) break;
        if (std::time(nullptr) > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &wstatus, 0);
            // The blocking wait has reaped the child, so wstatus normally reports SIGKILL and
            // status stays -1.
            result.timedOut = true;
            break;
        }
        const struct timespec pause = {0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    result.stdoutText = slurp(outPath);
    result.stderrText = slurp(errPath);
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    ::rmdir(scratch.c_str());
    return result;
}

RunResult runProgram(const std::string &name, const std::vector<std::string> &args, const std::string &stdinText)
{
    RunOptions options;
    options.stdinText = stdinText;
    return runProgram(name, args, options);
}

bool commandAvailable(const std::string &command)
{
    const std::string line = "command -v '" + command + "' >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

std::pair<int, std::string> runShell(const std::string &commandLine)
{
    std::string output;
    FILE *pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr) return {-1, output};
    char chunk[4096];
    // Output is read to its end before pclose waits, so the command can finish writing; appending
    // by count keeps NUL bytes.
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    const int status = ::pclose(pipe);
    // A command line whose shell was ended by a signal gives -1, as a failed popen does.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
