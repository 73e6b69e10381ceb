// SPDX-License-Identifier: GPL-3.0-or-later
// Reading sound files: the opening sequence once the kind is known, and the samples as floats.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "fileio/buffered_reader.h"
#include "sound/sound_header.h"
#include "sound/sound_kind.h"

namespace veska {

// What a program asks of its input: the programs that read sound differ in these only.
struct SoundInputRules {
    bool swapRaw = false;          // reverse the bytes of raw (.fp, .sh) samples; headed files know their order
    bool scaleEveryFloat = false;  // multiply float samples of every kind by 32767, not only WAVE's
    bool monauralOnly = true;      // refuse more than one channel
};

struct SoundInput {
    int fd = -1;
    SoundFileKind kind = SoundFileKind::None;
    SampleEncoding encoding = SampleEncoding::INT16;
    bool swap = false;         // reverse the bytes of every stored value
    bool scaleFloat = false;   // multiply float samples by 32767
    int32_t sampleRate = 0;    // from the header; 0 for raw files (the program supplies one)
    int32_t channels = 1;
    int64_t count = 0;         // Sun/NeXT: frames; WAVE: samples; raw: file length / sample width
    // Bytes of sound not yet read where the file says where its sound ends (a WAVE data chunk);
    // -1 where the sound runs to the end of the file.
    int64_t bytesLeft = -1;
    BufferedReader reader;     // positioned at the first sample; every sample is read through it
};

// What the opening sequence found wrong; each program says it in its own words.
enum class SoundOpenFailure {
    None,
    UnknownKind,  // SoundFileKind::None: no sound kind to open it as
    Header,       // the header readers' messages (headerFailureExit)
    WavBits,      // a WAVE width other than 16 or 32 bits (value = the bits)
    NotMonaural,  // more than one channel under monauralOnly (value = the channels)
};

struct SoundOpenResult {
    SoundOpenFailure failure = SoundOpenFailure::None;
    HeaderResult header;
    int value = 0;
};

// The opening sequence on a descriptor opened read-only, once the kind is known: the header, the
// encoding and byte order, the channel check, and the reader at the first sample. Prints nothing.
SoundOpenResult openSoundInput(int fd, SoundFileKind kind, const SoundInputRules &rules, SoundInput &input);

// ---- Samples --------------------------------------------------------------------------------

// One stored sample (2 or 4 bytes as on disk) as a float.
float convertSample(const unsigned char *stored, SampleEncoding encoding, bool swap, bool scaleFloat);
// convertSample on count samples stored one after another, the rules looked at once.
void convertSamples(const unsigned char *stored, size_t count, SampleEncoding encoding, bool swap, bool scaleFloat,
                    double *dest);

// Up to count bytes of sound: fewer only where the sound ends (the end of the file, or of the data
// it declares). -1 with errno set when the system reported an error before any byte came.
ssize_t readSoundBytes(SoundInput &input, void *dest, size_t count);

// Bytes of sound from the reader's position to where the sound ends; 0 when the file's length is
// unknown.
int64_t soundBytesRemaining(const SoundInput &input);

enum class SampleRead { Whole, Partial, End };

// Reads one sample. Whole: *value holds it. Partial: the sound ended inside the sample (*value
// untouched); the next call returns End. End: no byte was left, or a read error.
SampleRead readConvertedSample(SoundInput &input, float *value);

// Up to count samples into dest, converted with the input's rules; elements of dest past the
// samples read are left as they were. Returns the number of whole samples read, or -1 with errno set
// on a read error.
ssize_t readSamples(SoundInput &input, float *dest, size_t count);

}  // namespace veska
