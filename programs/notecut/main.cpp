// SPDX-License-Identifier: GPL-3.0-or-later
// notecut: cuts the notes of a 16-bit Sun/NeXT or WAVE recording into files z001.snd, z002.snd, ...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "base/program.h"
#include "fileio/descriptor.h"
#include "fileio/output_file.h"
#include "programs/notecut/note_cutter.h"
#include "base/errors.h"
#include "console/console.h"
#include "sound/sound_input.h"

using namespace veska;

namespace {
struct Options {
    int threshold = 100;
    float minimumSeconds = 0.5f;
    float transitionSeconds = 0.1f;
    const char *inputPath = nullptr;
};

struct InputSound {
    SoundInput sound;
    int64_t samplesLeft = 0;  // what the loop can actually read
};

void printUsage(const char *program)
{
    std::printf("Usage:\n");
    std::printf("%s [-t<at>] [-d<md>] [-r<td>] <infile>.{snd,wav}\n", program);
    std::printf("where at =  threshold amplitude        default: 100\n");
    std::printf("      md  = minimum duration           default: .5 sec\n");
    std::printf("      td  = transition duration        default: .1 sec\n");
    std::printf("Output files z<n>.snd or z<n>.wav are automatically generated,\n%s\n", "where <n> = 1, 2, ...\n");
    std::printf("NB: program will overwrite existing files with these names\n");
}

// Flag values are the leading numeric part of the text after the letter.
Options parseArguments(int argc, char **argv)
{
    if (argc < 2) {
        printUsage(argv[0]);
        std::exit(1);
    }
    Options options;
    for (int i = 1; i < argc - 1; ++i) {
        const char *flag = argv[i];
        if (flag[0] != '-') failf("Command line error: Expected flag should begin with '-'.\n");
        const char *value = flag + 2;
        switch (flag[1]) {
        case 't': {
            // 0 is a threshold the checks let through: text that is no number must not become it.
            // -d and -r refuse 0 themselves.
            requireNumberArgument("notecut", "-t", value);
            requireArgumentInRange("notecut", "-t", value, NumberRange::Int);
            const long at = leadingValue<long>(value, Conversion::AnyLong);
            if (at < 0) failf("Error: -t parameter cannot be negative\n");
            if (at > 32767) std::printf("Warning: -t parameter exceeds max sample value!\n");
            options.threshold = at > INT32_MAX ? INT32_MAX : int(at);
            break;
        }
        case 'd':
            requireArgumentInRange("notecut", "-d", value, NumberRange::Float);
            options.minimumSeconds = float(leadingValue<double>(value, Conversion::AnyDouble));
            if (!(options.minimumSeconds > 0)) failf("Error: -d parameter must be positive\n");
            break;
        case 'r':
            requireArgumentInRange("notecut", "-r", value, NumberRange::Float);
            options.transitionSeconds = float(leadingValue<double>(value, Conversion::AnyDouble));
            if (!(options.transitionSeconds > 0)) failf("Error: -r parameter must be positive\n");
            break;
        default: failf("Command line error: Flag %s not recognized.\n", flag);
        }
    }
    options.inputPath = argv[argc - 1];
    return options;
}

// The kind comes from the text after the last dot, and only the two headed kinds are taken.
SoundFileKind kindOfExtension(const char *path)
{
    const char *dot = std::strrchr(path, '.');
    if (dot == nullptr) {
        errorExitf("Input file does not have an extension: %s", "must end in '.snd' or '.wav");
    }
    if (strcasecmp(dot, ".snd") == 0) return SoundFileKind::SND;
    if (strcasecmp(dot, ".wav") == 0) return SoundFileKind::WAV;
    errorExitAsIs("Input file is not a '.snd' or a '.wav' file.\n");
}

// Any channel count; 16-bit samples only.
InputSound openInput(const char *path)
{
    const int fd = openInputFile(path);
    if (fd < 0) failf("Can not read input file %s\n", path);
    refuseUnreadableInput(fd, path);
    std::printf("Read input sound file %s.\n\n", path);
    std::fflush(stdout);
    const SoundFileKind kind = kindOfExtension(path);
    InputSound input;
    SoundInputRules rules;
    rules.monauralOnly = false;
    const SoundOpenResult opened = openSoundInput(fd, kind, rules, input.sound);
    int bits = 16;
    switch (opened.failure) {
    case SoundOpenFailure::None:
        if (input.sound.encoding == SampleEncoding::FLOAT32) bits = 32;
        break;
    case SoundOpenFailure::WavBits: bits = opened.value; break;
    case SoundOpenFailure::UnknownKind:
    case SoundOpenFailure::Header:
    case SoundOpenFailure::NotMonaural: headerFailureExit(opened.header);
    }
    if (bits != 16) {
        if (kind != SoundFileKind::WAV) errorExitAsIsf("Sound data is not in 16-bit integer format.\n%s", kConvertTo16Bits);
        errorExitAsIsf("WAVE file samples in %d-bit format.\n%s", bits, kConvertTo16Bits);
    }
    input.samplesLeft = soundBytesRemaining(input.sound) / 2;
    return input;
}

// trunc(samplesPerSecond x seconds) in 32-bit floats; values beyond any file are capped, so that a
// damaged header cannot make the conversion overflow.
size_t samplesOf(float samplesPerSecond, float seconds)
{
    const float samples = samplesPerSecond * seconds;
    if (!(samples > 0)) return 0;
    if (samples >= 9.0e18f) return SIZE_MAX / 16;
    return size_t(samples);
}

// Durations longer than the file are cut to its sample count, with a warning.
size_t reducedToFile(size_t samples, int64_t count, const char *warning)
{
    if (int64_t(samples) <= count) return samples;
    std::printf("%s", warning);
    return size_t(count);
}

CutterSettings settingsFor(const Options &options, const InputSound &input)
{
    CutterSettings s;
    s.threshold = options.threshold;
    s.samplesPerSecond = float(input.sound.channels) * float(input.sound.sampleRate);
    s.windowSamples = samplesOf(s.samplesPerSecond, 0.03f);
    s.transitionSamples = reducedToFile(samplesOf(s.samplesPerSecond, options.transitionSeconds), input.sound.count,
                                        "Warning: td value (-r) exceeds infile size: reduced.\n");
    s.minimumSamples = reducedToFile(samplesOf(s.samplesPerSecond, options.minimumSeconds), input.sound.count,
                                     "Warning: md value (-d) exceeds infile size: reduced.\n");
    if (s.windowSamples == 0) failf("Error: sample rate too low for analysis window\n");
    // A window, ring or buffer longer than the samples the file holds never wraps or fills, so
    // beyond that length the results do not change: capping keeps a damaged header's rate from
    // sizing the memory.
    const size_t longest = size_t(input.samplesLeft) + 1;
    s.windowSamples = std::min(s.windowSamples, longest);
    s.transitionSamples = std::min(s.transitionSamples, longest);
    s.minimumSamples = std::min(s.minimumSamples, longest);
    s.isWave = input.sound.kind == SoundFileKind::WAV;
    s.sampleRate = input.sound.sampleRate;
    s.channels = input.sound.channels;
    s.swap = input.sound.swap;
    return s;
}
// A recording that one of the note names leads to (z003.wav itself, or a link to it) would be cut
// into itself: every name of the note files' form in the current folder is checked before the first
// note is written.
void refuseNoteNamesOfInput(int inputFd, bool isWave)
{
    DIR *folder = ::opendir(".");
    if (folder == nullptr) return;
    const char *suffix = isWave ? ".wav" : ".snd";
    while (const struct dirent *entry = ::readdir(folder)) {
        const char *name = entry->d_name;
        const size_t length = std::strlen(name);
        if (length < 8 || name[0] != 'z' || std::strcmp(name + length - 4, suffix) != 0) continue;
        if (std::strspn(name + 1, "0123456789") != length - 5) continue;
        if (outputIsInputDescriptor(name, inputFd)) {
            const std::string refused = name;
            ::closedir(folder);
            refuseOutputAsInput(refused.c_str());
        }
    }
    ::closedir(folder);
}
}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "notecut",
    "Cuts the notes of a 16-bit WAVE or Sun/NeXT recording into files z001.wav, z002.wav, ... in the\n"
    "current folder: a note starts when the peak of the last 30 ms rises above the threshold and\n"
    "lasts at least the minimum duration.",
    "notecut -t500 -d0.3 session.wav"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, printUsage);
    std::printf("\nNOTECUT: extract (multiple) sections from multi-channel soundfile\n");
    std::printf("WIN32 port v1.0 by ZEB, January 2000\n\n");
    const Options options = parseArguments(argc, argv);
    std::printf("ampl. thresh. = %d, min. dur. = %.3f, trans. dur. = %.3f\n", options.threshold,
                options.minimumSeconds, options.transitionSeconds);
    std::fflush(stdout);
    InputSound input = openInput(options.inputPath);
    const CutterSettings settings = settingsFor(options, input);
    refuseNoteNamesOfInput(input.sound.fd, settings.isWave);
    return cutNotes(input.sound, options.inputPath, settings) ? 0 : 1;
}
