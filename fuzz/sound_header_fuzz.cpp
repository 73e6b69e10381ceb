// Fuzz target: the WAVE and Sun/NeXT header readers, then every sample behind the header.
#include <cstdint>
#include <unistd.h>

#include "analysis/byte_order.h"
#include "fuzz/fuzz_support.h"
#include "sound/sound_input.h"

std::vector<FuzzBytes> fuzzSeeds()
{
    // First byte chooses the reader: even WAVE, odd Sun/NeXT.
    FuzzBytes wave{0};
    const char riff[] = "RIFF";
    wave.insert(wave.end(), riff, riff + 4);
    putLe32(wave, 4 + 8 + 16 + 8 + 8 + 8);
    wave.insert(wave.end(), {'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'});
    putLe32(wave, 0);
    wave.insert(wave.end(), {'f', 'm', 't', ' '});
    putLe32(wave, 16);
    putLe16(wave, 1);
    putLe16(wave, 1);
    putLe32(wave, 22050);
    putLe32(wave, 44100);
    putLe16(wave, 2);
    putLe16(wave, 16);
    wave.insert(wave.end(), {'d', 'a', 't', 'a'});
    putLe32(wave, 8);
    for (int i = 0; i < 4; ++i) putLe16(wave, uint16_t(i * 1000));
    FuzzBytes sun{1};
    putBe32(sun, 0x2e736e64u);
    putBe32(sun, 28);
    putBe32(sun, 8);
    putBe32(sun, 3);
    putBe32(sun, 8000);
    putBe32(sun, 1);
    putBe32(sun, 0);
    for (int i = 0; i < 4; ++i) putBe16(sun, uint16_t(i * 1000));
    FuzzBytes sunFloat = sun;
    sunFloat[16] = 6;
    return {wave, sun, sunFloat};
}

static void readEverySample(int fd, int32_t channels, SampleEncoding encoding, bool swap, SoundFileKind kind)
{
    SoundInput input;
    input.fd = fd;
    input.kind = kind;
    input.encoding = encoding;
    input.swap = swap;
    input.channels = channels;
    input.reader = makeReader(fd, 256);
    float block[64];
    while (readSamples(input, block, 64) == 64) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const int fd = memoryFileDescriptor(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        WavHeader header;
        if (parseWavHeader(fd, header).failure == HeaderFailure::None && (header.bitsPerSample == 16 || header.bitsPerSample == 32))
            readEverySample(fd, header.channels,
                            header.bitsPerSample == 32 ? SampleEncoding::FLOAT32 : SampleEncoding::INT16,
                            !hostIsLittleEndian, SoundFileKind::WAV);
    } else {
        SndHeader header;
        if (parseSndHeader(fd, header).failure == HeaderFailure::None)
            readEverySample(fd, header.channels,
                            header.encoding == 6 ? SampleEncoding::FLOAT32 : SampleEncoding::INT16, hostIsLittleEndian,
                            SoundFileKind::SND);
    }
    ::close(fd);
    return 0;
}
