// SPDX-License-Identifier: GPL-3.0-or-later
// Partial-track files for tests.
#include "tests/support/track_fixtures.h"

#include <cstring>

// Builds partial-track files in memory from nested pieces, records into frames and frames after a
// header, and reads such bytes back into plain fields. Writing and parsing must agree on one
// layout: ten NUL-ended texts, 40 bytes of numbers, then frames of a 16-bit count and 14-byte
// records. The parser stops at the first piece that doesn't fit and returns what it has read so
// far.
Bytes trackRecordBytes(const TrackRecordFields &r)
{
    Bytes b;
    appendBeFloat(b, r.amp);
    appendBeFloat(b, r.freq);
    appendBeFloat(b, r.phase);
    appendBe16(b, uint16_t(r.link));
    return b;
}

// framelen is written as given and never checked against records, so a test can build a frame
// whose count disagrees with its contents.
Bytes trackFrameBytes(int16_t framelen, const TrackFrameFields &records)
{
    Bytes b;
    appendBe16(b, uint16_t(framelen));
    for (const TrackRecordFields &r : records) b = concat(b, trackRecordBytes(r));
    return b;
}

Bytes trackFrameBytes(const TrackFrameFields &records)
{
    return trackFrameBytes(int16_t(records.size()), records);
}

// thresholdDb travels in interp_factor. At 44100 Hz with 100 frames, frame_period is 128 / 44100,
// about 0.0029 s, and duration about 0.29 s, while frame_count becomes 101.
HeaderFields trackHeaderFields(float sampleRateHz, int32_t fftLength, int32_t frames, float thresholdDb)
{
    HeaderFields h;
    h.texts = {"performer", "instrument", "today", "A4", "mf", "none", "all", "MQ", "test file",
               "Thu Jan  1 00:00:00 1970\n"};
    h.interp_factor = thresholdDb;
    h.sample_rate = sampleRateHz;
    h.frame_period = 128.0f / sampleRateHz;
    h.duration = float(frames) * h.frame_period;
    h.peak = 20000.0f;
    h.fundamental = sampleRateHz / float(fftLength);
    h.fft_length = fftLength;
    h.harmonic_count = 0;
    h.channel_count = 1;
    h.frame_count = frames + 1;
    return h;
}

Bytes trackFileBytes(const HeaderFields &header, const std::vector<TrackFrameFields> &frames)
{
    Bytes b = headerBytes(header);
    for (const TrackFrameFields &f : frames) b = concat(b, trackFrameBytes(f));
    return b;
}

ParsedTrackFile parseTrackFile(const Bytes &file)
{
    ParsedTrackFile parsed;
    size_t at = 0;
    for (int t = 0; t < 10; ++t) {
        size_t end = at;
        while (end < file.size() && file[end] != 0) ++end;
        if (end >= file.size()) return parsed;
        parsed.texts.emplace_back(reinterpret_cast<const char *>(file.data() + at), end - at);
        at = end + 1;
    }
    // On this return the texts are kept but headerBytes stays 0.
    if (file.size() < at + 40) return parsed;
    parsed.interp_factor = beFloatAt(file, at);
    parsed.sample_rate = beFloatAt(file, at + 4);
    parsed.duration = beFloatAt(file, at + 8);
    parsed.peak = beFloatAt(file, at + 12);
    parsed.fundamental = beFloatAt(file, at + 16);
    parsed.frame_period = beFloatAt(file, at + 20);
    parsed.fft_length = int32_t(be32At(file, at + 24));
    parsed.harmonic_count = int32_t(be32At(file, at + 28));
    parsed.channel_count = int32_t(be32At(file, at + 32));
    parsed.frame_count = int32_t(be32At(file, at + 36));
    at += 40;
    parsed.headerBytes = at;
    while (at < file.size()) {
        if (file.size() - at < 2) return parsed;
        const int16_t framelen = int16_t(be16At(file, at));
        at += 2;
        // Since at never passes the end, the subtraction cannot wrap. A framelen of 3 needs 42
        // more bytes; 0 is valid and gives an empty frame.
        if (framelen < 0 || file.size() - at < size_t(framelen) * 14) return parsed;
        TrackFrameFields frame;
        for (int i = 0; i < framelen; ++i, at += 14) {
            TrackRecordFields r;
            r.amp = beFloatAt(file, at);
            r.freq = beFloatAt(file, at + 4);
            r.phase = beFloatAt(file, at + 8);
            r.link = int16_t(be16At(file, at + 12));
            frame.push_back(r);
        }
        parsed.frames.push_back(frame);
    }
    // Reached only when the frames end exactly at the last byte, or none follow the header;
    // frame_count is not compared with the frames found.
    parsed.ok = true;
    return parsed;
}
