// SPDX-License-Identifier: GPL-3.0-or-later
// The sample loop of notecut: searching, confirming, note and tail.
#include "programs/notecut/note_cutter.h"

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <new>

#include "base/byte_order.h"
#include "base/errors.h"
#include "fileio/buffered_reader.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"
#include "programs/notecut/peak_window.h"
#include "sound/sound_output.h"

using namespace veska;

namespace {
enum class CutState { Searching, Confirming, Note, Tail };

struct Cutter {
    CutterSettings settings;
    PeakWindow window;
    std::unique_ptr<int16_t[]> leadIn;  // nTD samples read while searching, a ring
    size_t leadInIndex = 0;
    std::unique_ptr<int16_t[]> noteStart;  // the nMD samples that confirm a note
    size_t noteFill = 0;
    CutState state = CutState::Searching;
    size_t tailCount = 0;
    int fileNumber = 1;
    char name[32] = {};
    bool noteOpen = false;
    SoundFile note;
    bool noteLost = false;  // a note file could not be written: the run ends with status 1
    // Samples on their way to the writer, in the file's byte order: handing the writer a block at
    // a time keeps the per-sample cost to a store.
    int16_t pending[4096];
    size_t pendingCount = 0;
};

double secondsAt(const Cutter &cutter, int64_t n) { return double(n) / double(cutter.settings.samplesPerSecond); }

void passPending(Cutter &cutter)
{
    writerWrite(cutter.note.writer, cutter.pending, cutter.pendingCount * sizeof(int16_t));
    cutter.pendingCount = 0;
}

inline void writeStored(Cutter &cutter, int16_t x)
{
    if (cutter.settings.swap) swapBytes2(&x);
    cutter.pending[cutter.pendingCount] = x;
    if (++cutter.pendingCount == std::size(cutter.pending)) passPending(cutter);
}

// A note that could not be written completely is dropped whole and reported once; its number is
// given to the next note, unless the name itself is unusable (a folder of that name, no permission),
// which would lose every later note too.
void loseNote(Cutter &cutter, int reason, bool nameUnusable = false)
{
    abandonSoundFile(cutter.note);
    cutter.noteOpen = false;
    cutter.noteLost = true;
    if (!nameUnusable) --cutter.fileNumber;
    std::printf("note file %s could not be written: %s\n", cutter.name, std::strerror(reason));
    std::fflush(stdout);
}

// Patches the sizes of the open note file and publishes it. False when the note was lost.
bool closeNote(Cutter &cutter)
{
    passPending(cutter);
    cutter.noteOpen = false;
    if (!finishSoundFile(cutter.note)) {
        const int reason = errno;
        soundFailureOrExit(cutter.note);
        loseNote(cutter, reason);
        return false;
    }
    return true;
}

// Writes the samples of part from its first non-zero one on.
void writeFromFirstSound(Cutter &cutter, const int16_t *part, size_t count)
{
    size_t first = 0;
    while (first < count && part[first] == 0) ++first;
    for (size_t i = first; i < count; ++i) writeStored(cutter, part[i]);
}

void returnToSearch(Cutter &cutter)
{
    cutter.leadInIndex = 0;  // the contents stay: a close next note may begin with them
    cutter.state = CutState::Searching;
}

// The note is confirmed: its file gets the header, the lead-in (older part first) and the samples
// that confirmed it. A note whose file cannot be made is abandoned.
void startNoteFile(Cutter &cutter, int64_t n)
{
    const CutterSettings &s = cutter.settings;
    std::snprintf(cutter.name, sizeof cutter.name, s.isWave ? "z%03d.wav" : "z%03d.snd", cutter.fileNumber);
    ++cutter.fileNumber;
    if (!createSoundFile(cutter.note, cutter.name, s.isWave ? SoundFileKind::WAV : SoundFileKind::SND, s.sampleRate,
                         s.channels, 16)) {
        const int reason = errno;
        soundFailureOrExit(cutter.note);
        const bool outOfRoom = reason == ENOSPC || reason == EDQUOT || reason == EIO || reason == EFBIG;
        loseNote(cutter, reason, !outOfRoom);
        returnToSearch(cutter);
        return;
    }
    cutter.noteOpen = true;
    std::printf(" Write sound file %s starting at time=%.3f\n", cutter.name,
                secondsAt(cutter, n - int64_t(s.minimumSamples)));
    std::fflush(stdout);
    const size_t ringLength = s.transitionSamples;
    writeFromFirstSound(cutter, cutter.leadIn.get() + cutter.leadInIndex, ringLength - cutter.leadInIndex);
    writeFromFirstSound(cutter, cutter.leadIn.get(), cutter.leadInIndex);
    for (size_t i = 0; i < cutter.noteFill; ++i) writeStored(cutter, cutter.noteStart[i]);
    passPending(cutter);
    if (!writerFlush(cutter.note.writer)) {
        const int reason = errno;
        loseNote(cutter, reason);
        returnToSearch(cutter);
        return;
    }
    cutter.state = CutState::Note;
}

void takeSample(Cutter &cutter, int16_t x, int64_t n)
{
    const CutterSettings &s = cutter.settings;
    const int peak = pushPeakWindow(cutter.window, x);
    if (cutter.state == CutState::Searching) {
        if (peak <= s.threshold) {
            if (s.transitionSamples > 0) {
                cutter.leadIn[cutter.leadInIndex] = x;
                if (++cutter.leadInIndex == s.transitionSamples) cutter.leadInIndex = 0;
            }
            return;
        }
        std::printf("Peak value exceeded threshold at time=%.3f\n", secondsAt(cutter, n));
        std::fflush(stdout);
        cutter.noteFill = 0;
        cutter.state = CutState::Confirming;
    }
    switch (cutter.state) {
    case CutState::Searching: break;
    case CutState::Confirming:
        if (peak <= s.threshold) {
            std::printf("Insufficient duration for note: %.3f\n", secondsAt(cutter, int64_t(cutter.noteFill)));
            std::printf("No sound file written.\n");
            std::fflush(stdout);
            returnToSearch(cutter);
            return;
        }
        if (cutter.noteFill < s.minimumSamples) cutter.noteStart[cutter.noteFill++] = x;
        if (cutter.noteFill == s.minimumSamples) {
            startNoteFile(cutter, n);
            // With no confirming samples at all, this sample is the note's first.
            if (cutter.state == CutState::Note && s.minimumSamples == 0) writeStored(cutter, x);
        }
        break;
    case CutState::Note:
        if (peak > s.threshold) {
            writeStored(cutter, x);
            return;
        }
        std::printf("  Peak value dropped below threshold at t=%.3f\n", secondsAt(cutter, n));
        std::fflush(stdout);
        cutter.tailCount = 0;
        cutter.state = CutState::Tail;
        break;
    case CutState::Tail:
        writeStored(cutter, x);
        if (++cutter.tailCount >= s.transitionSamples) {
            if (closeNote(cutter)) {
                std::printf("   Sound file %s completed at time=%.3f\n", cutter.name, secondsAt(cutter, n));
                std::fflush(stdout);
            }
            returnToSearch(cutter);
        }
        break;
    }
}
}  // namespace

