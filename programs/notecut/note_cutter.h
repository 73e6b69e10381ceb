// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting notes out of a 16-bit recording: the sample loop of notecut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sound/sound_input.h"

struct CutterSettings {
    int threshold = 100;        // peak magnitude a note must exceed
    size_t windowSamples = 0;   // W: the peak window, at least 1
    size_t transitionSamples = 0;  // nTD: lead-in and tail
    size_t minimumSamples = 0;     // nMD: samples that confirm a note
    float samplesPerSecond = 0;    // channels x rate, for the printed times
    bool isWave = false;           // output kind, like the input
    int32_t sampleRate = 0;
    int32_t channels = 1;
    bool swap = false;             // stored samples have their bytes reversed
};

// Reads the samples of input to their end, writing each note to z001.snd,
// z002.snd, ... (or .wav) in the current directory; prints the closing line. Returns when the
// input has ended. False when a note file could not be written (it was removed and reported).
bool cutNotes(veska::SoundInput &input, const char *inputName, const CutterSettings &settings);
