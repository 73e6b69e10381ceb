// SPDX-License-Identifier: GPL-3.0-or-later
// floatlist: prints every 4-byte group after an analysis header as a big-endian float.
#include <cstdio>
#include <unistd.h>

#include "base/program.h"
#include "base/byte_order.h"
#include "analysis/header.h"
#include "fileio/buffered_reader.h"
#include "fileio/descriptor.h"

using namespace veska;

namespace {
constexpr size_t kValuesPerLine = 8;

// Prints the values up to the end of the file. A last group of fewer than 4 bytes is no value and
// is not printed.
int listValues(int fd, const char *name)
{
    BufferedReader reader = makeReader(fd);
    unsigned char block[4096];
    size_t n = 1;
    for (;;) {
        const ssize_t got = readerRead(reader, block, sizeof block);
        if (got < 0) {
            std::printf("Error reading file %s. Exit\n", name);
            return 1;
        }
        const size_t values = size_t(got) / 4;
        for (size_t i = 0; i < values; ++i, ++n) {
            std::printf("%.3f  ", loadBigFloat(block + 4 * i));
            if (n % kValuesPerLine == 0) std::printf("\n");
        }
        if (size_t(got) < sizeof block) return 0;
    }
}
}  // namespace

constexpr const char *kUsage = "Usage: %s <filename>\n";

constexpr ProgramHelp kProgramHelp = {
    "floatlist",
    "Prints the numbers after the header of an analysis file as floats.",
    "floatlist note.an"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, kUsage);
    if (argc != 2) {
        std::printf(kUsage, argv[0]);
        return 1;
    }
    const int fd = openInputFile(argv[1]);
    if (fd < 0) {
        std::printf("fd = %d: Can't read file %s\n", fd, argv[1]);
        return 1;
    }
    refuseUnreadableInput(fd, argv[1]);
    AnalysisHeader header;
    rdat(fd, header, argv[1]);
    if (listValues(fd, argv[1]) != 0) return 1;
    std::printf("\nEnd of File\n");
    ::close(fd);
    return 0;
}
