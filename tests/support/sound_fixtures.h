// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files for tests, written byte by byte: WAVE, Sun/NeXT and raw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

struct WaveFields {
    uint32_t rateHz = 44100;
    uint16_t channels = 1;
    uint16_t bitsPerSample = 16;
    uint16_t formatTag = 0;  // 0: 1 for integer widths, 3 for 32 bits
    std::vector<Bytes> chunksBeforeFmt;  // whole chunks (header and body) placed before "fmt "
    std::vector<Bytes> chunksBeforeData; // placed between "fmt " and "data"
    bool fmt18 = false;                  // an 18-byte format chunk with extension size 0
};

// A chunk: identifier, little-endian size, body.
Bytes riffChunk(const std::string &id, const Bytes &body);

// 16-bit samples (interleaved when channels > 1).
Bytes waveBytes(const WaveFields &fields, const std::vector<int16_t> &samples);
// 32-bit float samples.
Bytes waveFloatBytes(const WaveFields &fields, const std::vector<float> &samples);

// Sun/NeXT: 28-byte header (data offset 28), then big-endian samples.
Bytes sunBytes(uint32_t rateHz, uint32_t channels, const std::vector<int16_t> &samples);
Bytes sunFloatBytes(uint32_t rateHz, uint32_t channels, const std::vector<float> &samples);

// Raw samples in host order (or swapped).
Bytes rawShortBytes(const std::vector<int16_t> &samples, bool swapped = false);
Bytes rawFloatBytes(const std::vector<float> &samples, bool swapped = false);

// A sum of harmonics: amplitudes[h-1] for harmonic h of f0Hz, cosine phase, optional vibrato.
std::vector<float> harmonicTone(double f0Hz, double rateHz, size_t frames, const std::vector<double> &amplitudes,
                                double vibratoDepth = 0.0, double vibratoRateHz = 0.0);
std::vector<int16_t> toShorts(const std::vector<float> &values);

// Samples of a WAVE/Sun/raw file read back through a tiny independent reader (16-bit mono or all
// channels interleaved; float files as floats).
std::vector<int16_t> waveSamples16(const Bytes &file);
std::vector<float> waveSamplesFloat(const Bytes &file);
