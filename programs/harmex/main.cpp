// SPDX-License-Identifier: GPL-3.0-or-later
// harmex: phase-vocoder analysis of a monaural tone of known fundamental into a harmonic analysis file.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/program.h"
#include "analysis/harmonic_layout.h"
#include "analysis/header.h"
#include "console/console.h"
#include "dsp/hamming_window.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"
#include "fileio/output_file.h"
#include "programs/harmex/analysis_parameters.h"
#include "programs/harmex/frame_analysis.h"
#include "programs/harmex/resample_reader.h"
#include "base/errors.h"
#include "sound/sound_input.h"

using namespace veska;

namespace {

// Checks the arguments and inputs, settles the analysis parameters, then hands the frame work to
// analyseFrames. openFiles gathers the descriptors and the opened sound, and prepareAnalysis
// merges the headfile, the options and the derived parameters into one header and writes it. The
// records follow that header on the same descriptor, and finishAnalysisFile rewrites it at byte 0
// once the peak, duration and frame count are known. Failures end the process where they are
// found, so each step can rely on the ones before it.
constexpr double kDefaultSampleRateHz = 22050.0;

// -a3 and no option alike keep a headfile's "full" or "compressed".
enum class FormatChoice { KeepHeadfile, Full, Simple };

// The pointers refer to argv's own strings, which last as long as the process, so nothing here is
// copied or freed. The frequency stays text until fundamentalOf reads it.
struct Options {
    bool swapRequested = false;
    FormatChoice format = FormatChoice::KeepHeadfile;
    const char *frequencyText = nullptr;
    const char *headPath = nullptr;
    const char *inputPath = nullptr;
    const char *outputPath = nullptr;
};

// The option messages carry no newline of their own.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void optionExitf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(1);
}

// Has the signature that usageExit and startProgram take as a callback, with the program name as
// the one argument.
void printUsage(const char *program)
{
    std::printf("usage: %s [-x] [-aN] frequency headfile infile outfile [nhars]\n%s%s\n\n", program,
                "       where '-x' means exchange byte order for ", "'.fp' or '.sh' files.");
    std::printf("       where -aN sets analysis type: \n\t1 = full\n\t2 = simple\n");
    std::printf("                                    (default: simple)\n");
}

Options parseArguments(int argc, char **argv)
{
    // Just argv[1] is tested for an option, so the four positional arguments start at 1 or 2. With
    // "harmex 440 head.an note.wav note.an" argc is 5 and first is 1, leaving exactly the four
    // needed; with -a1 in front argc is 6 and first is 2, again four.
    const bool hasOption = argc > 1 && argv[1][0] == '-';
    const int first = hasOption ? 2 : 1;
    if (argc - first < 4)
        usageExit(printUsage, argv[0]);

    Options options;
    if (hasOption) {
        const char *option = argv[1];
        if (option[1] == 'x') {
            options.swapRequested = true;
        } else if (option[1] == 'a') {
            // A bare "-a" would otherwise read as 0 and be reported as out of range, which hides
            // that the number is absent.
            if (option[2] == '\0')
                optionExitf("\nharmex: %s: analysis type flag requires parameter", option);
            // Leading numeric part; text that is no number reads as 0.
            const long type = leadingValue<long>(option + 2, Conversion::AnyLong);
            // Types 1 to 3 pass. "-a0", "-a4" and "-aq" (no number, so 0) all end here.
            if (type < 1 || type > 3 || !isNumberInRange(option + 2, NumberRange::Int))
                optionExitf("\nharmex: %s: analysis type parameter out of range", option);
            options.format = type == 1 ? FormatChoice::Full : type == 2 ? FormatChoice::Simple : FormatChoice::KeepHeadfile;
        } else {
            optionExitf("%s: unknown option flag", argv[0]);
        }
    }
    options.frequencyText = argv[first];
    options.headPath = argv[first + 1];
    options.inputPath = argv[first + 2];
    options.outputPath = argv[first + 3];
    return options;
}

