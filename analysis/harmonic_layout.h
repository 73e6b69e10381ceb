// SPDX-License-Identifier: GPL-3.0-or-later
// The four data layouts of a harmonic analysis file (".an") after its header: record sizes, the
// codecs of each record type, and the "compact" code conversions. Writers and readers both use this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/header.h"
#include "fileio/buffered_writer.h"

namespace veska {

enum class FormatCode { Full, Compressed, Simple, Compact };

constexpr const char *kFormatFull = "full";
constexpr const char *kFormatCompressed = "compressed";
constexpr const char *kFormatSimple = "simple";
constexpr const char *kFormatCompact = "compact";

// Matches analysis_format exactly (case and trailing blanks count). False when it names none of four.
bool formatFromName(const std::string &name, FormatCode *format);
const char *formatName(FormatCode format);

// "full" and "compressed" store FFT magnitudes; the sinusoid's amplitude is stored / (0.27 × N).
constexpr float kFftMagnitudeFactor = 0.27f;

// One (amplitude, deviation) pair of floats, as stored. Disk: amplitude (4), deviation (4),
// big-endian IEEE single, 8 bytes.
struct HarmonicPair {
    float amplitude = 0;
    float deviation = 0;  // Hz
};
constexpr size_t kHarmonicPairBytes = 8;

// One pair of 16-bit codes of a "compact" frame. Disk: amplitude code (2), deviation code (2),
// big-endian unsigned, 4 bytes.
struct CompactPair {
    uint16_t amplitudeCode = 0;
    uint16_t deviationCode = 0;
};
constexpr size_t kCompactPairBytes = 4;

constexpr size_t kPhaseBytes = 4;  // one big-endian float per initial phase

HarmonicPair decodeHarmonicPair(const unsigned char *bytes);
void encodeHarmonicPair(unsigned char *bytes, HarmonicPair pair);
CompactPair decodeCompactPair(const unsigned char *bytes);
void encodeCompactPair(unsigned char *bytes, CompactPair pair);

// The sizes a header's counts give the two record types of a layout.
struct HarmonicLayout {
    FormatCode format = FormatCode::Simple;
    size_t phaseCount = 0;   // floats in the InitialPhaseBlock ("full": N/2 bins; else H; 0 when H = 0)
    size_t pairCount = 0;    // pairs in each HarmonicFrame ("full": N/2; else H, or 1 when H = 0)
    size_t phaseBytes = 0;   // bytes of the InitialPhaseBlock
    size_t frameBytes = 0;   // bytes of each HarmonicFrame
};

// Sizes for a layout with fftLength N and harmonicCount H. False when the counts are impossible for
// it (negative, a "full" FFT length below 2, or a "full" block without the pair of harmonic H at
// bin 2H).
bool harmonicLayout(FormatCode format, int32_t fftLength, int32_t harmonicCount, HarmonicLayout *layout);

// The InitialPhaseBlock: count big-endian floats.
void decodeInitialPhaseBlock(const unsigned char *bytes, size_t count, float *phases);
void encodeInitialPhaseBlock(unsigned char *bytes, const float *phases, size_t count);

// A HarmonicFrame of the float layouts ("full", "simple", "compressed"): count pairs back to back.
void decodeHarmonicFrame(const unsigned char *bytes, size_t count, HarmonicPair *pairs);
void encodeHarmonicFrame(unsigned char *bytes, const HarmonicPair *pairs, size_t count);

// A HarmonicFrame of "compact": count CompactPairs back to back.
void decodeCompactFrame(const unsigned char *bytes, size_t count, CompactPair *pairs);
void encodeCompactFrame(unsigned char *bytes, const CompactPair *pairs, size_t count);

// Writers' forms: the same bytes queued on a buffered writer. False when the writer failed.
bool writeInitialPhaseBlock(BufferedWriter &writer, const float *phases, size_t count);
bool writeHarmonicFrame(BufferedWriter &writer, const HarmonicPair *pairs, size_t count);
bool writeCompactFrame(BufferedWriter &writer, const CompactPair *pairs, size_t count);

// Where in a "full" frame harmonic h lies: pair 2h (floats 4h and 4h + 1).
inline size_t fullPairOfHarmonic(int harmonic) { return 2 * size_t(harmonic); }

// "compact" coding. The encoder's offset and scales use 32767, the decoder's 32768: a stored
// deviation of 0 therefore reads back as -h × step, and files rely on this pairing.
//
// Encoding: amplitude gain g = 32767 / maxamp (peak stores 1 / g); deviation scale s = 32767 / f0,
// or 8 when f0 is 0; A = amp × g, D = dev × s / h + 32767, both truncated toward zero, low 16 bits.
float compactAmplitudeGain(float maxAmplitude);  // 32767 / maxamp; 0 when maxamp is 0
float compactDeviationScale(float fundamental);
CompactPair encodeCompactHarmonic(float amplitude, float deviation, int harmonic, float gain, float deviationScale);
// The H = 0 pair: rms amplitude coded as A above, weighted relative deviation as r × s (no offset).
CompactPair encodeCompactSummary(float rmsAmplitude, float relativeDeviation, float gain, float deviationScale);

// Decoding: amp = A × peak; dev = (D − 32768) × h × t, t = f0 / 32768 when f0 > 0, else 0.125.
float compactDeviationStep(float fundamental);
inline float decodeCompactAmplitude(uint16_t code, float peak) { return float(code) * peak; }
inline float decodeCompactDeviation(uint16_t code, int harmonic, float step)
{
    return float(int(code) - 32768) * float(harmonic) * step;
}

// Truncates toward zero and keeps the low 16 bits (values outside 0..65535 wrap, they are not
// clamped); NaN and values beyond the 64-bit range code as 0.
uint16_t lowSixteenBits(double value);

// Truncates toward zero for printing as an integer; values beyond the int range saturate and NaN
// prints as 0, where a plain conversion would be undefined.
int truncateToInt(double value);

}  // namespace veska
