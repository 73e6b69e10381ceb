// SPDX-License-Identifier: GPL-3.0-or-later
// Temporary folders for tests.
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>

namespace {
std::string temporaryBase()
{
    // TMPDIR set to an empty string counts as unset; otherwise the template would start at the
    // root folder.
    const char *base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}
}  // namespace

TempDir::TempDir() : TempDir(temporaryBase()) {}

TempDir::TempDir(const std::string &base)
{
    std::string templ = base + "/veska-test-XXXXXX";
    // mkdtemp writes the name it chose over the X's in templ itself, so path can be taken only
    // after the call.
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    path = templ;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Owner rights come back before anything is listed, as a test may have removed them. The
    // iterator gives a folder before entering it, so the loop unlocks each one in time to descend.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(path, ignored))
        if (entry.is_directory(ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> result;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(path, ignored))
        result.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(result.begin(), result.end());
    return result;
}
