// The opening sequence of the analysis programs, failure messages of the header readers, and the
// conversion of stored samples into floats.
#include "sound/sound_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "analysis/byte_order.h"
#include "fileio/descriptor.h"
#include "sound/errors.h"

void headerFailureExit(const HeaderResult &result)
{
    errno = result.savedErrno;
    switch (result.failure) {
    case HeaderFailure::None: break;
    case HeaderFailure::SndReadError: sysErrorExit("readSndHdr");
    case HeaderFailure::SndShortHeader: errorExit("Unable to read entire .snd header . . . aborting.");
    case HeaderFailure::SndBadMagic: errorExit("Incorrect magic number in .snd header . . . aborting.");
    case HeaderFailure::SndBadChannels: errorExit("Incorrect channel count in .snd header . . . aborting.");
    case HeaderFailure::SndUnsupportedEncoding:
        errorExitf(".snd file: Unsupported sample data type value %d", result.value);
    case HeaderFailure::SndLengthUnknown: sysErrorExit("readSndHdr");
    case HeaderFailure::SndSeekData: sysErrorExit("readSndHdr() could not find data");
    case HeaderFailure::WavRead: sysErrorExit("readWavHdr");
    case HeaderFailure::WavNotRiff: errorExit("Input file is not a RIFF WAVE file.");
    case HeaderFailure::WavNotWave: errorExit("Input file is not a WAVE file.");
    case HeaderFailure::WavNoFormatChunk: sysErrorExit("No format chunk found in WAVE file");
    case HeaderFailure::WavFormatChunkSeek:
        sysErrorExit("Seek error on WAVE file while searching for format chunk");
    case HeaderFailure::WavFormatTagRefused: errorExit(wavFormatTagText(result.value));
    case HeaderFailure::WavFormatChunkRead: sysErrorExit("Reading 'fmt' chunk of WAVE file");
    case HeaderFailure::WavExtensionRead: sysErrorExit("Error reading WAVE format chunk");
    case HeaderFailure::WavExtensionNotZero: sysErrorExit("Unexpected format data in WAVE format chunk");
    case HeaderFailure::WavExtendedFormat: sysErrorExit("Unsupported extended WAVE format (compressed?)");
    case HeaderFailure::WavNoDataChunk: sysErrorExit("No data chunk found in WAVE file");
    case HeaderFailure::WavDataChunkSeek: sysErrorExit("Searching for data chunk in WAVE file");
    }
    errorExit("sound header: unknown failure");
}

SoundFileKind inputFileType(const char *name, InputVariant variant)
{
    const SoundFileKind kind = inputKindOfName(name);
    if (kind == SoundFileKind::None) {
        if (variant == InputVariant::Harmex) std::printf("Input sound file format not supported.\n");
        std::fflush(stdout);
        return kind;
    }
    std::printf(variant == InputVariant::Trackex ? " input file type is %s\n" : "input file type is %s\n",
                soundKindName(kind));
    std::fflush(stdout);
    return kind;
}

static void openSunInput(SoundInput &input)
{
    const SndHeader header = readSndHdr(input.fd);
    input.sampleRate = header.sampleRate;
    input.channels = header.channels;
    input.count = header.count;
    if (header.encoding == kSndEncodingInt16) input.encoding = SampleEncoding::INT16;
    else if (header.encoding == kSndEncodingFloat32) input.encoding = SampleEncoding::FLOAT32;
    else if (input.variant == InputVariant::Harmex) errorExit("Unsupported sample type in '.snd' or '.au' file.");
    else errorExit("Unsupported sample type in '.snd' file.");
    input.swap = hostIsLittleEndian;
}

static void openWaveInput(SoundInput &input)
{
    const WavHeader header = readWavHdr(input.fd);
    input.sampleRate = header.sampleRate;
    input.channels = header.channels;
    input.count = header.count;
    if (header.bitsPerSample == 16) input.encoding = SampleEncoding::INT16;
    else if (header.bitsPerSample == 32) input.encoding = SampleEncoding::FLOAT32;
    else if (input.variant == InputVariant::Harmex)
        errorExitf("WAVE file samples in %d-bit format.", header.bitsPerSample);
    else errorExitf("cannot read WAVE file samples in %d-bit format.", header.bitsPerSample);
    input.swap = !hostIsLittleEndian;
}

