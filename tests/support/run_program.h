// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a built program of the suite with arguments, standard input and environment, and collects
// what it did.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct RunResult {
    int status = -1;        // exit status, or -1 when the program did not exit normally
    int signal = 0;         // the signal that ended it, or 0
    bool timedOut = false;  // killed after the time limit
    std::string stdoutText;
    std::string stderrText;
};

struct RunOptions {
    std::string stdinText;
    std::string workingDir;  // empty: the test's own
    std::vector<std::pair<std::string, std::string>> env;  // set (value) for the child
    std::vector<std::string> unsetEnv;
    int timeoutSeconds = 60;
};

// The path of a built program: build/bin/<name>.
std::string programPath(const std::string &name);

RunResult runProgram(const std::string &name, const std::vector<std::string> &args, const RunOptions &options = {});

// Any executable by its path, without a shell: a tool the tests hold our files against.
RunResult runExecutable(const std::string &path, const std::vector<std::string> &args, const RunOptions &options = {});
// The same with only standard input given.
RunResult runProgram(const std::string &name, const std::vector<std::string> &args, const std::string &stdinText);

// True when a command can be found on PATH (for interop tests that skip without the tool).
bool commandAvailable(const std::string &command);

// Runs a command line through the shell and returns its standard output and exit status.
std::pair<int, std::string> runShell(const std::string &commandLine);
