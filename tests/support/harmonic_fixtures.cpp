// SPDX-License-Identifier: GPL-3.0-or-later
// Harmonic analysis files for tests.
#include "tests/support/harmonic_fixtures.h"

// Builds harmonic analysis files in layers. The three whole-file builders ask a callback for each
// pair, frame by frame, and gather the pairs into frame records. The layout functions then join
// header, phases and records without comparing them with the header's counts. The builders take
// their loop limits from the header they are given, so a file whose counts disagree with its
// contents has to be made through the layout functions.
HeaderFields harmonicHeader(const std::string &format, int32_t harmonicCount, int32_t frameCount, int32_t fftLength)
{
    HeaderFields fields;
    // The format sits at index 7, the slot that HeaderFields::format() returns.
    fields.texts = {"ZEB", "flute", "1999", "A4", "mf", "none", "all", format, "test tone",
                  "Tue Dec 22 02:53:14 2026\n"};
    fields.interp_factor = 1.0f;
    fields.sample_rate = 22050.0f;
    fields.fundamental = 440.0f;
    fields.frame_period = 0.01f;
    // Repeats the frame period as a literal, so the two must change together; 100 frames give 1
    // second.
    fields.duration = float(frameCount) * 0.01f;
    fields.peak = 20000.0f;
    fields.fft_length = fftLength;
    fields.harmonic_count = harmonicCount;
    fields.channel_count = 1;
    fields.frame_count = frameCount;
    return fields;
}

Bytes phaseBytes(const std::vector<float> &phases)
{
    // No count is written with the block; its length is 4 bytes per phase.
    Bytes b;
    for (float p : phases) appendBeFloat(b, p);
    return b;
}

Bytes floatFrameBytes(const FloatFrameFields &pairs)
{
    Bytes b;
    // Amplitude comes before deviation, 8 bytes per pair.
    for (const FloatPairFields &p : pairs) {
        appendBeFloat(b, p.amplitude);
        appendBeFloat(b, p.deviation);
    }
    return b;
}

Bytes codeFrameBytes(const CodeFrameFields &pairs)
{
    Bytes b;
    // Same order as the float pairs in half the space, 4 bytes per pair.
    for (const CodePairFields &p : pairs) {
        appendBe16(b, p.amplitude);
        appendBe16(b, p.deviation);
    }
    return b;
}

Bytes floatLayoutFile(const HeaderFields &header, const std::vector<float> &phases, const std::vector<FloatFrameFields> &frames)
{
    Bytes b = concat(headerBytes(header), phaseBytes(phases));
    // concat takes its first argument by value, so the move hands over the buffer instead of
    // copying the file so far for each frame.
    for (const FloatFrameFields &f : frames) b = concat(std::move(b), floatFrameBytes(f));
    return b;
}

Bytes compactLayoutFile(const HeaderFields &header, const std::vector<float> &phases, const std::vector<CodeFrameFields> &frames)
{
    Bytes b = concat(headerBytes(header), phaseBytes(phases));
    for (const CodeFrameFields &f : frames) b = concat(std::move(b), codeFrameBytes(f));
    return b;
}

static std::vector<float> harmonicPhases(int32_t count)
{
    std::vector<float> phases;
    // Harmonics count from 1: a count of 3 gives 0.1, 0.2, 0.3, and a count of 0 gives an empty
    // block.
    for (int h = 1; h <= count; ++h) phases.push_back(0.1f * float(h));
    return phases;
}

Bytes simpleFile(const HeaderFields &header, const std::function<FloatPairFields(int frame, int harmonic)> &pairAt)
{
    // frame_count must not be negative, as the cast would turn it into a huge size.
    std::vector<FloatFrameFields> frames(size_t(header.frame_count));
    for (int j = 0; j < header.frame_count; ++j) {
        // With no harmonics the loop below does not run, and this single pair keeps the frame from
        // being empty.
        if (header.harmonic_count == 0) frames[size_t(j)].push_back(pairAt(j, 0));
        for (int h = 1; h <= header.harmonic_count; ++h) frames[size_t(j)].push_back(pairAt(j, h));
    }
    return floatLayoutFile(header, harmonicPhases(header.harmonic_count), frames);
}

Bytes fullFile(const HeaderFields &header, const std::function<FloatPairFields(int frame, int bin)> &pairAt)
{
    // The bin count comes from the FFT length alone, and harmonic_count is not consulted: 256
    // gives 128 bins, numbered 0 to 127.
    const int bins = header.fft_length / 2;
    std::vector<float> phases;
    for (int k = 0; k < bins; ++k) phases.push_back(0.01f * float(k));
    std::vector<FloatFrameFields> frames(size_t(header.frame_count));
    for (int j = 0; j < header.frame_count; ++j)
        for (int k = 0; k < bins; ++k) frames[size_t(j)].push_back(pairAt(j, k));
    return floatLayoutFile(header, phases, frames);
}

Bytes compactFile(const HeaderFields &header, const std::function<CodePairFields(int frame, int harmonic)> &codeAt)
{
    std::vector<CodeFrameFields> frames(size_t(header.frame_count));
    for (int j = 0; j < header.frame_count; ++j) {
        // A count of 0 thus gives no phase bytes but still 4 bytes per frame.
        if (header.harmonic_count == 0) frames[size_t(j)].push_back(codeAt(j, 0));
        for (int h = 1; h <= header.harmonic_count; ++h) frames[size_t(j)].push_back(codeAt(j, h));
    }
    return compactLayoutFile(header, harmonicPhases(header.harmonic_count), frames);
}
