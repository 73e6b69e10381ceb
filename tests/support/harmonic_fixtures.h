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

struct FloatPairSpec {
    float amplitude = 0;
    float deviation = 0;
};
struct CodePairSpec {
    uint16_t amplitude = 0;
    uint16_t deviation = 0;
};
using FloatFrameSpec = std::vector<FloatPairSpec>;
using CodeFrameSpec = std::vector<CodePairSpec>;

// A plausible harmonic file header: 440 Hz at 22050 Hz, FFT length 256, frame period 0.01 s, the
// given format and counts, duration frameCount × period.
HeaderSpec harmonicHeader(const std::string &format, int32_t harmonicCount, int32_t frameCount, int32_t fftLength = 256);

// Big-endian floats; pairs of big-endian floats; pairs of big-endian 16-bit codes.
Bytes phaseBytes(const std::vector<float> &phases);
Bytes floatFrameBytes(const FloatFrameSpec &pairs);
Bytes codeFrameBytes(const CodeFrameSpec &pairs);

// Header, phase block and frame records back to back, exactly as given: the counts in the header
// are not made to match, so a test can make them lie.
Bytes floatLayoutFile(const HeaderSpec &header, const std::vector<float> &phases, const std::vector<FloatFrameSpec> &frames);
Bytes compactLayoutFile(const HeaderSpec &header, const std::vector<float> &phases, const std::vector<CodeFrameSpec> &frames);

// A "simple" (or "compressed") file with the header's counts: phase of harmonic h = 0.1 × h, and
// pair (frame, harmonic) from pairAt, harmonics 1..harmonic_count (one pair, harmonic 0, when the
// count is 0).
Bytes simpleFile(const HeaderSpec &header, const std::function<FloatPairSpec(int frame, int harmonic)> &pairAt);

// A "full" file: fft_length / 2 phases (bin k: 0.01 × k) and fft_length / 2 pairs per frame, pair
// (frame, bin) from pairAt.
Bytes fullFile(const HeaderSpec &header, const std::function<FloatPairSpec(int frame, int bin)> &pairAt);

// A "compact" file: phases 0.1 × h for h = 1..harmonic_count, codes (frame, harmonic) from codeAt
// (one pair, harmonic 0, when the count is 0).
Bytes compactFile(const HeaderSpec &header, const std::function<CodePairSpec(int frame, int harmonic)> &codeAt);
