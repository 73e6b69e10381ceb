// The opening sequence of the analysis programs, failure messages of the header readers, and the
// conversion of stored samples into floats.
#include "sound/sound_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/byte_order.h"
#include "fileio/descriptor.h"
#include "base/errors.h"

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

static SoundOpenResult openFailure(SoundOpenFailure failure, int value = 0)
{
    SoundOpenResult result;
    result.failure = failure;
    result.value = value;
    return result;
}

static SoundOpenResult openSunInput(SoundInput &input)
{
    SndHeader header;
    SoundOpenResult result;
    result.header = parseSndHeader(input.fd, header);
    if (result.header.failure != HeaderFailure::None) {
        result.failure = SoundOpenFailure::Header;
        return result;
    }
    input.sampleRate = header.sampleRate;
    input.channels = header.channels;
    input.count = header.count;
    if (header.encoding == kSndEncodingInt16) input.encoding = SampleEncoding::INT16;
    else if (header.encoding == kSndEncodingFloat32) input.encoding = SampleEncoding::FLOAT32;
    else return openFailure(SoundOpenFailure::SndEncoding, header.encoding);
    input.swap = hostIsLittleEndian;
    return result;
}

static SoundOpenResult openWaveInput(SoundInput &input)
{
    WavHeader header;
    SoundOpenResult result;
    result.header = parseWavHeader(input.fd, header);
    if (result.header.failure != HeaderFailure::None) {
        result.failure = SoundOpenFailure::Header;
        return result;
    }
    input.sampleRate = header.sampleRate;
    input.channels = header.channels;
    input.count = header.count;
    if (header.bitsPerSample == 16) input.encoding = SampleEncoding::INT16;
    else if (header.bitsPerSample == 32) input.encoding = SampleEncoding::FLOAT32;
    else return openFailure(SoundOpenFailure::WavBits, header.bitsPerSample);
    input.swap = !hostIsLittleEndian;
    return result;
}

static SoundOpenResult openRawInput(SoundInput &input, bool swapRequested)
{
    input.encoding = input.kind == SoundFileKind::FP ? SampleEncoding::FLOAT32 : SampleEncoding::INT16;
    input.swap = swapRequested;
    input.channels = 1;
    input.sampleRate = 0;
    const off_t length = fileLength(input.fd);
    input.count = length < 0 ? 0 : int64_t(uint64_t(length) / sampleBytes(input.encoding));
    if (::lseek(input.fd, 0, SEEK_SET) < 0) {
        SoundOpenResult result = openFailure(SoundOpenFailure::RawSeek);
        result.header.savedErrno = errno;
        return result;
    }
    return SoundOpenResult{};
}

SoundOpenResult prepareSoundInput(int fd, SoundFileKind kind, InputVariant variant, bool swapRequested,
                                  SoundInput &input)
{
    input.fd = fd;
    input.variant = variant;
    input.kind = kind;
    SoundOpenResult result;
    switch (kind) {
    case SoundFileKind::None: return openFailure(SoundOpenFailure::Header);
    case SoundFileKind::FP:
    case SoundFileKind::SH: result = openRawInput(input, swapRequested); break;
    case SoundFileKind::SND:
    case SoundFileKind::AU: result = openSunInput(input); break;
    case SoundFileKind::WAV: result = openWaveInput(input); break;
    }
    if (result.failure != SoundOpenFailure::None) return result;
    if (input.channels > 1) return openFailure(SoundOpenFailure::NotMonaural);
    input.reader = makeReader(fd);
    return result;
}

SoundInput openSoundInput(int fd, const char *name, InputVariant variant, bool swapRequested)
{
    SoundInput input;
    const SoundFileKind kind = inputFileType(name, variant);
    if (kind == SoundFileKind::None) {
        if (variant == InputVariant::Harmex) std::exit(1);  // inputFileType has said why
        failf("Cannot detect input sound file type. Abort job.\n");
    }
    const SoundOpenResult result = prepareSoundInput(fd, kind, variant, swapRequested, input);
    const bool harmex = variant == InputVariant::Harmex;
    switch (result.failure) {
    case SoundOpenFailure::None: break;
    case SoundOpenFailure::Header: headerFailureExit(result.header);
    case SoundOpenFailure::SndEncoding:
        errorExit(harmex ? "Unsupported sample type in '.snd' or '.au' file." : "Unsupported sample type in '.snd' file.");
    case SoundOpenFailure::WavBits:
        if (harmex) errorExitf("WAVE file samples in %d-bit format.", result.value);
        errorExitf("cannot read WAVE file samples in %d-bit format.", result.value);
    case SoundOpenFailure::NotMonaural:
        if (harmex) failf("Input file is not monaural.\nSorry, only monaural files can be processed.\n");
        failf("input file is not monaural !! Can't process!.\n");
    case SoundOpenFailure::RawSeek:
        errno = result.header.savedErrno;
        sysErrorExit("openSoundInput");
    }
    if (variant == InputVariant::Trackex) {
        std::printf("Input file is monaural (thank you!).\n");
        std::fflush(stdout);
    }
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
