// SPDX-License-Identifier: GPL-3.0-or-later
// One sound file from creation to publication.
#include "sound/sound_output.h"

#include <cerrno>
#include <vector>

#include "base/byte_order.h"
#include "sound/sun_header.h"
#include "sound/wave_header.h"

namespace veska {

// Takes one output file from creation to publication. createSoundFile opens it and queues a header
// with its sizes at 0, the caller adds samples through the same writer, and finishSoundFile
// flushes, patches the sizes and publishes. A header failure at either end abandons the file and
// stays in sound.failure, while a system error is left in errno.
bool writeInt16Sample(BufferedWriter &writer, int16_t value, bool swap)
{
    if (swap) swapBytes2(&value);
    return writerWrite(writer, &value, 2);
}

// Room for the longest header is taken off first, so that header and data together still fit a
// 32-bit size.
uint64_t outputSampleRoom(SampleEncoding encoding)
{
    return (uint64_t(UINT32_MAX) - kWavFloatHeaderBytes) / sampleBytes(encoding);
}

static HeaderResult beginSoundFile(SoundFile &sound, SoundFileKind kind, int32_t sampleRate, int32_t channels,
                                   int32_t bits)
{
    // Storing AU as SND lets finishSoundFile choose the patch with one test.
    sound.header = kind == SoundFileKind::AU ? SoundFileKind::SND : kind;
    sound.writer = makeWriter(sound.file.fd);
    std::vector<unsigned char> header;
    if (sound.header == SoundFileKind::WAV) {
        const HeaderResult checked = checkWavFormatOf(sampleRate, channels, bits);
        if (checked.failure != HeaderFailure::None) return checked;
        header = encodeWavHeader(sampleRate, channels, bits, 0, 0);
    } else if (sound.header == SoundFileKind::SND) {
        header = encodeSndHeader(sampleRate, channels, 0, bits == 32 ? kSndEncodingFloat32 : kSndEncodingInt16);
    }
    writerWrite(sound.writer, header.data(), header.size());
    return HeaderResult{};
}

bool createSoundFile(SoundFile &sound, const char *path, SoundFileKind kind, int32_t sampleRate,
                     int32_t channels, int32_t bits, OutputMode mode)
{
    sound.failure = HeaderResult{};
    if (!openOutput(sound.file, path, mode)) return false;
    sound.failure = beginSoundFile(sound, kind, sampleRate, channels, bits);
    if (sound.failure.failure == HeaderFailure::None) return true;
    abandonSoundFile(sound);
    return false;
}

bool finishSoundFile(SoundFile &sound)
{
    sound.failure = HeaderResult{};
    // The flush must come before the patch, which derives the sizes from the file's length and
    // would miss samples still queued.
    if (!writerFlush(sound.writer)) {
        // Abandoning the file may change errno, and the caller needs the write's own error.
        const int saved = errno;
        abandonSoundFile(sound);
        errno = saved;
        return false;
    }
    if (sound.header == SoundFileKind::WAV) sound.failure = patchWavHeader(sound.file.fd);
    else if (sound.header == SoundFileKind::SND) sound.failure = patchSndHeader(sound.file.fd);
    if (sound.failure.failure != HeaderFailure::None) {
        abandonSoundFile(sound);
        return false;
    }
    return publishOutput(sound.file);
}

void soundFailureOrExit(const SoundFile &sound) { headerResultOrExit(sound.failure); }

void abandonSoundFile(SoundFile &sound) { abandonOutput(sound.file); }

}  // namespace veska
