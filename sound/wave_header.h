// SPDX-License-Identifier: GPL-3.0-or-later
// The RIFF WAVE header: reading an input's, writing an output's and patching its sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

constexpr size_t kWavHeaderBytes = 44;       // 8- and 16-bit samples
constexpr size_t kWavFloatHeaderBytes = 46;  // 32-bit samples: an 18-byte format chunk
constexpr int32_t kWavMinRate = 500;
constexpr int32_t kWavMaxRate = 50000;

// The bytes the writer puts on disk (sizes as given); bits other than 8, 16, 32 give an empty vector.
std::vector<unsigned char> encodeWavHeader(int32_t sampleRate, int32_t channels, int32_t bitsPerSample,
                                           uint32_t riffBytes, uint32_t dataBytes);

// What a WAVE header cannot describe: channels other than 1, 2, 4; a rate outside 500..50000 Hz;
// bits other than 8, 16, 32 (checked in that order).
HeaderResult checkWavFormatOf(int32_t sampleRate, int32_t channels, int32_t bitsPerSample);

// Writes at the descriptor's current position, sizes 0, after checkWavFormatOf.
HeaderResult writeWavHeader(int fd, int32_t sampleRate, int32_t channels, int32_t bitsPerSample);

// After the last sample: patches the sizes from the file length. Flush any buffered writer first.
HeaderResult patchWavHeader(int fd);

// The three for programs: a failure prints its message (stderr) and exits 1. writeWavhdr ignores
// count (the sizes are patched after the data).
void checkWavFormat(int32_t sampleRate, int32_t channels, int32_t bitsPerSample);
void writeWavhdr(int fd, int32_t sampleRate, int32_t channels, int32_t count, int32_t bitsPerSample);
void fixWavHdr(int fd);

}  // namespace veska
