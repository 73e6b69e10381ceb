// SPDX-License-Identifier: GPL-3.0-or-later
// One period of a sum of equal harmonics as a table, and its playback at a frequency.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kTableLength = 1024;  // entries per period; one more closes it
constexpr int kToneRateHz = 44100;

// The generator the random phases come from: state x 214013 + 2531011, bits 16..30.
struct RandomGenerator {
    uint32_t state = 1;
};
void seedRandom(RandomGenerator &generator, uint32_t seed);
int nextRandom(RandomGenerator &generator);

enum class PhaseChoice { Cosine, Sine, Random };

// Sets the initial phases of harmonics 1..count (phases[0] unused), in radians.
void setInitialPhases(float *phases, PhaseChoice choice, int count, RandomGenerator &generator);

struct ToneTable {
    std::vector<float> wave;  // kTableLength + 1 entries, largest magnitude 1
    float peakSum = 0;        // largest magnitude before normalising
};

// Sums the cosines of harmonics 1..count over one period, advancing phases[k] by increments[k] =
// k x 2 pi / 1024 per entry (both arrays hold count + 1 values; the phases are used up).
ToneTable buildToneTable(float *phases, float *increments, int count);

// Plays the table: sample = trunc(linear interpolation x amplitude), stepping f x 1024 / 44100
// entries per sample. emit(int16_t) receives each sample.
template <typename Emit>
void playTable(const ToneTable &table, float frequencyHz, float amplitude, uint64_t count, Emit emit)
{
    const float step = frequencyHz * 0.023219954f;  // 1024 / 44100
    const float *wave = table.wave.data();
    float pos = 0;
    for (uint64_t n = 0; n < count; ++n) {
        const int i = int(pos);
        const float fr = pos - float(i);
        emit(int16_t((wave[i + 1] * fr + wave[i] * (1.0f - fr)) * amplitude));
        const float next = pos + step;
        // next / 1024 is exact, so pos stays below 1024 and i + 1 inside the table.
        pos = next - 1024.0f * float(int(next / 1024.0f));
    }
}
