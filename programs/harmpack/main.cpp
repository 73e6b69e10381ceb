// SPDX-License-Identifier: GPL-3.0-or-later
// harmpack: converts "simple" and "compressed" harmonic analysis files in place to the "compact"
// layout, optionally keeping only the lowest harmonics of each.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/program.h"
#include "analysis/harmonic_loader.h"
#include "console/answers.h"
#include "console/console.h"
#include "programs/harmpack/compact_rewrite.h"

using namespace veska;

namespace {
// One answer line; the dialogue cannot go on without one.
std::string answerLine()
{
    std::string line;
    if (!readConsoleLine(stdin, line)) failf("%s", kInputEnded);
    return line;
}

int askFileCount()
{
    for (;;) {
        std::printf("How many files to process? ");
        std::fflush(stdout);
        int count = 0;
        if (readNumber(answerLine().c_str(), Conversion::SaturatedInt, &count)) return count;
    }
}

std::vector<NameAndCount> askRequests(int fileCount, bool wantCount)
{
    std::printf("Give list of file names");
    if (wantCount) std::printf(" and for each, the number of harmonics to keep");
    std::printf(":\n");
    std::vector<NameAndCount> requests;
    for (int i = 0; i < fileCount; ++i) {
        std::printf(": ");
        std::fflush(stdout);
        NameAndCount request;
        while (!parseNameAndCount(answerLine(), wantCount, &request)) {
            std::printf("Please input as prompted.\n");
            std::fflush(stdout);
        }
        requests.push_back(request);
    }
    std::printf("Got them!\n");
    return requests;
}

// False when the file should have been rewritten and was not: a missing or damaged file, a failed
// write, a partial-track file given as a harmonic analysis (or any file of another kind). A file
// already compact, or of a layout harmpack does not convert, is left alone on purpose.
bool packFile(const NameAndCount &request, bool countGiven)
{
    HarmonicData data;
    const PackLoad loaded = loadForPacking(request.name, data);
    if (loaded != PackLoad::Loaded) {
        reportPackLoad(loaded, request.name, data.header);
        std::fflush(stdout);
        return loaded == PackLoad::AlreadyCompact || loaded == PackLoad::NotConvertible;
    }
    const bool written = writeCompactFile(request.name, data, countGiven ? request.count : data.header.harmonic_count);
    std::fflush(stdout);
    return written;
}
}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "harmpack",
    "Usage: harmpack [-nh]\n\n"
    "Converts \"simple\" and \"compressed\" harmonic analysis files in place to the 16-bit \"compact\"\n"
    "layout. It asks how many files, then one name per line (a name and the number of harmonics to\n"
    "keep with -nh).",
    "printf '1\\nnote.an 20\\n' | harmpack -nh"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp);
    const bool countGiven = argc > 1 && std::strcmp(argv[1], "-nh") == 0;
    const int fileCount = askFileCount();
    const std::vector<NameAndCount> requests = askRequests(fileCount, countGiven);
    // One file that could not be rewritten does not stop the others, but the run reports it.
    bool allPacked = true;
    for (const NameAndCount &request : requests) allPacked = packFile(request, countGiven) && allPacked;
    return allPacked ? 0 : 1;
}
