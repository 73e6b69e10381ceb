// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform table of tonegen and its random phases.
#include "programs/tonegen/tone_table.h"

#include <cmath>

#include "base/math_constants.h"

using veska::kTwoPi;

// Builds one normalised period of equal harmonics, with starting phases that can come from a small
// seeded random generator. Phases must be set before each build, which advances them.
void seedRandom(RandomGenerator &generator, uint32_t seed) { generator.state = seed; }

int nextRandom(RandomGenerator &generator)
{
    // Unsigned arithmetic wraps modulo 2^32; state 1 becomes 2745024, so 41 is returned.
    generator.state = generator.state * 214013u + 2531011u;
    return int((generator.state >> 16) & 32767u);
}

void setInitialPhases(float *phases, PhaseChoice choice, int count, RandomGenerator &generator)
{
    for (int k = 1; k <= count; ++k) {
        if (choice == PhaseChoice::Cosine) phases[k] = 0.0f;
        else if (choice == PhaseChoice::Sine) phases[k] = float(-kTwoPi * 0.25);
        else phases[k] = float((float(nextRandom(generator)) * (1.0f / 32767.0f) - 0.5f) * kTwoPi);
    }
}

ToneTable buildToneTable(float *phases, float *increments, int count)
{
    for (int k = 1; k <= count; ++k) increments[k] = float(double(k) * kTwoPi * (1.0 / kTableLength));
    ToneTable table;
    table.wave.assign(kTableLength + 1, 0.0f);
    // The extra entry closes the period, so interpolation at entry 1023 can read the one after it.
    for (int i = 0; i <= kTableLength; ++i) {
        float sum = 0;
        for (int k = 1; k <= count; ++k) {
            sum = float(double(sum) + std::cos(double(phases[k])));
            phases[k] += increments[k];
        }
        table.wave[i] = sum;
        table.peakSum = std::fmax(table.peakSum, std::fabs(sum));
    }
    // A table of zeros is left as it is, since dividing by 0 would fill it with NaN.
    if (table.peakSum > 0)
        for (float &v : table.wave) v /= table.peakSum;
    return table;
}
