// SPDX-License-Identifier: GPL-3.0-or-later
// Kinds of sound file, chosen by the end of a file name, and the encodings of their samples.
#pragma once

#include <cstddef>

namespace veska {

enum class SoundFileKind : int { None = -1, FP = 0, SH, SND, AU, WAV };

enum class SampleEncoding : int { FLOAT32 = 0, INT16 = 1 };

// Bytes of one stored sample.
constexpr size_t sampleBytes(SampleEncoding encoding) { return encoding == SampleEncoding::FLOAT32 ? 4 : 2; }

// Sun/NeXT encoding codes.
constexpr int kSndEncodingInt16 = 3;
constexpr int kSndEncodingFloat32 = 6;

// The kind whose table string equals the last three characters of name, ignoring case (None when
// nothing matches or the name is shorter than three characters). The input table is
// ".fp" ".sh" "snd" ".au" "wav"; the output table ".fp" ".sh" "snd" "wav" ".au".
SoundFileKind inputKindOfName(const char *name);
SoundFileKind outputKindOfName(const char *name);

// The printed name of a kind: its table string (".fp", ".sh", "snd", ".au", "wav").
const char *soundKindName(SoundFileKind kind);

}  // namespace veska
