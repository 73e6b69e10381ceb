// SPDX-License-Identifier: GPL-3.0-or-later
// headgen: writes a header-only analysis file (a "headfile") whose descriptive texts the analysis
// programs copy into their results.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/errors.h"
#include "base/program.h"
#include "analysis/header.h"
#include "fileio/descriptor.h"
#include "fileio/output_file.h"

using namespace veska;

namespace {
constexpr const char *kUsage =
    "usage: headgen [-p performer] [-i instrument] [-r record_date] [-P pitch] [-d dynamic]\n"
    "               [-v vibrato] [-t tone_part] [-c comments] file\n"
    "writes a header-only analysis file with these texts (empty when not given)\n";

struct Options {
    AnalysisHeader header;
    const char *outputPath = nullptr;
};

// The header text an option letter sets, or nullptr.
std::string *textOfFlag(AnalysisHeader &header, char letter)
{
    switch (letter) {
    case 'p': return &header.performer;
    case 'i': return &header.instrument;
    case 'r': return &header.record_date;
    case 'P': return &header.pitch;
    case 'd': return &header.dynamic;
    case 'v': return &header.vibrato;
    case 't': return &header.tone_part;
    case 'c': return &header.comments;
    default: return nullptr;
    }
}

[[noreturn]] void usageExit() { failf("%s", kUsage); }

Options parseArguments(int argc, char **argv)
{
    if (argc < 2) usageExit();
    Options options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i += 2) {
        std::string *text = argv[i][2] == '\0' ? textOfFlag(options.header, argv[i][1]) : nullptr;
        if (text == nullptr) {
            std::fprintf(stderr, "headgen: unknown option %s\n", argv[i]);
            usageExit();
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "headgen: option %s needs a text\n", argv[i]);
            usageExit();
        }
        // The readers refuse texts of more than 255 characters: a longer one would make a file
        // that no program of the suite can open.
        if (std::strlen(argv[i + 1]) >= kHeaderTextMaxBytes) {
            failf("headgen: the text of %s is longer than %zu characters\n", argv[i], kHeaderTextMaxBytes - 1);
        }
        *text = argv[i + 1];
    }
    if (i != argc - 1) usageExit();
    options.outputPath = argv[i];
    return options;
}

// A name that exists already, whether at the start or by the time the file is published, is
// reported alike; any other failure as what could not be done ("create", "write").
[[noreturn]] void outputFailure(const char *path, const char *doing)
{
    if (errno == EEXIST) failf("headgen: %s already exists; it is left as it is\n", path);
    failf("headgen: cannot %s %s: %s\n", doing, path, std::strerror(errno));
}

void writeHeadfile(const Options &options)
{
    // Published without replacing: a file that appears during the run is left as it is too.
    OutputFile file;
    if (!openOutput(file, options.outputPath, OutputMode::NoReplace)) outputFailure(options.outputPath, "create");
    wdat(file.fd, options.header);
    if (!publishOutput(file)) outputFailure(options.outputPath, "write");
}
}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "headgen",
    "Makes a header-only analysis file, the headfile whose descriptive texts harmex and trackex copy\n"
    "into their analyses. It never overwrites a file.",
    "headgen -i flute -P A4 head.an"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, kUsage);
    Options options = parseArguments(argc, argv);
    options.header.analysis_date = localTimeText();
    writeHeadfile(options);
    std::printf("headgen: wrote header file %s\n", options.outputPath);
    return 0;
}
