// SPDX-License-Identifier: GPL-3.0-or-later
// Partial-track (".mq") files for tests, written and read back byte by byte, independently of the
// library's frame code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"

struct TrackRecordFields {
    float amp = 0;
    float freq = 0;
    float phase = 0;
    int16_t link = 0;
};

using TrackFrameFields = std::vector<TrackRecordFields>;

// 14 bytes: amp, freq, phase (big-endian floats), link (big-endian 16-bit).
Bytes trackRecordBytes(const TrackRecordFields &record);
// A 16-bit big-endian framelen (records.size(), or the count given) and the records.
Bytes trackFrameBytes(const TrackFrameFields &records);
Bytes trackFrameBytes(int16_t framelen, const TrackFrameFields &records);

// A header as trackex writes it: format "MQ", hop 128, frame_count = frames + 1.
HeaderFields trackHeaderFields(float sampleRateHz, int32_t fftLength, int32_t frames, float thresholdDb = 0);

// The header followed by the frames.
Bytes trackFileBytes(const HeaderFields &header, const std::vector<TrackFrameFields> &frames);

// A file read back: the header's length (the ten texts and 40 bytes) and its numbers, and every
// whole frame. ok is false when a text has no NUL, a framelen is negative, or a frame is cut short.
struct ParsedTrackFile {
    bool ok = false;
    size_t headerBytes = 0;
    std::vector<std::string> texts;
    float sample_rate = 0, duration = 0, fundamental = 0, frame_period = 0, interp_factor = 0, peak = 0;
    int32_t fft_length = 0, harmonic_count = 0, channel_count = 0, frame_count = 0;
    std::vector<TrackFrameFields> frames;
};
ParsedTrackFile parseTrackFile(const Bytes &file);
