// SPDX-License-Identifier: GPL-3.0-or-later
// Writing one sound file: created under a temporary name, its header's sizes patched after the
// data, published whole under its name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/buffered_writer.h"
#include "fileio/output_file.h"
#include "sound/sound_header.h"
#include "sound/sound_kind.h"

namespace veska {

// Every program that writes sound goes through these: create, header with sizes 0, samples through
// the writer, then sizes patched and the file published under its name (fileio/output_file.h).
struct SoundFile {
    OutputFile file;
    SoundFileKind header = SoundFileKind::None;  // WAV or SND: a header patched at the end; else raw
    BufferedWriter writer;
    // Why the last createSoundFile or finishSoundFile that returned false failed, when it was the
    // header's doing: None there means the system refused and errno tells why. Kept with the file,
    // as each program words a refused file in its own way but a header's failure in the one way.
    HeaderResult failure;
};

// Creates the output and, for WAV and SND (and AU, written as SND), queues the header: bits 16 or
// 32 (SND encoding 3 or 6). Returns false with errno set when the file cannot be created, and false
// with sound.failure set, no file left, for a WAVE format writeWavhdr would refuse. A failure to
// write the header shows at finishSoundFile like any other write.
bool createSoundFile(SoundFile &sound, const char *path, SoundFileKind kind, int32_t sampleRate,
                     int32_t channels, int32_t bits, OutputMode mode = OutputMode::Replace);

// Writes out what is queued, patches the header's sizes and publishes the file. Returns false with
// errno set when a write, the close or the rename failed, and false with sound.failure set when the
// header could not be patched; the earlier file of that name is left as it was then.
bool finishSoundFile(SoundFile &sound);

// The header's message and status 1 when sound.failure holds one (after a false from
// createSoundFile or finishSoundFile); else nothing, errno kept for the caller's own words.
void soundFailureOrExit(const SoundFile &sound);

// Drops an unfinished file; whatever had that name before stays.
void abandonSoundFile(SoundFile &sound);

// A 16-bit sample in the file's byte order (swap: reverse the bytes), through the buffered writer.
// Returns false when the writer failed.
bool writeInt16Sample(BufferedWriter &writer, int16_t value, bool swap);

// The most samples one output can take: WAVE and Sun/NeXT count their data in 32 bits, and a raw
// file is held to the same size, so that a mistaken duration cannot fill the disk.
uint64_t outputSampleRoom(SampleEncoding encoding);

}  // namespace veska
