// SPDX-License-Identifier: GPL-3.0-or-later
// Harmonic analysis files (".an") for tests, written byte by byte, independently of the library's
// layout code, so a damaged file is a good one with one count or length changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"

struct FloatPairFields {
    float amplitude = 0;
    float deviation = 0;
};
struct CodePairFields {
    uint16_t amplitude = 0;
    uint16_t deviation = 0;
};
using FloatFrameFields = std::vector<FloatPairFields>;
using CodeFrameFields = std::vector<CodePairFields>;

// A plausible harmonic file header: 440 Hz at 22050 Hz, FFT length 256, frame period 0.01 s, the
// given format and counts, duration frameCount × period.
HeaderFields harmonicHeader(const std::string &format, int32_t harmonicCount, int32_t frameCount, int32_t fftLength = 256);

// Big-endian floats; pairs of big-endian floats; pairs of big-endian 16-bit codes.
Bytes phaseBytes(const std::vector<float> &phases);
Bytes floatFrameBytes(const FloatFrameFields &pairs);
Bytes codeFrameBytes(const CodeFrameFields &pairs);

// Header, phase block and frame records back to back, exactly as given: the counts in the header
// are not made to match, so a test can make them lie.
Bytes floatLayoutFile(const HeaderFields &header, const std::vector<float> &phases, const std::vector<FloatFrameFields> &frames);
Bytes compactLayoutFile(const HeaderFields &header, const std::vector<float> &phases, const std::vector<CodeFrameFields> &frames);

// A "simple" (or "compressed") file with the header's counts: phase of harmonic h = 0.1 × h, and
// pair (frame, harmonic) from pairAt, harmonics 1..harmonic_count (one pair, harmonic 0, when the
// count is 0).
Bytes simpleFile(const HeaderFields &header, const std::function<FloatPairFields(int frame, int harmonic)> &pairAt);

// A "full" file: fft_length / 2 phases (bin k: 0.01 × k) and fft_length / 2 pairs per frame, pair
// (frame, bin) from pairAt.
Bytes fullFile(const HeaderFields &header, const std::function<FloatPairFields(int frame, int bin)> &pairAt);

// A "compact" file: phases 0.1 × h for h = 1..harmonic_count, codes (frame, harmonic) from codeAt
// (one pair, harmonic 0, when the count is 0).
Bytes compactFile(const HeaderFields &header, const std::function<CodePairFields(int frame, int harmonic)> &codeAt);