static void openRawInput(SoundInput &input, bool swapRequested)
{
    input.encoding = input.kind == SoundFileKind::FP ? SampleEncoding::FLOAT32 : SampleEncoding::INT16;
    input.swap = swapRequested;
    input.channels = 1;
    input.sampleRate = 0;
    const off_t length = fileLength(input.fd);
    input.count = length < 0 ? 0 : int64_t(uint64_t(length) / sampleBytes(input.encoding));
    if (::lseek(input.fd, 0, SEEK_SET) < 0) sysErrorExit("openSoundInput");
}

static void checkMonaural(const SoundInput &input)
{
    if (input.channels > 1) {
        if (input.variant == InputVariant::Harmex)
            failf("Input file is not monaural.\nSorry, only monaural files can be processed.\n");
        failf("input file is not monaural !! Can't process!.\n");
    }
    if (input.variant == InputVariant::Trackex) {
        std::printf("Input file is monaural (thank you!).\n");
        std::fflush(stdout);
    }
}

SoundInput openSoundInput(int fd, const char *name, InputVariant variant, bool swapRequested)
{
    SoundInput input;
    input.fd = fd;
    input.variant = variant;
    input.kind = inputFileType(name, variant);
    switch (input.kind) {
    case SoundFileKind::None:
        if (variant == InputVariant::Harmex) std::exit(1);  // inputFileType has said why
        failf("Cannot detect input sound file type. Abort job.\n");
    case SoundFileKind::FP:
    case SoundFileKind::SH: openRawInput(input, swapRequested); break;
    case SoundFileKind::SND:
    case SoundFileKind::AU: openSunInput(input); break;
    case SoundFileKind::WAV: openWaveInput(input); break;
    }
    checkMonaural(input);
    input.reader = makeReader(fd);
    return input;
}

bool scalesFloatInput(InputVariant variant, SoundFileKind kind)
{
    return variant == InputVariant::Harmex || kind == SoundFileKind::WAV;
}

float convertSample(const unsigned char *stored, SampleEncoding encoding, bool swap, bool scaleFloat)
{
    if (encoding == SampleEncoding::INT16) {
        int16_t v;
        std::memcpy(&v, stored, 2);
        if (swap) swapBytes2(&v);
        return float(v);
    }
    float v;
    std::memcpy(&v, stored, 4);
    if (swap) swapBytes4(&v);
    return scaleFloat ? v * 32767.0f : v;
}

SampleRead readConvertedSample(SoundInput &input, float *value)
{
    unsigned char stored[4];
    const size_t width = sampleBytes(input.encoding);
    const ssize_t got = readerRead(input.reader, stored, width);
    if (got <= 0) return SampleRead::End;
    if (size_t(got) < width) return SampleRead::Partial;
    *value = convertSample(stored, input.encoding, input.swap, scalesFloatInput(input.variant, input.kind));
    return SampleRead::Whole;
}

size_t readSamples(SoundInput &input, float *dest, size_t count)
{
    const size_t width = sampleBytes(input.encoding);
    const bool scale = scalesFloatInput(input.variant, input.kind);
    // Through a block of bytes, so that a partial value at the end never touches dest.
    unsigned char block[8192];
    const size_t perBlock = sizeof block / width;
    size_t done = 0;
    while (done < count) {
        const size_t want = std::min(perBlock, count - done);
        const ssize_t got = readerRead(input.reader, block, want * width);
        if (got < 0) failf("input file read error!\n");
        const size_t whole = size_t(got) / width;
        for (size_t i = 0; i < whole; ++i)
            dest[done + i] = convertSample(block + i * width, input.encoding, input.swap, scale);
        done += whole;
        if (whole < want) break;
    }
    return done;
}
