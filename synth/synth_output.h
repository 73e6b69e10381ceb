// SPDX-License-Identifier: GPL-3.0-or-later
// The sound output of the additive synthesis programs: the kind by the output's name, the clipping
// and scaling of each value, and the closing report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sound/sound_output.h"

namespace veska {

// What a synthesis says when it would pass the size an output can hold, before its first sample.
constexpr const char *kSynthesisTooLong = "Error: a synthesis of %.6g seconds is more than the output file can hold\n";

// The follow-up of the .au notice differs by the program's age.
constexpr const char *kAuWillBeSnd = "\nThis program does not support the .au extension.\nExtension .snd will be used instead\n";
constexpr const char *kAuIsSnd = "\nThis program does not support the .au extension.\nExtension .snd is used instead\n";

struct SoundOutput {
    SoundFile sound;
    SoundFileKind kind = SoundFileKind::None;  // AU output is handled as SND
    SampleEncoding encoding = SampleEncoding::INT16;
    bool swap = false;
    int32_t outOfRangeCount = 0;
};

// "Sorry, only .fp, .sh, snd, wav, and .au extensions are supported\n" on stdout, status 1.
[[noreturn]] void unsupportedOutputType();

enum class OutputOpening {
    Opened,
    NotCreated,       // errno tells why; the caller names itself in the message
    HeaderRefused,    // output.sound.failure holds the header's failure
    UnsupportedName,  // a kind not in the table: unsupportedOutputType's message
};

// Creates the file, its kind by the table ".fp" ".sh" "snd" "wav" ".au", and writes the header; an
// ".au" name is written as Sun/NeXT after auNotice is printed. A name that cannot be created is
// reported before an unsupported kind. Whatever fails leaves no file.
OutputOpening openSoundOutput(SoundOutput &output, const char *name, float sampleRate, bool floatOutput, bool swap,
                              const char *auNotice);

// What a synthesis says when its output cannot be written.
constexpr const char *kOutputWriteError = "Error writing to outfile\n";

// 16-bit: clipped to +-32767 (counted) and truncated. Float WAVE: scaled by 2^-15, counted beyond
// magnitude 1, never clipped. Float raw and Sun/NeXT: as it is. False when the write failed.
bool writeSamples(SoundOutput &output, const float *values, size_t count);

// Patches the header, reports the out-of-range count and publishes the file. False when the output
// could not be written out (the count is then not reported), its header not patched
// (output.sound.failure) or the file not published; no file is left then.
bool finishSoundOutput(SoundOutput &output);

}  // namespace veska
