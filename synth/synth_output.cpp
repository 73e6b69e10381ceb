// SPDX-License-Identifier: GPL-3.0-or-later
// The synthesis programs' sound output: kind by name, clipping and scaling of each value, and the
// closing report.
#include "synth/synth_output.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/vector_clones.h"

#ifdef VESKA_X86_KERNELS
#include <emmintrin.h>
#endif

#include "base/byte_order.h"
#include "base/errors.h"

namespace veska {

void unsupportedOutputType()
{
    std::printf("Sorry, only ");
    for (SoundFileKind kind : {SoundFileKind::FP, SoundFileKind::SH, SoundFileKind::SND, SoundFileKind::WAV})
        std::printf("%s, ", soundKindName(kind));
    failf("and %s extensions are supported\n", soundKindName(SoundFileKind::AU));
}

// The header's whole-number rate. A rate from a damaged analysis file may be no number or beyond
// the field; it is written as 0 or the nearest end of the range instead of an undefined conversion.
static int32_t headerRate(float sampleRate)
{
    if (!(sampleRate == sampleRate)) return 0;
    if (sampleRate >= 2147483647.0f) return INT32_MAX;
    if (sampleRate <= -2147483648.0f) return INT32_MIN;
    return int32_t(sampleRate);
}

OutputOpening openSoundOutput(SoundOutput &output, const char *name, float sampleRate, bool floatOutput, bool swap,
                              const char *auNotice)
{
    output = SoundOutput{};
    const SoundFileKind named = outputKindOfName(name);
    output.kind = named == SoundFileKind::AU ? SoundFileKind::SND : named;
    const bool floatSamples = output.kind == SoundFileKind::FP || (floatOutput && output.kind != SoundFileKind::SH);
    if (!createSoundFile(output.sound, name, output.kind, headerRate(sampleRate), 1, floatSamples ? 32 : 16))
        return output.sound.failure.failure == HeaderFailure::None ? OutputOpening::NotCreated
                                                                   : OutputOpening::HeaderRefused;
    if (output.kind == SoundFileKind::None) {
        abandonSoundFile(output.sound);
        return OutputOpening::UnsupportedName;
    }
    if (named == SoundFileKind::AU) {
        std::fputs(auNotice, stdout);
        std::fflush(stdout);
    }
    output.encoding = floatSamples ? SampleEncoding::FLOAT32 : SampleEncoding::INT16;
    switch (output.kind) {
    case SoundFileKind::SND: output.swap = hostIsLittleEndian; break;
    case SoundFileKind::WAV: output.swap = !hostIsLittleEndian; break;
    default: output.swap = swap; break;
    }
    return OutputOpening::Opened;
}

// A value as a 16-bit sample: clipped to +-32767 and truncated, counted in outside when clipped. A
// damaged analysis can make NaN; it has no 16-bit value, so it is written as silence and counted
// with the clipped samples.
static inline int16_t clippedInt16(float v, int32_t &outside)
{
    outside += !(v >= -32767.0f && v <= 32767.0f);
    const float clipped = v > 32767.0f ? 32767.0f : (v < -32767.0f ? -32767.0f : v);
    return int16_t(v == v ? clipped : 0.0f);
}

bool writeSamples(SoundOutput &output, const float *values, size_t count)
{
    // A stretch at a time through one buffer, as plain loops over the stretch: the same bytes and
    // the same count as one value at a time.
    constexpr size_t kStretch = 1024;
    while (count > 0) {
        const size_t n = count < kStretch ? count : kStretch;
        bool written;
        if (output.encoding == SampleEncoding::INT16) {
            int16_t stored[kStretch];
            int32_t outside = 0;
            size_t i = 0;
#ifdef VESKA_X86_KERNELS
            // Eight at a time, the values of the loop below: clamped (NaN to 0 by its mask), truncated.
            const __m128 low = _mm_set1_ps(-32767.0f), high = _mm_set1_ps(32767.0f);
            for (; i + 8 <= n; i += 8) {
                __m128i halves[2];
                for (int h = 0; h < 2; ++h) {
                    const __m128 v = _mm_loadu_ps(values + i + 4 * h);
                    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(v, low), _mm_cmple_ps(v, high));
                    // Lanes outside, by the mask of those inside (no bit-count instruction in the baseline).
                    static constexpr int8_t kOutside[16] = {4, 3, 3, 2, 3, 2, 2, 1, 3, 2, 2, 1, 2, 1, 1, 0};
                    outside += kOutside[_mm_movemask_ps(inside)];
                    const __m128 clipped = _mm_and_ps(_mm_min_ps(_mm_max_ps(v, low), high), _mm_cmpord_ps(v, v));
                    halves[h] = _mm_cvttps_epi32(clipped);
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(stored + i), _mm_packs_epi32(halves[0], halves[1]));
            }
#endif
            for (; i < n; ++i) stored[i] = clippedInt16(values[i], outside);
            if (output.swap)
                for (size_t i = 0; i < n; ++i) swapBytes2(&stored[i]);
            output.outOfRangeCount += outside;
            written = writerWrite(output.sound.writer, stored, n * 2);
        } else {
            float stored[kStretch];
            int32_t outside = 0;
            if (output.kind == SoundFileKind::WAV) {
                for (size_t i = 0; i < n; ++i) {
                    stored[i] = values[i] * 0.000030517578125f;
                    outside += stored[i] > 1.0f || stored[i] < -1.0f;
                }
            } else {
                std::memcpy(stored, values, n * sizeof(float));
            }
            if (output.swap)
                for (size_t i = 0; i < n; ++i) swapBytes4(&stored[i]);
            output.outOfRangeCount += outside;
            written = writerWrite(output.sound.writer, stored, n * 4);
        }
        if (!written) return false;
        values += n;
        count -= n;
    }
    return true;
}

bool finishSoundOutput(SoundOutput &output)
{
    if (!writerFlush(output.sound.writer)) {
        abandonSoundFile(output.sound);
        return false;
    }
    if (output.outOfRangeCount != 0) {
        if (output.encoding == SampleEncoding::INT16)
            std::printf("Overflow! There were %d clipped samples\n", output.outOfRangeCount);
        else
            std::printf("Warning: there were %d overrange floating-point samples\n", output.outOfRangeCount);
    }
    std::fflush(stdout);
    return finishSoundFile(output.sound);
}

}  // namespace veska
