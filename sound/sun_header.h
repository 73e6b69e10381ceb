// SPDX-License-Identifier: GPL-3.0-or-later
// The Sun/NeXT header: reading an input's, writing an output's and patching its data size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/sound_header.h"

namespace veska {

struct SndHeader {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t encoding = 0;   // 3 or 6
    int64_t count = 0;      // sample frames: (file length - data offset) / (channels x width)
    uint32_t dataOffset = 0;
};

// Parses from the descriptor's current position (the start of the file); on success the descriptor
// is left at the first sample.
HeaderResult parseSndHeader(int fd, SndHeader &header);

// parseSndHeader for programs: a failure prints its message and exits with status 1.
SndHeader readSndHdr(int fd);

constexpr size_t kSndHeaderBytes = 28;

// The bytes the writer puts on disk (sizes as given); an encoding other than 3 or 6 gives an empty
// array.
std::vector<unsigned char> encodeSndHeader(int32_t sampleRate, int32_t channels, uint32_t dataBytes,
                                           int32_t encoding);

// Writes at the descriptor's current position; an encoding other than 3 or 6 is refused.
HeaderResult writeSndHeader(int fd, int32_t sampleRate, int32_t channels, int32_t count, int32_t encoding);

// After the last sample: patches the data size from the file length. Flush any buffered writer first.
HeaderResult patchSndHeader(int fd);

// The two for programs: a failure prints its message (stderr) and exits 1.
void writeSndHdr(int fd, int32_t sampleRate, int32_t channels, int32_t count, int32_t encoding);
void fixSndHdr(int fd);

}  // namespace veska
