// Writing sound files: Sun/NeXT and RIFF WAVE headers with sizes patched after the data, and the
// output conventions of the additive synthesis programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fileio/buffered_writer.h"
#include "sound/sound_kind.h"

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

// After the last sample: patch the sizes from the file length. Flush any buffered writer first.
void fixSndHdr(int fd);
void fixWavHdr(int fd);

// A 16-bit sample in the file's byte order (swap: reverse the bytes), through the buffered writer.
// Returns false when the writer failed.
bool writeInt16Sample(BufferedWriter &writer, int16_t value, bool swap);
bool writeFloat32Sample(BufferedWriter &writer, float value, bool swap);

// ---- Output conventions of harmosc, harmosc1, harmosc2, harmosc3 -----------------------------

enum class SynthProgram { Harmosc, Harmosc1, Harmosc2, Harmosc3 };

struct SoundOutput {
    int fd = -1;
    SoundFileKind kind = SoundFileKind::None;  // AU output is handled as SND
    SampleEncoding encoding = SampleEncoding::INT16;
    bool swap = false;
    int32_t outOfRangeCount = 0;
    BufferedWriter writer;
};

// The kind of an output name by the table ".fp" ".sh" "snd" "wav" ".au" (None: unsupported).
SoundFileKind outputFileType(const char *name);

// "Sorry, only .fp, .sh, snd, wav, and .au extensions are supported\n" on stdout, status 1.
[[noreturn]] void unsupportedOutputType();

// Creates the file (overwriting), chooses the kind, prints the .au notices and writes the header.
// A file that cannot be created prints "<program> output file %s cannot be created\n" and exits 0.
SoundOutput openSoundOutput(const char *name, float sampleRate, bool floatOutput, bool swap,
                            SynthProgram program);

// 16-bit: clipped to +-32767 (counted) and truncated. Float WAVE: scaled by 2^-15, counted beyond
// magnitude 1, never clipped. Float raw and Sun/NeXT: as it is. A failed write prints "Error writing
// to outfile\n" on stdout and exits 1.
void writeSample(SoundOutput &output, float value);
// The same for count values in a row.
void writeSamples(SoundOutput &output, const float *values, size_t count);

// Patches the header, reports the out-of-range count, closes the file.
void finishSoundOutput(SoundOutput &output);
