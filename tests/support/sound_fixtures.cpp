// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files for tests.
#include "tests/support/sound_fixtures.h"

#include <cmath>
#include <cstring>

// Assembles WAVE, Sun/NeXT and raw sound files in memory, makes test tones, and reads samples back
// out of WAVE files. Each WAVE builder encodes its samples first and passes them to one shared
// function, which nests the chunks; the Sun builders put a shared header before their samples. The
// readers look up the data chunk and decode it as the type the caller chose, without consulting
// the format chunk, so the caller must know the sample width.
Bytes riffChunk(const std::string &id, const Bytes &body)
{
    Bytes b;
    appendText(b, id);
    appendLe32(b, uint32_t(body.size()));
    return concat(b, body);
}

static Bytes waveWith(const WaveFields &fields, const Bytes &data)
{
    // An explicit tag wins, even one that contradicts the width.
    const uint16_t tag = fields.formatTag ? fields.formatTag : (fields.bitsPerSample == 32 ? 3 : 1);
    // Bytes per frame over all channels: stereo at 16 bits gives 4, and at 44100 Hz a byte rate of
    // 176400.
    const uint16_t align = uint16_t(fields.channels * (fields.bitsPerSample / 8));
    Bytes fmt;
    appendLe16(fmt, tag);
    appendLe16(fmt, fields.channels);
    appendLe32(fmt, fields.rateHz);
    appendLe32(fmt, fields.rateHz * align);
    appendLe16(fmt, align);
    appendLe16(fmt, fields.bitsPerSample);
    // The extension size is the two bytes that take the chunk from 16 to 18.
    if (fields.fmt18) appendLe16(fmt, 0);
    Bytes body;
    appendText(body, "WAVE");
    for (const Bytes &c : fields.chunksBeforeFmt) body = concat(body, c);
    body = concat(body, riffChunk("fmt ", fmt));
    for (const Bytes &c : fields.chunksBeforeData) body = concat(body, c);
    body = concat(body, riffChunk("data", data));
    // Wrapped last, so the outer size covers everything inside: with 4 data bytes and no extra
    // chunks it is 4 + 24 + 12 = 40, in a file of 48 bytes.
    return riffChunk("RIFF", body);
}

Bytes waveBytes(const WaveFields &fields, const std::vector<int16_t> &samples)
{
    Bytes data;
    // The cast keeps the two's complement bits: -2 is stored as FE FF.
    for (int16_t s : samples) appendLe16(data, uint16_t(s));
    return waveWith(fields, data);
}

Bytes waveFloatBytes(const WaveFields &fields, const std::vector<float> &samples)
{
    // Works on a copy to force the width to 32 bits; a nonzero formatTag from the caller still
    // applies.
    WaveFields s = fields;
    s.bitsPerSample = 32;
    Bytes data;
    for (float v : samples) appendLeFloat(data, v);
    return waveWith(s, data);
}

static Bytes sunHeader(uint32_t rateHz, uint32_t channels, uint32_t encoding, uint32_t dataBytes)
{
    Bytes b;
    appendBe32(b, 0x2e736e64u);
    // The offset counts the seven 32-bit words written here, including the zero word at the end.
    appendBe32(b, 28);
    appendBe32(b, dataBytes);
    appendBe32(b, encoding);
    appendBe32(b, rateHz);
    appendBe32(b, channels);
    appendBe32(b, 0);
    return b;
}

Bytes sunBytes(uint32_t rateHz, uint32_t channels, const std::vector<int16_t> &samples)
{
    // The size is in bytes over all channels, so samples.size() must already count each channel's
    // samples.
    Bytes b = sunHeader(rateHz, channels, 3, uint32_t(samples.size() * 2));
    for (int16_t s : samples) appendBe16(b, uint16_t(s));
    return b;
}

Bytes sunFloatBytes(uint32_t rateHz, uint32_t channels, const std::vector<float> &samples)
{
    Bytes b = sunHeader(rateHz, channels, 6, uint32_t(samples.size() * 4));
    for (float v : samples) appendBeFloat(b, v);
    return b;
}

Bytes rawShortBytes(const std::vector<int16_t> &samples, bool swapped)
{
    Bytes b;
    for (int16_t s : samples) {
        unsigned char two[2];
        std::memcpy(two, &s, 2);
        if (swapped) std::swap(two[0], two[1]);
        b.insert(b.end(), two, two + 2);
    }
    return b;
}

Bytes rawFloatBytes(const std::vector<float> &samples, bool swapped)
{
    Bytes b;
    for (float v : samples) {
        unsigned char four[4];
        std::memcpy(four, &v, 4);
        if (swapped) {
            // Swapping the outer pair and then the inner pair reverses all four bytes.
            std::swap(four[0], four[3]);
            std::swap(four[1], four[2]);
        }
        b.insert(b.end(), four, four + 4);
    }
    return b;
}

std::vector<float> harmonicTone(double f0Hz, double rateHz, size_t frames, const std::vector<double> &amplitudes,
                                double vibratoDepth, double vibratoRateHz)
{
    std::vector<float> out(frames);
    // Summed step by step, so vibrato bends the frequency without a jump in the wave. At phase 0
    // each cosine is 1, so amplitudes {1000, 500} start at 1500.
    double phase = 0.0;  // of the fundamental, radians
    for (size_t n = 0; n < frames; ++n) {
        double v = 0.0;
        for (size_t h = 0; h < amplitudes.size(); ++h) v += amplitudes[h] * std::cos(double(h + 1) * phase);
        out[n] = float(v);
        // The depth is a fraction of the pitch: 0.01 at 440 Hz swings between 435.6 and 444.4 Hz.
        const double f = f0Hz * (1.0 + vibratoDepth * std::sin(2.0 * M_PI * vibratoRateHz * double(n) / rateHz));
        phase += 2.0 * M_PI * f / rateHz;
    }
    return out;
}

std::vector<int16_t> toShorts(const std::vector<float> &values)
{
    std::vector<int16_t> out;
    out.reserve(values.size());
    for (float v : values) {
        // Halves round away from zero, so 2.5 becomes 3. Clamping comes before the narrowing cast,
        // so 40000 becomes 32767 and does not wrap.
        const double r = std::lround(v);
        out.push_back(int16_t(r > 32767 ? 32767 : r < -32768 ? -32768 : r));
    }
    return out;
}

// Finds the "data" chunk of a WAVE file; returns its offset and size, or {0, 0}.
static std::pair<size_t, size_t> dataChunk(const Bytes &file)
{
    // Skips the RIFF identifier, the size and the WAVE identifier, 4 bytes each.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = le32At(file, at + 4);
        // A declared size that runs past the end is cut to the bytes present, so a truncated file
        // still yields its samples.
        if (std::memcmp(file.data() + at, "data", 4) == 0)
            return {at + 8, std::min<size_t>(size, file.size() - at - 8)};
        at += 8 + size_t(size);
    }
    return {0, 0};
}

std::vector<int16_t> waveSamples16(const Bytes &file)
{
    const auto [at, size] = dataChunk(file);
    std::vector<int16_t> out;
    // An incomplete last sample is dropped: 5 bytes give 2 samples. With no data chunk the size is
    // 0 and the result is empty.
    for (size_t i = 0; i + 1 < size; i += 2) out.push_back(int16_t(le16At(file, at + i)));
    return out;
}

std::vector<float> waveSamplesFloat(const Bytes &file)
{
    const auto [at, size] = dataChunk(file);
    std::vector<float> out;
    for (size_t i = 0; i + 3 < size; i += 4) out.push_back(leFloatAt(file, at + i));
    return out;
}