// A headed input's rate wins over the headfile's; a raw input takes the headfile's, or 22050.
double decideSampleRate(double inputRateHz, AnalysisHeader &header)
{
    // Zero stands for "rate not known" on both sides. An input at 44100 with a headfile at 22050
    // gives 44100 and overwrites the header; a raw input (0) with that headfile gives 22050 and
    // leaves the header alone; 0 on both sides puts the default in both. The returned rate and
    // header.sample_rate thus agree, apart from rounding to float.
    double rateHz = inputRateHz;
    if (header.sample_rate != 0 && rateHz == 0)
        rateHz = header.sample_rate;
    else if (rateHz != 0)
        header.sample_rate = static_cast<float>(rateHz);
    else
        rateHz = header.sample_rate = kDefaultSampleRateHz;
    return rateHz;
}

// Text that is not a number reads as 0, refused later as not positive.
float fundamentalOf(const Options &options)
{
    // Both the early check and prepareAnalysis come through here, so they judge the same rounded
    // value. The narrowing matters at the low end: 1e-50 is positive as a double but becomes 0 as
    // a float, and is refused.
    return static_cast<float>(leadingValue<double>(options.frequencyText, Conversion::AnyDouble));
}

// A fundamental with no harmonic below half the rate leaves nothing to analyse. Refused before the
// output exists, with the rate the analysis would take; every other doubt about the headfile, the
// rate or the fundamental is left for the analysis to report in its own place.
void refuseFundamentalWithoutHarmonics(const Options &options, int headFd, double inputRateHz)
{
    // A scratch header: decideSampleRate may write its rate, and that change must not reach the
    // header that is later written out.
    AnalysisHeader h;
    if (readAnalysisHeader(headFd, h) != HeaderStatus::Ok) return;
    const double rateHz = decideSampleRate(inputRateHz, h);
    const float f0 = fundamentalOf(options);
    // Written as !(x > 0) so that a NaN, which fails every comparison, is caught along with zero
    // and negative values. Returning quietly leaves the message to prepareAnalysis, which repeats
    // these tests.
    if (!(rateHz > 0) || !std::isfinite(rateHz) || !(f0 > 0)) return;
    AnalysisParameters p;
    if (deriveAnalysisParameters(rateHz, f0, &p) == ParameterStatus::Ok && p.harmonicCount < 1)
        failf("Error: fundamental frequency %g Hz leaves no harmonic below half the sample rate (%g Hz).\n", double(f0),
              rateHz / 2);
}

struct OpenFiles {
    int headFd = -1;
    SoundInput input;
    OutputFile output;
};

// The recording's kind, header and encoding, refused in harmex's words.
SoundInput openSound(int fd, const char *path, bool swapRequested)
{
    refuseAnalysisAsSound(fd, path);
    const SoundFileKind kind = inputKindOfName(path);
    if (kind == SoundFileKind::None) failf("Input sound file format not supported.\n%s", kFormatsTaken);
    std::printf("input file type is %s\n", soundKindName(kind));
    std::fflush(stdout);
    SoundInputRules rules;
    rules.swapRaw = swapRequested;
    rules.scaleEveryFloat = true;
    SoundInput input;
    const SoundOpenResult opened = openSoundInput(fd, kind, rules, input);
    // The failing cases have no break because they count on their calls ending the process;
    // UnknownKind shares Header's exit on purpose.
    switch (opened.failure) {
    case SoundOpenFailure::None: break;
    case SoundOpenFailure::UnknownKind:
    case SoundOpenFailure::Header: headerFailureExit(opened.header);
    case SoundOpenFailure::WavBits: errorExitAsIsf("WAVE file samples in %d-bit format.\n%s", opened.value, kConvertTo16Bits);
    case SoundOpenFailure::NotMonaural:
        failf("Input file is not monaural.\nSorry, only monaural files can be processed.\n%s", kConvertToMono);
    }
    return input;
}

