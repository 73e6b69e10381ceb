// SPDX-License-Identifier: GPL-3.0-or-later
// Analysis file headers for tests, written byte by byte (independently of the library's writer).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tests/support/bytes.h"

struct HeaderFields {
    std::array<std::string, 10> texts{};  // performer ... analysis_date, in file order
    float interp_factor = 0, sample_rate = 0, duration = 0, peak = 0, fundamental = 0, frame_period = 0;
    int32_t fft_length = 0, harmonic_count = 0, channel_count = 1, frame_count = 0;
    std::string &format() { return texts[7]; }
};

Bytes headerBytes(const HeaderFields &fields);
