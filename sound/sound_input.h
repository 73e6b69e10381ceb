// Reading sound files: kind by name, Sun/NeXT and RIFF WAVE headers, sample conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/buffered_reader.h"
#include "sound/sound_kind.h"

// harmex and trackex print different texts for the same situations and scale float input
// differently; the variant says whose rules apply.
enum class InputVariant { Harmex, Trackex };

// ---- Header readers ------------------------------------------------------------------------

// What went wrong while reading a header. The program-facing readers turn it into the one message
// and exit; the parsers only report it, so that they can be tested and fuzzed in one process.
enum class HeaderFailure {
    None,
    // Sun/NeXT
    SndReadError,           // sysErrorExit "readSndHdr"
    SndShortHeader,         // "Unable to read entire .snd header . . . aborting.\n"
    SndBadMagic,            // "Incorrect magic number in .snd header . . . aborting.\n"
    SndBadChannels,         // "Incorrect channel count in .snd header . . . aborting.\n"
    SndUnsupportedEncoding, // ".snd file: Unsupported sample data type value %d\n" (value)
    SndLengthUnknown,       // sysErrorExit "readSndHdr"
    SndSeekData,            // sysErrorExit "readSndHdr() could not find data"
    // RIFF WAVE
    WavRead,                // sysErrorExit "readWavHdr"
    WavNotRiff,             // errorExit "Input file is not a RIFF WAVE file."
    WavNotWave,             // errorExit "Input file is not a WAVE file."
    WavNoFormatChunk,       // sysErrorExit "No format chunk found in WAVE file"
    WavFormatChunkSeek,     // sysErrorExit "Seek error on WAVE file while searching for format chunk"
    WavFormatTagRefused,    // errorExit with the text of the tag (value = the tag)
    WavFormatChunkRead,     // sysErrorExit "Reading 'fmt' chunk of WAVE file"
    WavExtensionRead,       // sysErrorExit "Error reading WAVE format chunk"
    WavExtensionNotZero,    // sysErrorExit "Unexpected format data in WAVE format chunk"
    WavExtendedFormat,      // sysErrorExit "Unsupported extended WAVE format (compressed?)"
    WavNoDataChunk,         // sysErrorExit "No data chunk found in WAVE file"
    WavDataChunkSeek,       // sysErrorExit "Searching for data chunk in WAVE file"
};

// errno for the system's text after the message. A read that met the end of the file reports
// ENODATA; a refusal that is not the system's doing but is reported like one reports EINVAL.
struct HeaderResult {
    HeaderFailure failure = HeaderFailure::None;
    int savedErrno = 0;
    int value = 0;  // the refused encoding code or format tag
};

struct SndHeader {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t encoding = 0;   // 3 or 6
    int64_t count = 0;      // sample frames: (file length - data offset) / (channels x width)
    uint32_t dataOffset = 0;
};

struct WavHeader {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    int32_t formatTag = 0;
    int64_t count = 0;      // single samples of all channels: data size / (bits / 8); 0 below 8 bits
    uint32_t dataBytes = 0; // size of the "data" chunk as stated
};

// Parse from the descriptor's current position (the start of the file); on success the descriptor
// is left at the first sample.
HeaderResult parseSndHeader(int fd, SndHeader &header);
HeaderResult parseWavHeader(int fd, WavHeader &header);

// The text of a refused WAVE format tag ("Sorry, this WAV file is in ... format.").
const char *wavFormatTagText(int formatTag);

// The message and exit for a failure of the parsers above (stderr, status 1).
[[noreturn]] void headerFailureExit(const HeaderResult &result);

// The readers programs call: every failure prints its message and exits with status 1.
SndHeader readSndHdr(int fd);
WavHeader readWavHdr(int fd);

// ---- Opening sequence of harmex and trackex -------------------------------------------------

struct SoundInput {
    int fd = -1;
    SoundFileKind kind = SoundFileKind::None;
    SampleEncoding encoding = SampleEncoding::INT16;
    bool swap = false;         // reverse the bytes of every stored value
    int32_t sampleRate = 0;    // from the header; 0 for raw files (the program supplies one)
    int32_t channels = 1;
    int64_t count = 0;         // Sun/NeXT: frames; WAVE: samples; raw: file length / sample width
    InputVariant variant = InputVariant::Harmex;
    BufferedReader reader;     // positioned at the first sample; every sample is read through it
};

// What the opening sequence found wrong, for openSoundInput to turn into its message and exit.
enum class SoundOpenFailure {
    None,
    Header,       // header says how (the header readers' messages)
    SndEncoding,  // "Unsupported sample type in '.snd' ..."
    WavBits,      // "... WAVE file samples in %d-bit format." (value = the bits)
    NotMonaural,
    RawSeek,      // sysErrorExit "openSoundInput" (header.savedErrno)
};

struct SoundOpenResult {
    SoundOpenFailure failure = SoundOpenFailure::None;
    HeaderResult header;
    int value = 0;
};

// The opening sequence once the kind is known, without printing or exiting: the header, the
// encoding and byte order, the one channel, and the reader at the first sample. For openSoundInput
// and for fuzzing.
SoundOpenResult prepareSoundInput(int fd, SoundFileKind kind, InputVariant variant, bool swapRequested,
                                  SoundInput &input);

// Prints "input file type is %s\n" (trackex: with a leading blank) and flushes; on no match harmex's
// variant prints "Input sound file format not supported.\n" first. Returns None on no match.
SoundFileKind inputFileType(const char *name, InputVariant variant);

// The opening sequence on a descriptor already opened read-only: kind, header, encoding, swap and
// the monaural check, with the variant's messages. swapRequested ("-x") applies to raw files only.
// Every refusal prints its message and exits with status 1.
SoundInput openSoundInput(int fd, const char *name, InputVariant variant, bool swapRequested);

// ---- Samples --------------------------------------------------------------------------------

// Whether a float sample is multiplied by 32767: harmex scales every float input, trackex WAVE only.
bool scalesFloatInput(InputVariant variant, SoundFileKind kind);

// One stored sample (2 or 4 bytes as on disk) as a float.
float convertSample(const unsigned char *stored, SampleEncoding encoding, bool swap, bool scaleFloat);

enum class SampleRead { Whole, Partial, End };

// Reads one sample through the input's reader. Whole: *value holds it. Partial: the file ended inside
// the sample (*value untouched); the next call returns End. End: no byte was left, or a read error.
SampleRead readConvertedSample(SoundInput &input, float *value);

// trackex's block reader: up to count samples into dest, converted with the input's rules (floats
// scaled only for WAVE under trackex's variant). Elements of dest past the samples read are left as
// they were. A read error prints "input file read error!\n" on stdout and exits with status 1.
// Returns the number of whole samples read.
size_t readSamples(SoundInput &input, float *dest, size_t count);