OpenFiles openFiles(const Options &options)
{
    OpenFiles files;
    files.headFd = openInputFile(options.headPath);
    if (files.headFd < 0)
        failf("cannot open headfile %s\n\n", options.headPath);
    refuseUnreadableInput(files.headFd, options.headPath);
    std::printf("Header file %s opened\n", options.headPath);
    std::fflush(stdout);
    refuseWrongKind(files.headFd, options.headPath, AnalysisKind::Unknown);

    const int inputFd = openInputFile(options.inputPath);
    if (inputFd < 0)
        failf("cannot open sample file %s\n\n", options.inputPath);
    refuseUnreadableInput(inputFd, options.inputPath, /* raw samples may be none */ true);
    std::printf("open input sample file %s\n", options.inputPath);
    std::fflush(stdout);
    files.input = openSound(inputFd, options.inputPath, options.swapRequested);
    // Needs the input's own rate, so it follows openSound, and it precedes openOutput so that a
    // refused fundamental leaves no output file behind.
    refuseFundamentalWithoutHarmonics(options, files.headFd, files.input.sampleRate);

    // The output path is compared with both inputs before openOutput, while nothing has been
    // created or written under that name.
    refuseOutputNamingInput(options.outputPath, {options.headPath, options.inputPath});
    if (!openOutput(files.output, options.outputPath)) {
        // errno is saved at once, since any later library call may change it before the message is
        // built.
        const int reason = errno;
        failf("Cannot create output file %s\n%s\n\n", options.outputPath, std::strerror(reason));
    }
    std::printf("Create analysis data output file %s\n", options.outputPath);
    std::fflush(stdout);
    return files;
}

void printHeadfileTexts(const AnalysisHeader &h)
{
    std::printf("\nheader data read in\n");
    std::fflush(stdout);
    printHeaderDescription(h);
}

// The header goes to the file twice, first from prepareAnalysis and again at the end of the run,
// so it has to live as long as the frames do. isFull is settled from the final format and decides
// the record shape.
struct Analysis {
    AnalysisHeader header;
    AnalysisParameters parameters;
    bool isFull = false;
};

