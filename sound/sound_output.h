// SPDX-License-Identifier: GPL-3.0-or-later
// Writing sound files: Sun/NeXT and RIFF WAVE headers with sizes patched after the data, and the
// output conventions of the additive synthesis programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fileio/buffered_writer.h"
#include "fileio/output_file.h"
#include "sound/sound_kind.h"

namespace veska {

// ---- Header routines (any program that writes sound) ----------------------------------------

constexpr size_t kSndHeaderBytes = 28;
constexpr size_t kWavHeaderBytes = 44;       // 8- and 16-bit samples
constexpr size_t kWavFloatHeaderBytes = 46;  // 32-bit samples: an 18-byte format chunk
constexpr int32_t kWavMinRate = 500;
constexpr int32_t kWavMaxRate = 50000;

// The bytes the writers put on disk (sizes as given). encodeSndHeader refuses an encoding other than
// 3 or 6 and encodeWavHeader bits other than 8, 16, 32 by returning an empty array / vector.
std::vector<unsigned char> encodeSndHeader(int32_t sampleRate, int32_t channels, uint32_t dataBytes,
                                           int32_t encoding);
std::vector<unsigned char> encodeWavHeader(int32_t sampleRate, int32_t channels, int32_t bitsPerSample,
                                           uint32_t riffBytes, uint32_t dataBytes);

// Write at the descriptor's current position. Failures print their message (stderr) and exit 1:
// an encoding other than 3 or 6; channels other than 1, 2, 4; a rate outside 500..50000 Hz; bits
// other than 8, 16, 32. writeWavhdr ignores count (sizes are written as 0).
void writeSndHdr(int fd, int32_t sampleRate, int32_t channels, int32_t count, int32_t encoding);
void writeWavhdr(int fd, int32_t sampleRate, int32_t channels, int32_t count, int32_t bitsPerSample);

// The checks of writeWavhdr alone, with its messages and exit.
void checkWavFormat(int32_t sampleRate, int32_t channels, int32_t bitsPerSample);

// After the last sample: patch the sizes from the file length. Flush any buffered writer first.
void fixSndHdr(int fd);
void fixWavHdr(int fd);

// A 16-bit sample in the file's byte order (swap: reverse the bytes), through the buffered writer.
// Returns false when the writer failed.
bool writeInt16Sample(BufferedWriter &writer, int16_t value, bool swap);
bool writeFloat32Sample(BufferedWriter &writer, float value, bool swap);

// ---- One sound file, published whole --------------------------------------------------------

// Every program that writes sound goes through these: create, header with sizes 0, samples through
// the writer, then sizes patched and the file published under its name (fileio/output_file.h).
struct SoundFile {
    OutputFile file;
    SoundFileKind header = SoundFileKind::None;  // WAV or SND: a header patched at the end; else raw
    BufferedWriter writer;
};

// Creates the output and, for WAV and SND (and AU, written as SND), queues the header: bits 16 or
// 32 (SND encoding 3 or 6). Returns false with errno set when the file cannot be created. A WAVE
// format writeWavhdr would refuse ends the process with its message; a failure to write the header
// shows at finishSoundFile like any other write.
bool createSoundFile(SoundFile &sound, const char *path, SoundFileKind kind, int32_t sampleRate,
                     int32_t channels, int32_t bits, OutputMode mode = OutputMode::Replace);

// Writes out what is queued, patches the header's sizes and publishes the file. Returns false with
// errno set when a write, the close or the rename failed; the earlier file of that name is left as
// it was then. Header patch failures end the process as the header routines do.
bool finishSoundFile(SoundFile &sound);

// Drops an unfinished file; whatever had that name before stays.
void abandonSoundFile(SoundFile &sound);

// The most samples one output can take: WAVE and Sun/NeXT count their data in 32 bits, and a raw
// file is held to the same size, so that a mistaken duration cannot fill the disk.
uint64_t outputSampleRoom(SampleEncoding encoding);
// What a synthesis says when it would pass that size, before its first sample.
constexpr const char *kSynthesisTooLong = "Error: a synthesis of %.6g seconds is more than the output file can hold\n";

// ---- Output conventions of the additive synthesis programs -----------------------------------

// The follow-up line of the .au notice: "Extension .snd will be used instead\n" or "... is used ...".
enum class AuNotice { WillBeUsed, IsUsed };

struct SoundOutput {
    SoundFile sound;
    SoundFileKind kind = SoundFileKind::None;  // AU output is handled as SND
    SampleEncoding encoding = SampleEncoding::INT16;
    bool swap = false;
    int32_t outOfRangeCount = 0;
};

// The kind of an output name by the table ".fp" ".sh" "snd" "wav" ".au" (None: unsupported).
SoundFileKind outputFileType(const char *name);

// "Sorry, only .fp, .sh, snd, wav, and .au extensions are supported\n" on stdout, status 1.
[[noreturn]] void unsupportedOutputType();

// Creates the file, chooses the kind, prints the .au notices and writes the header. Returns false
// with errno set when the file cannot be created (the caller names itself in the message). An
// unsupported name ends the run through unsupportedOutputType, leaving no file.
bool openSoundOutput(SoundOutput &output, const char *name, float sampleRate, bool floatOutput, bool swap,
                     AuNotice notice);

// 16-bit: clipped to +-32767 (counted) and truncated. Float WAVE: scaled by 2^-15, counted beyond
// magnitude 1, never clipped. Float raw and Sun/NeXT: as it is. A failed write prints "Error writing
// to outfile\n" on stdout and exits 1.
void writeSample(SoundOutput &output, float value);
// The same for count values in a row.
void writeSamples(SoundOutput &output, const float *values, size_t count);

// Patches the header, reports the out-of-range count and publishes the file. A failure to write
// prints "Error writing to outfile\n" and exits 1, leaving no file.
void finishSoundOutput(SoundOutput &output);

}  // namespace veska
