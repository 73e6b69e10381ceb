// SPDX-License-Identifier: GPL-3.0-or-later
// One sound file from creation to publication.
#include "sound/sound_output.h"

#include <cerrno>
#include <vector>

#include "base/byte_order.h"
#include "sound/sun_header.h"
#include "sound/wave_header.h"

namespace veska {

bool writeInt16Sample(BufferedWriter &writer, int16_t value, bool swap)
{
    if (swap) swapBytes2(&value);
    return writerWrite(writer, &value, 2);
}

uint64_t outputSampleRoom(SampleEncoding encoding)
{
    return (uint64_t(UINT32_MAX) - kWavFloatHeaderBytes) / sampleBytes(encoding);
}

static void beginSoundFile(SoundFile &sound, SoundFileKind kind, int32_t sampleRate, int32_t channels, int32_t bits)
{
    sound.header = kind == SoundFileKind::AU ? SoundFileKind::SND : kind;
    sound.writer = makeWriter(sound.file.fd);
    std::vector<unsigned char> header;
    if (sound.header == SoundFileKind::WAV) {
        checkWavFormat(sampleRate, channels, bits);
        header = encodeWavHeader(sampleRate, channels, bits, 0, 0);
    } else if (sound.header == SoundFileKind::SND) {
        header = encodeSndHeader(sampleRate, channels, 0, bits == 32 ? kSndEncodingFloat32 : kSndEncodingInt16);
    }
    writerWrite(sound.writer, header.data(), header.size());
}

bool createSoundFile(SoundFile &sound, const char *path, SoundFileKind kind, int32_t sampleRate,
                     int32_t channels, int32_t bits, OutputMode mode)
{
    if (!openOutput(sound.file, path, mode)) return false;
    beginSoundFile(sound, kind, sampleRate, channels, bits);
    return true;
}

bool finishSoundFile(SoundFile &sound)
{
    if (!writerFlush(sound.writer)) {
        const int saved = errno;
        abandonSoundFile(sound);
        errno = saved;
        return false;
    }
    if (sound.header == SoundFileKind::WAV) fixWavHdr(sound.file.fd);
    else if (sound.header == SoundFileKind::SND) fixSndHdr(sound.file.fd);
    return publishOutput(sound.file);
}

void abandonSoundFile(SoundFile &sound) { abandonOutput(sound.file); }

}  // namespace veska
