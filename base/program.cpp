// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace veska {

#ifndef VESKA_VERSION
#error "the build defines VESKA_VERSION"
#endif

namespace {
struct About {
    const char *name;
    const char *description;  // what the program does, in a few lines
    const char *example;      // one command line a user can try
};

// The help texts end with the example the README gives for each program, so that the manual pages
// generated from them show the same commands.
constexpr About kAbout[] = {
    {"harmex",
     "Harmonic analysis of a mono tone of known fundamental frequency by a phase vocoder that resamples\n"
     "the tone so that one four-period FFT frame holds exactly two periods. Writes the amplitude and\n"
     "frequency deviation of every harmonic, every half period, to an analysis file; the headfile gives\n"
     "the descriptive texts (make one with headgen).",
     "harmex 440 head.an note.wav note.an"},
    {"trackex",
     "Partial-tracking (McAulay-Quatieri) analysis of a mono sound: every 128 samples the peaks of a\n"
     "Kaiser-windowed spectrum are linked into tracks with births and deaths. fmin, the lowest frequency\n"
     "expected, sets the FFT length; the threshold is an absolute peak floor in dB. -s analyses from the\n"
     "first sample, with frames over silence before it, so that the resynthesis keeps the attack; -r\n"
     "also writes the residual (what the tracks leave out, as band energies) for trackosc2 -r.",
     "trackex 100 head.an note.wav note.mq -60"},
    {"reharm",
     "Converts a partial-track file into a \"simple\" harmonic analysis file: tracks the fundamental of\n"
     "every frame between frmin and frmax and takes the strongest peak near each harmonic.\n"
     "thresh is neither a level in dB nor relative to a frame's loudest peak: each record's linear\n"
     "amplitude as trackex stored it (in sample units, of the sound pre-emphasised by 1 - 0.95 z^-1,\n"
     "which stores a partial of amplitude A as about A/13 at 440 Hz, A/7 at 1 kHz, A/2 at 4 kHz) must\n"
     "exceed it to take part in the search. Rule of thumb: 1 keeps every detected peak but not the\n"
     "zero-amplitude points where tracks begin and end; 10 to 100 leave out quiet noise peaks; a\n"
     "negative value keeps the begin and end points too, which pull the search off the tone.",
     "reharm note.mq re.an 300 600 1 0.05 440 20"},
    {"harmosc",
     "Plain additive resynthesis of a harmonic analysis file, to a .wav, .snd, .au, .sh or .fp file.",
     "harmosc note.an plain.wav"},
    {"harmosc1",
     "Additive resynthesis of a harmonic analysis file with a new sample rate, fundamental, number of\n"
     "harmonics, amplitude factor and duration (a uniform stretch).",
     "harmosc1 note.an slow.wav 22050 220 20 1 4"},
    {"harmosc2",
     "Additive resynthesis of a harmonic analysis file with attack, sustain and decay stretched\n"
     "separately (segment 1 ends at t1, segment 2 at t2).",
     "harmosc2 note.an long.wav 44100 440 20 1 1 0.2 3 1.6 1"},
    {"harmosc3",
     "Additive resynthesis that shortens a tone while keeping its attack and decay, cutting frames out\n"
     "of the steady part between t1 and t2 with a smooth cross-fade.",
     "harmosc3 note.an short.wav 44100 440 20 1 0.3 1.6 1.2"},
    {"trackosc2",
     "Resynthesis of a partial-track file with cubic phase interpolation and a time factor that\n"
     "changes geometrically from timefac1 to timefac2 over the file; the pitch stays as it is. The\n"
     "output ends in .snd or .wav and must not exist yet. -r adds the noise of a residual file that\n"
     "trackex -r wrote, stretched with the partials and seeded by VESKA_SEED.",
     "trackosc2 note.mq stretched.wav 1 2"},
    {"trackview",
     "2D (time and frequency) and 3D (with amplitude) pictures of a stretch of a partial-track file, as\n"
     "EPS pages handed to $VESKA_VIEWER. Missing values are asked for; then commands are typed one\n"
     "per line (h lists them, q quits).",
     "trackview note.mq 0 5000 0.5 2"},
    {"trackscape",
     "Pages through a partial-track file as 3D landscapes (EPS pages), an empty line turning to the\n"
     "next screenful.",
     "trackscape note.mq 0 5000 3000 0.5 1"},
    {"trackchart",
     "Pages through a partial-track file as 2D charts (EPS pages) with birth and death markers.",
     "trackchart note.mq 0 5000 0.5 1"},
    {"harmhead",
     "Prints the header of an analysis file in readable form.",
     "harmhead note.an"},
    {"harmlist",
     "Prints a harmonic analysis file as text, frame by frame, for plotting. It asks how many harmonics\n"
     "to load, then for amplitudes (\"a\") or the frames' fundamental estimates (the default). Only data\n"
     "goes to standard output; the questions go to standard error.",
     "printf '10\\na\\n' | harmlist note.an > amps.txt"},
    {"harmlist2",
     "Prints each harmonic's amplitude on a regular time grid, every dt seconds up to tmax, ten values\n"
     "to a line.",
     "harmlist2 note.an 0.01 0.5 5 > harmonics.txt"},
    {"harmdiff",
     "Compares two harmonic analysis files with the same frame and harmonic counts (an analysis and\n"
     "the analysis of its resynthesis): relative amplitude, frequency deviation and centroid\n"
     "differences. It asks for the BR threshold (an empty line: 100).",
     "printf '\\n' | harmdiff note.an plain.an"},
    {"harmpack",
     "Usage: harmpack [-nh]\n\n"
     "Converts \"simple\" and \"compressed\" harmonic analysis files in place to the 16-bit \"compact\"\n"
     "layout. It asks how many files, then one name per line (a name and the number of harmonics to\n"
     "keep with -nh).",
     "printf '1\\nnote.an 20\\n' | harmpack -nh"},
    {"floatlist",
     "Prints the numbers after the header of an analysis file as floats.",
     "floatlist note.an"},
    {"tracklist",
     "Prints a partial-track file as text: the header, then frame by frame every link from a peak to\n"
     "its continuation, births marked B> and deaths >D. Without a file name it asks for one.",
     "tracklist note.mq 10"},
    {"notecut",
     "Cuts the notes of a 16-bit WAVE or Sun/NeXT recording into files z001.wav, z002.wav, ... in the\n"
     "current folder: a note starts when the peak of the last 30 ms rises above the threshold and\n"
     "lasts at least the minimum duration.",
     "notecut -t500 -d0.3 session.wav"},
    {"tonegen",
     "Usage: tonegen\n\n"
     "Makes a steady test tone of equal-amplitude harmonics in cosine, sine or random phases, at\n"
     "44100 Hz, as a 16-bit .wav or .snd file. It asks for the file name, the number of harmonics,\n"
     "the phases, the frequency, the duration and the peak amplitude, one answer per line.",
     "printf 'tone.wav\\n10\\nc\\n440\\n2\\n12000\\n' | tonegen"},
    {"veskaconv",
     "Converts analyses for other tools and back: a partial-track file to SDIF 1TRC, ATS or CSV; a\n"
     "harmonic analysis to SDIF 1TRC or 1HRM, Csound's adsyn text (.het) or binary (.ads) or CSV; an\n"
     "SDIF 1TRC/1HRM or ATS file (from hetro, atsa, SPEAR, Loris) to a partial-track file that\n"
     "trackview shows and trackosc2 plays. IN's kind is read from its contents, OUT's from its suffix.",
     "veskaconv note.mq note.sdif"},
    {"headgen",
     "Makes a header-only analysis file, the headfile whose descriptive texts harmex and trackex copy\n"
     "into their analyses. It never overwrites a file.",
     "headgen -i flute -P A4 head.an"},
};

const About *findAbout(const char *name)
{
    for (const About &about : kAbout)
        if (std::strcmp(about.name, name) == 0) return &about;
    return nullptr;
}

const char *usageFormatForHelp = nullptr;
void printUsageFormat(const char *program)
{
    std::printf(usageFormatForHelp, program);
}

// Ends the process here: the program's own exit path may print more, which --help does not want.
[[noreturn]] void finishOption()
{
    std::exit(0);
}

void printHelp(const char *name, UsagePrinter printUsage)
{
    if (printUsage != nullptr) {
        printUsage(name);
        std::printf("\n");
    }
    if (const About *about = findAbout(name)) {
        std::printf("%s\n\n", about->description);
        std::printf("Example:\n  %s\n\n", about->example);
    }
    std::printf("Options --help and --version, given alone, print this text or the version.\n");
}

// True for the errors write(2) gives on a descriptor that will not take the text.
bool isWriteError(int code)
{
    switch (code) {
    case ENOSPC: case EDQUOT: case EFBIG: case EIO: case EPIPE: case EBADF: case EINVAL: case EPERM:
    case ECONNRESET: case ENXIO: case EAGAIN: case EINTR:
        return true;
    default:
        return false;
    }
}

// After a failed write stdio drops the buffered text and keeps only a flag, so when the program
// flushed before it ended, the reason can only be the errno that failed write left. Other calls may
// have set errno since (stdio itself asks whether the output is a terminal), so only an error a write
// can give is taken as the reason; anything else reads as an input/output error.
void checkStandardOutput()
{
    const int before = errno;
    errno = 0;
    const bool hadError = std::ferror(stdout) != 0;
    int reason = 0;
    if (std::fflush(stdout) != 0) reason = errno;
    if (std::fclose(stdout) != 0 && reason == 0) reason = errno;
    if (reason == 0 && hadError) reason = isWriteError(before) ? before : EIO;
    if (reason == 0) return;
    std::fprintf(stderr, "write error on standard output: %s\n", std::strerror(reason));
    std::fflush(stderr);
    ::_exit(1);
}
}  // namespace

const char *veskaVersion()
{
    return VESKA_VERSION;
}

void startProgram(int argc, char **argv, const char *name, UsagePrinter printUsage)
{
    std::atexit(checkStandardOutput);
    // Past a file size limit a write then fails with EFBIG, which every writer reports and cleans up
    // after, instead of the process dying without a word and leaving its temporary.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) return;
    if (std::strcmp(argv[1], "--help") == 0) {
        printHelp(name, printUsage);
        finishOption();
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s (VESKA) %s\n", name, veskaVersion());
        finishOption();
    }
}

void startProgram(int argc, char **argv, const char *name, const char *usageFormat)
{
    usageFormatForHelp = usageFormat;
    startProgram(argc, argv, name, printUsageFormat);
}

void startProgram(int argc, char **argv, const char *name)
{
    startProgram(argc, argv, name, UsagePrinter(nullptr));
}

void usageExit(UsagePrinter printUsage, const char *program)
{
    printUsage(program);
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace veska
