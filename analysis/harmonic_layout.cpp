// SPDX-License-Identifier: GPL-3.0-or-later
// The harmonic analysis file layouts: sizes, record codecs and "compact" code conversions.
#include "analysis/harmonic_layout.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/byte_order.h"

namespace veska {

// Maps format names to codes, works out record sizes, and converts phases, float pairs and 16-bit
// code pairs between memory and their big-endian disk form. harmonicLayout supplies the counts and
// byte sizes; the block and frame codecs step through that many records and hand each frame's
// pairs to the single-pair codecs. The write functions pass the same encoders to writeEncoded,
// which queues the bytes piece by piece. The compact functions turn amplitudes and deviations into
// wrapping codes with a gain and scale passed in by the caller. Nothing is remembered between
// calls.
bool formatFromName(const std::string &name, FormatCode *format)
{
    const struct { const char *name; FormatCode code; } names[] = {
        {kFormatFull, FormatCode::Full},
        {kFormatCompressed, FormatCode::Compressed},
        {kFormatSimple, FormatCode::Simple},
        {kFormatCompact, FormatCode::Compact},
    };
    for (const auto &n : names) {
        if (name == n.name) {
            *format = n.code;
            return true;
        }
    }
    // *format is left untouched here, so a caller must test the result before using it.
    return false;
}

const char *formatName(FormatCode format)
{
    switch (format) {
    case FormatCode::Full: return kFormatFull;
    case FormatCode::Compressed: return kFormatCompressed;
    case FormatCode::Simple: return kFormatSimple;
    case FormatCode::Compact: return kFormatCompact;
    }
    return "";
}

HarmonicPair decodeHarmonicPair(const unsigned char *bytes)
{
    HarmonicPair pair;
    pair.amplitude = loadBigFloat(bytes);
    pair.deviation = loadBigFloat(bytes + 4);
    return pair;
}

void encodeHarmonicPair(unsigned char *bytes, HarmonicPair pair)
{
    storeBigFloat(bytes, pair.amplitude);
    storeBigFloat(bytes + 4, pair.deviation);
}

CompactPair decodeCompactPair(const unsigned char *bytes)
{
    CompactPair pair;
    // Conversion to uint16_t works modulo 65536, so a loaded value of -1 becomes code 65535.
    pair.amplitudeCode = uint16_t(loadBigInt16(bytes));
    pair.deviationCode = uint16_t(loadBigInt16(bytes + 2));
    return pair;
}

void encodeCompactPair(unsigned char *bytes, CompactPair pair)
{
    // Codes above 32767 pass through short as negative numbers with the same 16 bits;
    // decodeCompactPair turns them back.
    storeBigInt16(bytes, short(pair.amplitudeCode));
    storeBigInt16(bytes + 2, short(pair.deviationCode));
}

bool harmonicLayout(FormatCode format, int32_t fftLength, int32_t harmonicCount, HarmonicLayout *layout)
{
    if (harmonicCount < 0) return false;
    // Built in a local so that *layout keeps its old contents when the counts are refused.
    HarmonicLayout l;
    l.format = format;
    const size_t h = size_t(harmonicCount);
    switch (format) {
    case FormatCode::Full:
        if (fftLength < 0) return false;
        l.phaseCount = size_t(fftLength) / 2;
        l.pairCount = size_t(fftLength) / 2;
        // Harmonic h is bin 2h; a block without room for the last harmonic's bin (or for bin 0)
        // is damaged.
        if (l.pairCount == 0) return false;
        // With N = 16 there are 8 pairs: harmonic 3 needs pair 6 and fits, harmonic 4 needs pair 8
        // and is refused.
        if (harmonicCount > 0 && fullPairOfHarmonic(harmonicCount) >= l.pairCount) return false;
        l.phaseBytes = l.phaseCount * kPhaseBytes;
        l.frameBytes = l.pairCount * kHarmonicPairBytes;
        break;
    case FormatCode::Simple:
    case FormatCode::Compressed:
        l.phaseCount = h;
        // A file without harmonics still stores one summary pair per frame. This also keeps
        // frameBytes above 0, which the loader relies on when it divides by it.
        l.pairCount = h == 0 ? 1 : h;
        l.phaseBytes = l.phaseCount * kPhaseBytes;
        l.frameBytes = l.pairCount * kHarmonicPairBytes;
        break;
    case FormatCode::Compact:
        l.phaseCount = h;
        l.pairCount = h == 0 ? 1 : h;
        // Phases stay 4-byte floats even here; only the frames shrink. Ten harmonics take 40 phase
        // bytes and 40 frame bytes, against 80 in "simple".
        l.phaseBytes = l.phaseCount * kPhaseBytes;
        l.frameBytes = l.pairCount * kCompactPairBytes;
        break;
    }
    *layout = l;
    return true;
}

void decodeInitialPhaseBlock(const unsigned char *bytes, size_t count, float *phases)
{
    for (size_t k = 0; k < count; ++k) phases[k] = loadBigFloat(bytes + k * kPhaseBytes);
}

void encodeInitialPhaseBlock(unsigned char *bytes, const float *phases, size_t count)
{
    for (size_t k = 0; k < count; ++k) storeBigFloat(bytes + k * kPhaseBytes, phases[k]);
}

void decodeHarmonicFrame(const unsigned char *bytes, size_t count, HarmonicPair *pairs)
{
    for (size_t k = 0; k < count; ++k) pairs[k] = decodeHarmonicPair(bytes + k * kHarmonicPairBytes);
}

void encodeHarmonicFrame(unsigned char *bytes, const HarmonicPair *pairs, size_t count)
{
    for (size_t k = 0; k < count; ++k) encodeHarmonicPair(bytes + k * kHarmonicPairBytes, pairs[k]);
}

void decodeCompactFrame(const unsigned char *bytes, size_t count, CompactPair *pairs)
{
    for (size_t k = 0; k < count; ++k) pairs[k] = decodeCompactPair(bytes + k * kCompactPairBytes);
}

void encodeCompactFrame(unsigned char *bytes, const CompactPair *pairs, size_t count)
{
    for (size_t k = 0; k < count; ++k) encodeCompactPair(bytes + k * kCompactPairBytes, pairs[k]);
}

// Encodes in pieces of this many values, so a writer never needs a buffer the size of a frame.
static constexpr size_t kEncodeChunk = 256;

// Encodes and queues count values in chunks with the record type's encoder.
template <typename Value, size_t kValueBytes>
static bool writeEncoded(BufferedWriter &writer, const Value *values, size_t count,
                         void (*encode)(unsigned char *, const Value *, size_t))
{
    unsigned char bytes[kEncodeChunk * kValueBytes];
    for (size_t done = 0; done < count;) {
        // 600 values go out as pieces of 256, 256 and 88.
        const size_t n = count - done < kEncodeChunk ? count - done : kEncodeChunk;
        encode(bytes, values + done, n);
        // Pieces queued before a failure are not taken back, so false can follow a partly written
        // block.
        if (!writerWrite(writer, bytes, n * kValueBytes)) return false;
        done += n;
    }
    // For a count of 0 the loop is skipped, and this still reports a failure the writer already
    // had.
    return !writer.failed;
}

bool writeInitialPhaseBlock(BufferedWriter &writer, const float *phases, size_t count)
{
    return writeEncoded<float, kPhaseBytes>(writer, phases, count, encodeInitialPhaseBlock);
}

bool writeHarmonicFrame(BufferedWriter &writer, const HarmonicPair *pairs, size_t count)
{
    return writeEncoded<HarmonicPair, kHarmonicPairBytes>(writer, pairs, count, encodeHarmonicFrame);
}

bool writeCompactFrame(BufferedWriter &writer, const CompactPair *pairs, size_t count)
{
    return writeEncoded<CompactPair, kCompactPairBytes>(writer, pairs, count, encodeCompactFrame);
}

uint16_t lowSixteenBits(double value)
{
    // Beyond ±2^63 (or NaN) the conversion to an integer is undefined; such codes carry no meaning.
    if (!(std::fabs(value) < 9.2e18)) return 0;
    const int64_t whole = int64_t(value);  // truncates toward zero
    // Going through uint64_t makes negative values wrap: -1.7 truncates to -1 and gives 65535,
    // while 65536 gives 0.
    return uint16_t(uint64_t(whole) & 0xFFFFu);
}

float compactAmplitudeGain(float maxAmplitude)
{
    // A silent sound gets gain 0, so its amplitudes code as 0 without a division by zero.
    return maxAmplitude == 0.0f ? 0.0f : 32767.0f / maxAmplitude;
}

float compactDeviationScale(float fundamental)
{
    // The 8 is the reciprocal of the 0.125 step that compactDeviationStep uses when there is no
    // fundamental.
    return fundamental == 0.0f ? 8.0f : 32767.0f / fundamental;
}

CompactPair encodeCompactHarmonic(float amplitude, float deviation, int harmonic, float gain, float deviationScale)
{
    CompactPair pair;
    pair.amplitudeCode = lowSixteenBits(amplitude * gain);
    // The harmonic must not be 0. With f0 = 100 the scale is 327.67, so 10 Hz on harmonic 2 gives
    // 1638.35 + 32767, stored as 34405; decoding gives 1637 × 2 × 100 / 32768, about 9.99 Hz.
    pair.deviationCode = lowSixteenBits(deviation * deviationScale / float(harmonic) + 32767.0f);
    return pair;
}

CompactPair encodeCompactSummary(float rmsAmplitude, float relativeDeviation, float gain, float deviationScale)
{
    CompactPair pair;
    pair.amplitudeCode = lowSixteenBits(rmsAmplitude * gain);
    pair.deviationCode = lowSixteenBits(relativeDeviation * deviationScale);
    return pair;
}

float compactDeviationStep(float fundamental)
{
    // A negative or NaN fundamental fails the comparison and also takes 0.125.
    return fundamental > 0.0f ? fundamental / 32768.0f : 0.125f;
}

int truncateToInt(double value)
{
    // NaN must be caught before the cast, because it fails both range tests below and would reach
    // it.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return int(value);
}

}  // namespace veska