bool cutNotes(SoundInput &input, const char *inputName, const CutterSettings &settings)
{
    Cutter cutter;
    cutter.settings = settings;
    cutter.leadIn.reset(new (std::nothrow) int16_t[settings.transitionSamples]());
    cutter.noteStart.reset(new (std::nothrow) int16_t[settings.minimumSamples]());
    if (!initPeakWindow(cutter.window, settings.windowSamples) || !cutter.leadIn || !cutter.noteStart) {
        failf("Error: no memory!\n");
    }

    int64_t n = 0;
    unsigned char block[1 << 14];
    for (;;) {
        const ssize_t got = readSoundBytes(input, block, sizeof block);
        const size_t samples = got > 0 ? size_t(got) / 2 : 0;
        for (size_t i = 0; i < samples; ++i, ++n) {
            int16_t x;
            std::memcpy(&x, block + 2 * i, 2);
            if (settings.swap) swapBytes2(&x);
            takeSample(cutter, x, n);
        }
        // Less than asked comes only at the end of the sound (or on an error): no whole sample is left.
        if (got < ssize_t(sizeof block)) break;
    }
    std::printf("All input samples of input file %s have been processed.\n", inputName);
    std::fflush(stdout);
    if (cutter.noteOpen) closeNote(cutter);
    return !cutter.noteLost;
}
