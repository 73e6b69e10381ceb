// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers shared by the sound tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

// A death-test pattern that matches exactly text on standard error.
inline std::string exactly(const std::string &text)
{
    std::string pattern = "^";
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// In a death test: what the code prints on standard output goes to standard error, where the
// death test can see it.
inline void stdoutToStderr() { ::dup2(2, 1); }

// Writes bytes to a file of the folder and opens it read-only.
inline int openBytes(const TempDir &dir, const std::string &name, const Bytes &bytes)
{
    writeBytes(dir.file(name), bytes);
    return ::open(dir.file(name).c_str(), O_RDONLY);
}
