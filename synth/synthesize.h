// SPDX-License-Identifier: GPL-3.0-or-later
// The one synthesis run the four additive programs share; what each program does differently is
// held in its SynthVariant.
#pragma once

#include <array>

#include "analysis/harmonic_loader.h"
#include "synth/synth_output.h"

namespace veska {

enum class SynthReport {
    RateAndHarmonics,    // "Synthesis sample frequency = ..." and "Synthesis number of harmonics = ..."
    RateAndFundamental,  // "For synthesis: sample rate is ..." and the harmonics and ampfac line
    WithDuration,        // the same two lines and "duration is ..."
};

enum class SynthTimeMapping {
    Stretch,   // frame period and duration multiplied by timeFactor; one pass from 0
    Segments,  // three segments of analysis time, each played stretch times slower
};

// What one program of the family does differently, in its own names and words; each driver holds
// its own.
struct SynthVariant {
    const char *programName;  // "<name> output file <path> cannot be created"
    SynthReport report;
    bool appliesAmpfac;
    bool shortensFirst;    // cut the steady part (shortenAnalysis) before anything else
    SynthTimeMapping timeMapping;
    const char *timeHeading;
    const char *afterLoop;
    const char *auNotice;  // printed when an ".au" name is written as Sun/NeXT
    const char *noTableMemory;     // when the cosine table cannot be had, status 1
};


struct SynthRequest {
    const char *outputPath = nullptr;
    float sampleRate = 0;         // R, Hz
    float limitFundamental = 0;   // F1: harmonics above R / 2 of it are dropped
    float frequencyScale = 1;     // fscale
    int harmonicCount = 0;        // H before the limit
    float ampfac = 1;
    float timeFactor = 1;         // Stretch
    // Segments: boundaries 0, t1, t2, the file's duration and the three stretch factors. The
    // shortening edit reads t1, t2 and the middle factor (tf2).
    std::array<float, 4> segmentStarts{};
    std::array<float, 3> segmentFactors{1, 1, 1};
    bool floatOutput = false;
    bool swapBytes = false;
};

// Why a synthesis stopped, and the message synthesizeOrExit prints for it on standard output
// (status 1) unless said otherwise.
enum class SynthFailure {
    None,
    FramesUnread,     // "Cannot read frame <frame>\n", before the output is made
    WindowUnread,     // "\nCannot read frame <frame>\n", in the sample loop
    OutputNotCreated, // "<program> output file <path> cannot be created\n<reason>\n" (savedErrno)
    UnsupportedName,  // unsupportedOutputType's message
    OutputHeader,     // the header's message on standard error (header)
    TooLong,          // kSynthesisTooLong with seconds
    NoTableMemory,    // the variant's noTableMemory
    OutputFull,       // "\nError: the output file cannot hold more samples\n"
    ClockStalled,     // "\nError: the sample clock cannot advance beyond <seconds, %.3f> seconds\n"
    WriteFailed,      // kOutputWriteError
};

struct SynthResult {
    SynthFailure failure = SynthFailure::None;
    int frame = 0;
    int savedErrno = 0;
    double seconds = 0;
    HeaderResult header;
};

// Writes the synthesised file from the frames of source (data holds the header, counts and
// phases of the same load). On a failure the output is dropped (an earlier file of its name
// stays) and the run says why, having printed what it printed up to there. Reads only the
// harmonics that sound; data's matrices hold them after a shortening variant, the shortened ones.
// The phases are copied, not changed. Closes the source.
SynthResult synthesize(HarmonicData &data, HarmonicFrameSource &source, const SynthVariant &variant,
                       const SynthRequest &request);

// synthesize for the drivers: a failure prints its message and ends the run.
void synthesizeOrExit(HarmonicData &data, HarmonicFrameSource &source, const SynthVariant &variant,
                      const SynthRequest &request);

// The harmonic limit: H reduced to trunc(R / (2 × F1)) where that is smaller (never below 0).
int limitHarmonics(int harmonicCount, float sampleRate, float limitFundamental);

}  // namespace veska