// Everything before the first frame that depends on the headfile and the fundamental.
Analysis prepareAnalysis(const Options &options, OpenFiles &files)
{
    Analysis a;
    AnalysisHeader &h = a.header;
    rdat(files.headFd, h, options.headPath);
    printHeadfileTexts(h);

    // An explicit type replaces whatever the headfile says. Without one, "full" and "compressed"
    // stay and any other text becomes "simple". A kept "compressed" is still printed under that
    // name below, before it is stored as "simple".
    if (options.format == FormatChoice::Full)
        h.analysis_format = kFormatFull;
    else if (options.format == FormatChoice::Simple)
        h.analysis_format = kFormatSimple;
    else if (h.analysis_format != kFormatFull && h.analysis_format != kFormatCompressed)
        h.analysis_format = kFormatSimple;
    std::printf("Analysis format is: %s\n", h.analysis_format.c_str());

    const double rateHz = decideSampleRate(files.input.sampleRate, h);
    std::printf("Signal sample rate is: %6.0f\n", rateHz);
    // A damaged header can claim any rate; nothing can be derived from one that is not positive.
    if (!(rateHz > 0) || !std::isfinite(rateHz))
        failf("Error: sample rate must be positive.\n");

    // openSound has already refused anything but a monaural input, so this overrides whatever
    // count the headfile carried.
    h.channel_count = 1;
    std::printf("No. of channels is %d\n", h.channel_count);
    std::printf("Comments: %s\n", h.comments.c_str());
    std::fflush(stdout);
    h.analysis_date = localTimeText();

    const float f0 = fundamentalOf(options);
    // Also catches NaN, and must precede deriveAnalysisParameters so that it is given a positive
    // fundamental.
    if (!(f0 > 0))
        failf("Error: fundamental frequency must be positive.\n");
    AnalysisParameters &p = a.parameters;
    const ParameterStatus status = deriveAnalysisParameters(rateHz, f0, &p);
    if (status == ParameterStatus::FftTooLong)
        failf("Memory allocation error\n");
    if (status == ParameterStatus::FundamentalTooHigh)
        failf("Error: fundamental frequency too high for the sample rate.\n");
    // The derived values replace the headfile's own, and have to be in place before wdat so that
    // the header describes the records that follow it.
    h.interp_factor = p.interpFactor;
    h.fundamental = p.fundamentalHz;
    h.frame_period = p.framePeriodSeconds;
    h.fft_length = p.fftLength;
    h.harmonic_count = p.harmonicCount;

    // "compressed" is read, never written: it becomes "simple" here.
    a.isFull = h.analysis_format == kFormatFull;
    if (!a.isFull)
        h.analysis_format = kFormatSimple;

    std::printf("Analysis fund. freq.is %f Hz\n", f0);
    std::printf("Number of harmonics kept in analysis is %d\n", p.harmonicCount);
    std::printf("Length of FFT used in analysis is %d\n", p.fftLength);
    std::printf("Time between analysis frames is %f seconds\n", p.framePeriodSeconds);
    std::printf("Analysis interp. factor is %f\n", p.interpFactor);
    std::printf("Analysis begun at %s\n", h.analysis_date.c_str());

    std::printf("write header to output file  ");
    std::fflush(stdout);
    // Puts the header ahead of the first record. finishAnalysisFile later writes it again over the
    // same bytes, so nothing that changes its length, such as the texts, may be altered after this
    // point.
    wdat(files.output.fd, h);
    std::printf("...completed\n");
    std::fflush(stdout);
    return a;
}

}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "harmex",
    "Harmonic analysis of a mono tone of known fundamental frequency by a phase vocoder that resamples\n"
    "the tone so that one four-period FFT frame holds exactly two periods. Writes the amplitude and\n"
    "frequency deviation of every harmonic, every half period, to an analysis file; the headfile gives\n"
    "the descriptive texts (make one with headgen).",
    "harmex 440 head.an note.wav note.an"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, printUsage);
    std::printf("HARMEX: VESKA Phase Vocoder Analysis\n");
    std::printf("WIN32 Port v1.0 ZEB January 2000\n\n");
    const Options options = parseArguments(argc, argv);
    std::printf("Phase vocoder short-time Fourier analysis computation:\n\n");

    OpenFiles files = openFiles(options);
    Analysis analysis = prepareAnalysis(options, files);
    // Refers into analysis, which stays in main until the end; finishAnalysisFile changes the
    // header beside it, not these parameters.
    const AnalysisParameters &p = analysis.parameters;

    FrameStorage storage;
    if (!allocateFrameStorage(p, &storage))
        failf("Memory allocation error\n");
    // storage.window is null until allocateFrameStorage has succeeded, and holds fftLength points,
    // the count passed here.
    hammingWindow(storage.window, p.fftLength);
    std::printf("Load Hamming window\n");
    std::fflush(stdout);

    ResampleReader resampler = makeResampleReader(p.interpFactor);
    // Made after prepareAnalysis has written the header through the same descriptor, so the phases
    // and records land behind it.
    BufferedWriter writer = makeWriter(files.output.fd);
    writer.writebackEvery = kLargeOutputWritebackBytes;
    const RecordShape shape = recordShape(p, analysis.isFull);
    // Returns only when all the frames are written, since its failures end the process; the totals
    // are therefore complete when the header is rewritten from them.
    const FrameTotals totals = analyseFrames(resampler, files.input, writer, p, shape, storage);
    finishAnalysisFile(files.output, writer, analysis.header, totals, p, options.outputPath);
    return 0;
}
