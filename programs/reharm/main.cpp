// SPDX-License-Identifier: GPL-3.0-or-later
// reharm: converts a partial-track file into a "simple" harmonic analysis file, tracking the
// fundamental of every frame first.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/header.h"
#include "base/errors.h"
#include "base/program.h"
#include "console/console.h"
#include "fileio/descriptor.h"
#include "fileio/output_file.h"
#include "programs/reharm/fundamental_tracking.h"
#include "programs/reharm/harmonic_conversion.h"

using namespace veska;

namespace {

// The program runs two passes over one track descriptor. The arguments are parsed into Options and
// the descriptors gathered in Files; fcheck then writes a fundamental for the frames to the
// temporary file, and convertToHarmonics reads that file side by side with the track file to fill
// the output. The track descriptor is shared, so it has to be rewound between the passes. The
// output is published last, after the conversion has reported success.
struct Options {
    const char *mqPath = nullptr;
    const char *anPath = nullptr;
    double frmin = 0, frmax = 0, thresh = 0, hai = 0, fa = 0;
    int32_t nhar = 0;
};

// A descriptor of -1 means not opened yet; refuse relies on this to skip closing temp.
struct Files {
    int mq = -1;
    OutputFile an;
    int temp = -1;
};

void printBanner()
{
    printf("\nREHARM: convert VESKA .mq file to .an file\n");
    printf("V1.0 ZEB January 2000\n");
}

void printUsage(const char *)
{
    printf("\nUsage: reharm mqfile anfile frmin frmax thresh hai fa nhar\n");
    printf("\nwhere   mqfile = mq format file to convert\n"
           "        anfile = name of new an format file\n"
           "        frmin  = minimum freq expected in file\n"
           "        frmax  = maximum frequency expected in file\n"
           "        thresh = amplitude threshold for analysis (-20 to 10)\n"
           "        hai    = harmonic aceptance interval (0.01 to 0.1)\n"
           "        fa     = analysis fundamental frequency for ORMIDA\n"
           "        nhar   = number of harmonics to keep\n");
}

// A bare call shows just the usage text, while a call with some but too few arguments gets the
// error line first.
[[noreturn]] void usage(bool anyArgument)
{
    if (anyArgument) printf("\nError: insufficient parmeters\n");
    usageExit(printUsage, "reharm");
}

// The count of 9 is the program name plus eight arguments. Each number passes its range check
// before it is converted.
Options parseArguments(int argc, char **argv)
{
    if (argc < 9) usage(argc > 1);
    Options options;
    options.mqPath = argv[1];
    options.anPath = argv[2];
    // The threshold is the one value 0 is good for: text that is no number must not pass as 0.
    // The others' range checks refuse it.
    requireNumberArgument("reharm", "thresh", argv[5]);
    const char *names[] = {"frmin", "frmax", "thresh", "hai", "fa", "nhar"};
    // The names start at the third argument, so argv[3] pairs with names[0], frmin, and argv[8]
    // with names[5], nhar, the one value checked against the int range.
    for (int i = 3; i <= 8; ++i)
        requireArgumentInRange("reharm", names[i - 3], argv[i], i == 8 ? NumberRange::Int : NumberRange::Float);
    options.frmin = leadingValue<double>(argv[3], Conversion::AnyDouble);
    options.frmax = leadingValue<double>(argv[4], Conversion::AnyDouble);
    options.thresh = leadingValue<double>(argv[5], Conversion::AnyDouble);
    options.hai = leadingValue<double>(argv[6], Conversion::AnyDouble);
    options.fa = leadingValue<double>(argv[7], Conversion::AnyDouble);
    options.nhar = leadingValue<int>(argv[8], Conversion::SaturatedInt);
    return options;
}

// Needs mq and the output open already; temp may still be -1. Does not return, because failf ends
// the program.
[[noreturn]] void refuse(Files &files, const char *message)
{
    close(files.mq);
    abandonOutput(files.an);
    if (files.temp >= 0) close(files.temp);
    failf("%s", message);
}

// Returns the message for the first value that fails, or null when all pass. The tests are written
// as negated comparisons so that NaN, which compares false with everything, is refused too. frmin
// and frmax are compared as floats because the search receives floats: 440 and 440.00000001 differ
// as doubles but become the same float, an empty range.
const char *rangeError(const Options &o)
{
    if (!(o.frmin > 0)) return "reharm: error: frmin must be positive\n";
    if (!(o.frmax > 0)) return "reharm: error: frmax must be positive\n";
    // An empty range would leave every frame without a fundamental and quietly write a file of zeros.
    if (!(float(o.frmin) < float(o.frmax))) return "reharm: error: frmin must be below frmax\n";
    if (!(o.thresh >= -100 && o.thresh <= 100))
        return "reharm: error: value for amplitude threshold (thresh) out of range\n";
    // hai is relative to the harmonic's frequency: with 0.05 and a fundamental of 440 Hz, harmonic
    // 2 at 880 Hz takes peaks less than 44 Hz away.
    if (!(o.hai >= 0.01 && o.hai <= 0.1))
        return "reharm: error: value for harmonic acceptance interval (hai) out of range\n";
    // harmonicsToWrite divides half the sample rate by fa, so zero must not get through.
    if (!(o.fa > 0)) return "reharm: error: fa must be positive\n";
    if (!(o.nhar > 0)) return "reharm: error: nhar must be positive\n";
    return nullptr;
}

// The fundamental file lives only as long as its descriptor: it has no name, so no path that ends
// reharm, a failure deep inside or a signal included, leaves it behind.
int createTemporaryFile()
{
    const char *dir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the pattern below would become a name in the root
    // directory.
    const std::string folder = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
#ifdef O_TMPFILE
    // Opened for both reading and writing, since one pass fills the file and the next reads it
    // through the same descriptor. A failure here falls through to the named file below.
    const int unnamed = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
#endif
    // A file system without unnamed files: the name lives from one call to the next, with the
    // signals that end reharm held back meanwhile, so that none can leave it behind.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signalNumber);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    std::string pattern = folder + "/reharmXXXXXX";
    // mkstemp replaces the X characters inside pattern itself, so the unlink that follows sees the
    // name really created.
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) unlink(pattern.c_str());
    // Putting back the saved mask, rather than unblocking the three signals, keeps any that were
    // blocked before. One that arrived meanwhile is delivered now, after the name is gone.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return fd;
}

