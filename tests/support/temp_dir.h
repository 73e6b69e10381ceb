// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <string>
#include <vector>

struct TempDir {
    std::string path;
    TempDir();
    explicit TempDir(const std::string &base);  // inside base instead of $TMPDIR
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::vector<std::string> names() const;  // the entries of the folder, sorted
};
