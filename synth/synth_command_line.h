// SPDX-License-Identifier: GPL-3.0-or-later
// What the four synthesis drivers share on their command lines: flags, loading the analysis, the
// parameters given as arguments or on one line of standard input, and their checks.
#pragma once

#include <string>

#include "analysis/harmonic_loader.h"
#include "base/program.h"
#include "synth/synthesize.h"

namespace veska {

struct SynthFlags {
    bool swapBytes = false;    // "-x"
    bool floatOutput = false;  // "-f"
    bool interactive = false;  // "-i"
    int firstFile = 1;         // index of the analysis file's argument
};

// Reads the flags at the front of the arguments: only the second character of each counts. An
// unknown one prints "<program>: unknown option flag" on standard error and ends with status 1.
SynthFlags parseSynthFlags(int argc, char **argv, bool allowsInteractive);

// The two-line refusal of a fundamental that is not above 0, status 1.
void requirePositiveFundamental(const HarmonicData &data);

// Prints the prompt, reads one line (any length) and scans it as scanf reads the kinds. False when fewer
// values than kinds were found, or standard input ended before a line.
bool readParameterLine(const char *prompt, const char *kinds, double *values);

// The parameters from the arguments at first.. : each the leading numeric part of its text (text that
// is not a number reads as 0). False when fewer arguments than kinds remain.
bool parameterArguments(int argc, char **argv, int first, const char *kinds, double *values);

// What a driver says before its parameters: the texts are its own, the order is the family's.
struct SynthDriver {
    ProgramHelp help;               // the program's name and help text for --help and --version
    const char *banner;             // printed first, as it is
    UsagePrinter printUsage;        // for --help, and for a command line of fewer than two arguments
    UsagePrinter printShortUsage;   // when the flags leave fewer than two names
    // New rate, fundamental and the rest, given as arguments or with "-i" on standard input; the
    // frequencies scale by the file's fundamental, which must then be above 0.
    bool takesParameters;
};

struct SynthRun {
    SynthFlags flags;
    const char *analysisPath = nullptr;
    const char *outputPath = nullptr;
    HarmonicData data;
    HarmonicFrameSource frames;  // the frames of data, read as synthesize plays them
};

// startProgram, the banner, the flags and the two names, the output refused when it names the
// analysis, the analysis loaded and its fundamental checked. Too few names print the usage and end
// the process with status 1.
void startSynthRun(int argc, char **argv, const SynthDriver &driver, SynthRun &run);

// The heading, the synthesis and "\nSynthesis of file <output> completed.\n".
void finishSynthRun(SynthRun &run, const char *heading, const SynthVariant &variant, const SynthRequest &request);

// The numbers harmosc1, harmosc2 and harmosc3 take after the two names, or with -i from one line of
// standard input. Each must be above 0 (NaN is not). The first four are the new rate, fundamental,
// harmonic count and amplitude factor.
struct SynthParameters {
    const char *prompt;                 // the -i question
    const char *kinds;                  // one letter a value: 'f' a float, 'd' an int, as scanf's
    const char *tooFewAnswers;          // the -i line held too few: this on standard output, status 1
    UsagePrinter printTooFewArguments;  // too few arguments: this on standard output, status 1
    const char *const *names;           // "Error: <name> must be positive!\n", status 1, for a value that is not
};

void readSynthParameters(const SynthRun &run, int argc, char **argv, const SynthParameters &parameters, double *values);

// The request of harmosc1, harmosc2 and harmosc3: the new rate, fundamental (every frequency scaled
// by it over the analysis fundamental), harmonics (at most the file's), amplitude factor and flags.
// The caller adds its time mapping.
SynthRequest repitchRequest(const SynthRun &run, float sampleRate, float fundamental, int harmonics, float ampfac);

}  // namespace veska
