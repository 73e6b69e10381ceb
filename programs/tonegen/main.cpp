// SPDX-License-Identifier: GPL-3.0-or-later
// tonegen: asks for a file, harmonics, phases, frequency, duration and amplitude, and writes a
// steady test tone as a mono 16-bit 44.1 kHz Sun/NeXT or WAVE file.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <unistd.h>

#include "base/errors.h"
#include "base/program.h"
#include "base/byte_order.h"
#include "console/console.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"
#include "programs/tonegen/tone_table.h"
#include "sound/sound_output.h"
#include "sound/wave_header.h"

using namespace veska;

namespace {
struct ToneOutput {
    std::string name;
    SoundFile sound;
    bool swap = false;
};

// The first word of the next line of standard input. The end of the input ends the program:
// every question repeats until it is answered.
std::string askWord(const char *prompt)
{
    std::printf("%s", prompt);
    std::fflush(stdout);
    std::string line;
    if (!readConsoleLine(stdin, line)) failf("Error: unexpected end of input\n");
    return firstWord(line, " \t\r");
}

// Leading numeric part of the answer; an answer that is not a number reads as 0.
long askInteger(const char *prompt) { return leadingValue<long>(askWord(prompt).c_str(), Conversion::AnyLong); }
double askNumber(const char *prompt) { return leadingValue<double>(askWord(prompt).c_str(), Conversion::AnyDouble); }

ToneOutput createOutput()
{
    ToneOutput output;
    output.name = askWord("Give output signal file name: ");
    // Answers read from a file: that file must not become the tone.
    if (outputIsInputDescriptor(output.name.c_str(), STDIN_FILENO)) refuseOutputAsInput(output.name.c_str());
    const size_t length = output.name.size();
    const std::string last3 = length >= 3 ? output.name.substr(length - 3) : "";
    SoundFileKind kind = SoundFileKind::None;
    if (last3 == "snd") {
        kind = SoundFileKind::SND;
        output.swap = hostIsLittleEndian;
    } else if (last3 == "wav") {
        kind = SoundFileKind::WAV;
        output.swap = !hostIsLittleEndian;
    }
    if (!createSoundFile(output.sound, output.name.c_str(), kind, kToneRateHz, 1, 16)) {
        const int reason = errno;
        soundFailureOrExit(output.sound);
        failf("error: cannot create file %s.\n%s\n", output.name.c_str(), std::strerror(reason));
    }
    if (kind == SoundFileKind::None) {
        abandonSoundFile(output.sound);
        failf("Sorry, only %s, and %s extensions are supported!\n", "snd", "wav");
    }
    return output;
}

// A fundamental of 1 Hz or more has no more harmonics below half the rate; a larger count would
// only make the table take hours to build.
constexpr long kMaxHarmonics = kToneRateHz / 2;

int askHarmonicCount()
{
    for (;;) {
        const long count = askInteger("How many harmonics? ");
        if (count > kMaxHarmonics) std::printf("Error: at most %ld harmonics!\n", kMaxHarmonics);
        else if (count >= 1) return int(count);
        else std::printf("Error: need at least one harmonic!\n");
    }
}

void askPhases(float *phases, int harmonicCount)
{
    RandomGenerator generator;
    for (;;) {
        std::printf("For phases give a one letter response as follows:\n"
                    "c -- all cosines\n"
                    "s -- all sines\n"
                    "r -- random phases\n");
        const std::string answer = askWord("Phase option choice: ");
        const char choice = answer.empty() ? '\0' : answer[0];
        if (choice == 'c') {
            std::printf("Initial phases are all zero\n");
            return setInitialPhases(phases, PhaseChoice::Cosine, harmonicCount, generator);
        }
        if (choice == 's') {
            std::printf("Initial phases are all -PI/2 (or +3*PI/2).\n");
            return setInitialPhases(phases, PhaseChoice::Sine, harmonicCount, generator);
        }
        if (choice == 'r') {
            seedRandom(generator, uint32_t(askInteger("Give random seed for phases: ")));
            std::printf("Initial phases are:\n");
            setInitialPhases(phases, PhaseChoice::Random, harmonicCount, generator);
            for (int k = 1; k <= harmonicCount; ++k) {
                std::printf("phase[%d]=%f, ", k, phases[k]);
                if ((k + 1) % 4 == 0) std::printf("\n");
            }
            std::printf("\n");
            return;
        }
        std::printf("Option not recognized\n");
    }
}

float askFrequency()
{
    for (;;) {
        const float f = float(askNumber("Give tone frequency (max 22050): "));
        if (!(f > 0)) std::printf("Error: positive frequency required\n");
        else if (f > 22050) std::printf("Error: frequency too high!\n");
        else return f;
    }
}

// Samples of the tone. The header sizes are 32-bit, so a tone whose data they cannot describe is
// refused as the memory for it would be.
uint64_t askSampleCount()
{
    for (;;) {
        const float duration = float(askNumber("Give tone duration (in seconds): "));
        if (!(duration > 0)) {
            std::printf("Error: duration must be positive!\n");
            continue;
        }
        const float samples = duration * float(kToneRateHz);
        if (!(samples < float(UINT32_MAX / 2 - kWavFloatHeaderBytes))) failf("Cannot get memory!\n");
        return uint64_t(samples);
    }
}

float askAmplitude()
{
    for (;;) {
        const float amplitude = float(askNumber("Give waveform peak amplitude (max 32767): "));
        if (amplitude > 32767) std::printf("Peak amplitude must be <= 32767.\n");
        else if (!(amplitude > 0)) std::printf("Peak Amplitude must be positive\n");
        else return amplitude;
    }
}

void writeTone(ToneOutput &output, const ToneTable &table, float frequencyHz, float amplitude, uint64_t count)
{
    BufferedWriter &writer = output.sound.writer;
    // Samples go to the writer a block at a time, in the file's byte order.
    int16_t block[4096];
    size_t filled = 0;
    playTable(table, frequencyHz, amplitude, count, [&](int16_t sample) {
        if (output.swap) swapBytes2(&sample);
        block[filled] = sample;
        if (++filled == std::size(block)) {
            writerWrite(writer, block, sizeof block);
            filled = 0;
        }
    });
    writerWrite(writer, block, filled * sizeof(int16_t));
    if (!finishSoundFile(output.sound)) {
        soundFailureOrExit(output.sound);
        failf("Error: unable to write data to disk\n");
    }
}

// One period of the waveform, from the harmonic count and the phases asked for.
ToneTable askToneTable()
{
    const int harmonicCount = askHarmonicCount();
    float *phases = static_cast<float *>(std::calloc(size_t(harmonicCount) + 1, sizeof(float)));
    float *increments = static_cast<float *>(std::calloc(size_t(harmonicCount) + 1, sizeof(float)));
    if (phases == nullptr || increments == nullptr) {
        std::free(phases);
        std::free(increments);
        failf("Cannot get memory!\n");
    }
    askPhases(phases, harmonicCount);
    const ToneTable table = buildToneTable(phases, increments, harmonicCount);
    std::free(phases);
    std::free(increments);
    return table;
}
}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "tonegen",
    "Usage: tonegen\n\n"
    "Makes a steady test tone of equal-amplitude harmonics in cosine, sine or random phases, at\n"
    "44100 Hz, as a 16-bit .wav or .snd file. It asks for the file name, the number of harmonics,\n"
    "the phases, the frequency, the duration and the peak amplitude, one answer per line.",
    "printf 'tone.wav\\n10\\nc\\n440\\n2\\n12000\\n' | tonegen"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp);
    ToneOutput output = createOutput();
    const ToneTable table = askToneTable();
    const float frequencyHz = askFrequency();
    const uint64_t count = askSampleCount();
    const float amplitude = askAmplitude();
    std::printf("Each harmonic has amplitude = %f\n", amplitude / table.peakSum);
    writeTone(output, table, frequencyHz, amplitude, count);
    std::printf("Write file %s\n\n", output.name.c_str());
    return 0;
}
