// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the RIFF WAVE header of an input file.
#pragma once

#include <cstdint>

#include "sound/sound_header.h"

namespace veska {

struct WavHeader {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    int32_t formatTag = 0;
    uint32_t dataBytes = 0;  // size of the "data" chunk as stated
    // Bytes of sound after the data chunk's header: the stated size when it is nonzero and lies
    // within the file, otherwise the rest of the file (streams and unpatched files state 0 or
    // more than they hold; chunks after the data are not sound).
    int64_t soundBytes = 0;
    int64_t count = 0;  // single samples of all channels: soundBytes / (bits / 8); 0 below 8 bits
};

// Parses from the descriptor's current position (the start of the file); on success the descriptor
// is left at the first sample.
HeaderResult parseWavHeader(int fd, WavHeader &header);

// The text of a refused WAVE format tag ("Sorry, this WAV file is in ... format.").
const char *wavFormatTagText(int formatTag);

// parseWavHeader for programs: a failure prints its message and exits with status 1.
WavHeader readWavHdr(int fd);

}  // namespace veska
