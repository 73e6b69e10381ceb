// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the analysis file header reader.
#include <cstdint>
#include <unistd.h>

#include "analysis/header.h"
#include "fuzz/fuzz_support.h"

using namespace veska;

std::vector<FuzzBytes> fuzzSeeds()
{
    FuzzBytes empty(50, 0);
    return {seedHeader("simple", 44100, 440, 0.01f, 256, 50, 10), seedHeader("MQ", 22050, 10.7f, 0.0058f, 2048, 0, 3),
            empty};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AnalysisHeader header;
    size_t headerBytes = 0;
    parseAnalysisHeader(data, size, size, header, &headerBytes);
    // A read that brought only part of a longer file.
    AnalysisHeader partly;
    parseAnalysisHeader(data, size / 2, size, partly, nullptr);
    const int fd = memoryFileDescriptor(data, size);
    AnalysisHeader fromFile;
    readAnalysisHeader(fd, fromFile);
    ::close(fd);
    return 0;
}
