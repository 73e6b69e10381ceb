// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the opening sequence of sound input (the WAVE and Sun/NeXT header readers, raw
// files), then every sample behind the header.
#include <cstdint>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "sound/sound_input.h"

using namespace veska;

std::vector<FuzzBytes> fuzzSeeds()
{
    // The first byte chooses the kind: 0 WAVE, 1 Sun/NeXT, 2 and 3 raw.
    FuzzBytes wave;
    wave.reserve(64);
    wave.push_back(0);
    putChars(wave, "RIFF");
    putLe32(wave, 4 + 8 + 16 + 8 + 8 + 8);
    putChars(wave, "WAVELIST");
    putLe32(wave, 0);
    putChars(wave, "fmt ");
    putLe32(wave, 16);
    putLe16(wave, 1);
    putLe16(wave, 1);
    putLe32(wave, 22050);
    putLe32(wave, 44100);
    putLe16(wave, 2);
    putLe16(wave, 16);
    putChars(wave, "data");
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
    FuzzBytes raw{2, 0x10, 0x20, 0x30};
    FuzzBytes rawFloat{0x43, 0, 0, 0x80, 0x3f, 0, 0};
    return {wave, sun, sunFloat, raw, rawFloat};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses the kind (bits 0-1: WAVE, Sun/NeXT, 16-bit raw, float raw), whose
    // opening rules apply (bit 7: every float scaled, bit 4: any channel count), whether "-x" was
    // given (bit 6) and, for Sun/NeXT, whether the name ends in ".au" (bit 5).
    static const SoundFileKind kinds[] = {SoundFileKind::WAV, SoundFileKind::SND, SoundFileKind::SH, SoundFileKind::FP};
    SoundFileKind kind = kinds[data[0] & 3];
    if (kind == SoundFileKind::SND && (data[0] & 0x20) != 0) kind = SoundFileKind::AU;
    SoundInputRules rules;
    rules.scaleEveryFloat = (data[0] & 0x80) != 0;
    rules.monauralOnly = (data[0] & 0x10) == 0;
    rules.swapRaw = (data[0] & 0x40) != 0;
    const int fd = memoryFileDescriptor(data + 1, size - 1);
    SoundInput input;
    if (openSoundInput(fd, kind, rules, input).failure == SoundOpenFailure::None) {
        float block[64];
        while (readSamples(input, block, 64) == 64) {
        }
    }
    ::close(fd);
    return 0;
}
