// SPDX-License-Identifier: GPL-3.0-or-later
// The opening sequence of a sound input and the conversion of stored samples into floats.
#include "sound/sound_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/byte_order.h"
#include "fileio/descriptor.h"
#include "sound/sun_header.h"
#include "sound/wave_header.h"

namespace veska {

// Turns an open descriptor of a known kind into a stream of float samples. openSoundInput resets
// the SoundInput, lets one of three openers fill in encoding, byte order, channels and count and
// leave the descriptor at the first sample, then applies the caller's rules and creates the
// buffered reader. From there readSoundBytes is the one way to the bytes, keeping bytesLeft in
// step, and the sample readers pass what it delivers to convertSample. Failures come back as
// values; nothing here prints or exits.
static SoundOpenResult openFailure(SoundOpenFailure failure, int value = 0)
{
    SoundOpenResult result;
    result.failure = failure;
    result.value = value;
    return result;
}

static SoundOpenResult headerFailure(const HeaderResult &header)
{
    SoundOpenResult result;
    result.failure = SoundOpenFailure::Header;
    result.header = header;
    return result;
}

// The header's own size field plays no part: bytesLeft stays -1, so the sound runs to the end of
// the file.
static SoundOpenResult openSunInput(SoundInput &input)
{
    SndHeader header;
    const HeaderResult parsed = parseSndHeader(input.fd, header);
    if (parsed.failure != HeaderFailure::None) return headerFailure(parsed);
    input.sampleRate = header.sampleRate;
    input.channels = header.channels;
    input.count = header.count;
    // The parser refuses every other encoding.
    input.encoding = header.encoding == kSndEncodingFloat32 ? SampleEncoding::FLOAT32 : SampleEncoding::INT16;
    // Sun/NeXT files store big-endian values, so a little-endian host has to reverse them.
    input.swap = hostIsLittleEndian;
    return SoundOpenResult{};
}

static SoundOpenResult openWaveInput(SoundInput &input)
{
    WavHeader header;
    const HeaderResult parsed = parseWavHeader(input.fd, header);
    if (parsed.failure != HeaderFailure::None) return headerFailure(parsed);
    input.sampleRate = header.sampleRate;
    input.channels = header.channels;
    // This counts single samples over all channels, unlike the frames of a Sun/NeXT file: 400
    // bytes of 16-bit stereo give 200 here and 100 there.
    input.count = header.count;
    // This limit keeps chunks that follow the data chunk from being read as sound.
    input.bytesLeft = header.soundBytes;
    // The parser lets other widths through, so 8 or 24 bits are refused here, with the width as
    // the value.
    if (header.bitsPerSample == 16) input.encoding = SampleEncoding::INT16;
    else if (header.bitsPerSample == 32) input.encoding = SampleEncoding::FLOAT32;
    else return openFailure(SoundOpenFailure::WavBits, header.bitsPerSample);
    input.swap = !hostIsLittleEndian;
    return SoundOpenResult{};
}

static SoundOpenResult openRawInput(SoundInput &input, bool swapRaw)
{
    input.encoding = input.kind == SoundFileKind::FP ? SampleEncoding::FLOAT32 : SampleEncoding::INT16;
    input.swap = swapRaw;
    input.channels = 1;
    input.sampleRate = 0;
    const off_t length = fileLength(input.fd);
    // An odd byte at the end is not counted: 7 bytes of 16-bit samples give 3. An unknown length
    // gives 0 and is no failure, as the readers below do not consult count.
    input.count = length < 0 ? 0 : int64_t(uint64_t(length) / sampleBytes(input.encoding));
    if (!seekTo(input.fd, 0)) return headerFailure(HeaderResult{HeaderFailure::RawRewind, errno, 0});
    return SoundOpenResult{};
}

// The reset comes first so that a reused SoundInput carries no bytesLeft or byte order over from
// its last file. On failure the input may be partly filled and has no reader set up.
SoundOpenResult openSoundInput(int fd, SoundFileKind kind, const SoundInputRules &rules, SoundInput &input)
{
    input = SoundInput{};
    input.fd = fd;
    input.kind = kind;
    SoundOpenResult result;
    switch (kind) {
    case SoundFileKind::None: return openFailure(SoundOpenFailure::UnknownKind);
    case SoundFileKind::FP:
    case SoundFileKind::SH: result = openRawInput(input, rules.swapRaw); break;
    case SoundFileKind::SND:
    case SoundFileKind::AU: result = openSunInput(input); break;
    case SoundFileKind::WAV: result = openWaveInput(input); break;
    }
    if (result.failure != SoundOpenFailure::None) return result;
    // The channel count is known only once the opener has parsed the header, so the rule is
    // applied after it.
    if (rules.monauralOnly && input.channels > 1) return openFailure(SoundOpenFailure::NotMonaural, input.channels);
    // WAVE floats are brought to the range of 16-bit samples: 0.5 becomes 16383.5. Other floats
    // keep their stored value unless the caller asks; 16-bit samples ignore the flag.
    input.scaleFloat = rules.scaleEveryFloat || kind == SoundFileKind::WAV;
    // The reader must come after the opener, which moves the descriptor to the first sample.
    input.reader = makeReader(fd);
    return result;
}

// The bytes are copied out with memcpy because stored may have any alignment, and they are
// reversed before the value is used as a number. The 16-bit bytes 00 01 give 256 on a
// little-endian host, and 1 with swap.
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

// The two loops without a swap or a call per sample are shortcuts; every other combination goes
// through convertSample. All paths must give the same numbers, so a change to the conversion has
// to be made in each.
void convertSamples(const unsigned char *stored, size_t count, SampleEncoding encoding, bool swap, bool scaleFloat,
                    double *dest)
{
    if (encoding == SampleEncoding::INT16 && !swap) {
        for (size_t i = 0; i < count; i++) {
            int16_t v;
            std::memcpy(&v, stored + 2 * i, 2);
            dest[i] = float(v);
        }
        return;
    }
    if (encoding != SampleEncoding::INT16 && !swap && scaleFloat) {
        for (size_t i = 0; i < count; i++) {
            float v;
            std::memcpy(&v, stored + 4 * i, 4);
            // The product is taken in float, as in convertSample, and only then widened;
            // multiplying in double could give different low digits.
            dest[i] = v * 32767.0f;
        }
        return;
    }
    const size_t width = encoding == SampleEncoding::INT16 ? 2 : 4;
    for (size_t i = 0; i < count; i++)
        dest[i] = convertSample(stored + i * width, encoding, swap, scaleFloat);
}

ssize_t readSoundBytes(SoundInput &input, void *dest, size_t count)
{
    if (input.bytesLeft >= 0 && uint64_t(input.bytesLeft) < count) count = size_t(input.bytesLeft);
    // A used-up data chunk thus looks like the end of the file to callers, even when more chunks
    // follow.
    if (count == 0) return 0;
    const ssize_t got = readerRead(input.reader, dest, count);
    // Only bytes that really arrived are deducted, so a read error leaves the limit as it was.
    if (got > 0 && input.bytesLeft >= 0) input.bytesLeft -= got;
    return got;
}

int64_t soundBytesRemaining(const SoundInput &input)
{
    if (input.bytesLeft >= 0) return input.bytesLeft;
    // The reader's position is used, not the descriptor's, which may be further on because of
    // buffering.
    const off_t at = readerTell(input.reader);
    const off_t length = fileLength(input.fd);
    return at >= 0 && length > at ? int64_t(length - at) : 0;
}

SampleRead readConvertedSample(SoundInput &input, float *value)
{
    unsigned char stored[4];
    const size_t width = sampleBytes(input.encoding);
    const ssize_t got = readSoundBytes(input, stored, width);
    if (got <= 0) return SampleRead::End;
    // The odd bytes have been consumed by now, which is why the following call finds the end.
    if (size_t(got) < width) return SampleRead::Partial;
    *value = convertSample(stored, input.encoding, input.swap, input.scaleFloat);
    return SampleRead::Whole;
}

ssize_t readSamples(SoundInput &input, float *dest, size_t count)
{
    const size_t width = sampleBytes(input.encoding);
    // Through a block of bytes, so that a partial value at the end never touches dest.
    unsigned char block[8192];
    // That is 4096 samples of 16 bits or 2048 floats, so want * width below never exceeds the
    // block.
    const size_t perBlock = sizeof block / width;
    size_t done = 0;
    while (done < count) {
        const size_t want = std::min(perBlock, count - done);
        const ssize_t got = readSoundBytes(input, block, want * width);
        // Samples of earlier blocks may already be in dest at this point, but their number is not
        // reported.
        if (got < 0) return -1;
        const size_t whole = size_t(got) / width;
        for (size_t i = 0; i < whole; ++i)
            dest[done + i] = convertSample(block + i * width, input.encoding, input.swap, input.scaleFloat);
        done += whole;
        if (whole < want) break;
    }
    return ssize_t(done);
}

}  // namespace veska
