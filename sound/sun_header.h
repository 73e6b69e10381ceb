// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the Sun/NeXT header of an input file.
#pragma once

#include <cstdint>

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

}  // namespace veska