Files openFiles(const Options &options)
{
    Files files;
    files.mq = openInputFile(options.mqPath);
    if (files.mq < 0) {
        failf("reharm: unable to open infile %s\n", options.mqPath);
    }
    refuseUnreadableInput(files.mq, options.mqPath);
    // The wrong kind of input is refused before the output exists.
    refuseWrongKind(files.mq, options.mqPath, AnalysisKind::PartialTrack);
    refuseOutputNamingInput(options.anPath, {options.mqPath});
    if (!openOutput(files.an, options.anPath)) {
        // Saved first because close may overwrite errno.
        const int reason = errno;
        close(files.mq);
        failf("reharm: unable to open outfile %s\n%s\n", options.anPath, strerror(reason));
    }
    // The output is open from here on, so failures go through refuse, which abandons it.
    if (const char *message = rangeError(options)) refuse(files, message);
    files.temp = createTemporaryFile();
    if (files.temp < 0) refuse(files, "reharm: error: unable to create temporary file\n");
    return files;
}

}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "reharm",
    "Converts a partial-track file into a \"simple\" harmonic analysis file: tracks the fundamental of\n"
    "every frame between frmin and frmax and takes the strongest peak near each harmonic.\n"
    "thresh is neither a level in dB nor relative to a frame's loudest peak: each record's linear\n"
    "amplitude as trackex stored it (in sample units, of the sound pre-emphasised by 1 - 0.95 z^-1,\n"
    "which stores a partial of amplitude A as about A/13 at 440 Hz, A/7 at 1 kHz, A/2 at 4 kHz) must\n"
    "exceed it to take part in the search. Rule of thumb: 1 keeps every detected peak but not the\n"
    "zero-amplitude points where tracks begin and end; 10 to 100 leave out quiet noise peaks; a\n"
    "negative value keeps the begin and end points too, which pull the search off the tone.",
    "reharm note.mq re.an 300 600 1 0.05 440 20"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, printUsage);
    printBanner();
    const Options options = parseArguments(argc, argv);
    Files files = openFiles(options);

    // fineRatio keeps its default of 1.01, so the finer second scan stays on.
    TrackingParameters tracking;
    tracking.minFreq = float(options.frmin);
    tracking.maxFreq = float(options.frmax);
    tracking.threshold = float(options.thresh);
    tracking.scanRatio = 1.05;
    if (fcheck(files.mq, tracking, files.temp, 44100.0f) != 0) refuse(files, "reharm: error finding fundamental\n");

    // Tracking has moved the offset of this descriptor, and convertToHarmonics expects to find the
    // header at the start.
    if (!seekTo(files.mq, 0)) {
        failf("Error rewinding mq file\n");
    }
    ConversionParameters conversion;
    conversion.hai = float(options.hai);
    conversion.fa = float(options.fa);
    conversion.nhar = options.nhar;
    conversion.correctEmphasis = true;
    if (!convertToHarmonics(files.mq, files.temp, files.an.fd, conversion)) {
        failf("Unable to complete conversion.\n");
    }
    close(files.mq);
    close(files.temp);
    // Reached only after the frames have been flushed and the header rewritten with the final
    // frame count and duration.
    if (!publishOutput(files.an)) {
        failf("file write error\nUnable to complete conversion.\n");
    }
    return 0;
}
