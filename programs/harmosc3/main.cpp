// SPDX-License-Identifier: GPL-3.0-or-later
// harmosc3: shortens a tone by cutting frames out of its steady part, keeping attack and decay.
#include <algorithm>
#include <cstdio>

#include "base/errors.h"
#include "synth/shorten_analysis.h"
#include "synth/synth_command_line.h"
#include "synth/synthesize.h"

using namespace veska;

namespace {

// Resynthesizes a tone at a shorter length by compressing only the part between t1 and t2. After
// startSynthRun has loaded the analysis and readParameters has collected seven values, checkTimes
// ends the program if the times cannot work with this file. Only then does main derive the steady
// part's factor and pass three segments, the outer two at factor 1, to finishSynthRun. The text
// constants are shared by the usage printers, which differ slightly in their wording.
constexpr const char *kFloatFlagLine = "     where '-f' means write 32bit floating-point samples (wav, snd formats)\n";
constexpr const char *kSwapFlagLine = "           '-x' means exchange byte order for '.fp' or '.sh' files.\n";
constexpr const char *kInteractiveFlagLine = "           '-i' means enter other parameters interactively.\n";
constexpr const char *kRedirectLine = "               (to redirect parameter list from text file)\n";
// Stops before dur, because the two long usage texts describe that value in different words and
// each prints its own ending.
constexpr const char *kParameterLinesStart =
    "SR    : output Sample Rate\nf1    : fundamental frequency for synthesis\n"
    "nhar  : number of harmonics to synthesize\nampfac: amplitude scale factor\n"
    "t1    : time at end of attack (start of steady-state tone)\n"
    "t2    : time at start of decay (end of steady-state tone)\n";
// Used as a printf format, so every call must pass exactly three strings: the program name and two
// flag lines.
constexpr const char *kOneLineUsage = "Usage: %s [-f][-i][-x] anfile synfile SR f1 nhar ampfac t1 t2 dur\n%s%s\n";

struct Parameters {
    float sampleRate, fundamental, ampfac, t1, t2, duration;
    int harmonics;
};

void printFlagLines()
{
    std::printf("%s%s%s", kFloatFlagLine, kSwapFlagLine, kInteractiveFlagLine);
}

void printUsage(const char *program)
{
    std::printf("Usage: %s [-f][-i] [-x] anfile synfile [SR f1 nhar ampfac t1 t2 dur]\n\n", program);
    printFlagLines();
    std::printf("OR: %s [-x] -i anfile synfile < datfile.txt\n", program);
    std::printf("%s%s", kRedirectLine, kParameterLinesStart);
    std::printf("dur   : new reduced duration (preserving attack and decay)\n"
                "        (t1 + olddur - t2 < dur <= olddur)\n");
}

void printInsufficientUsage(const char *program)
{
    std::printf("Insufficient arguments.\n");
    std::printf("Usage: %s [-f][-i][-x] anfile synfile SR f1 nhar ampfac t1 t2 dur\n\n", program);
    printFlagLines();
    std::printf("OR:  %s [-x] -i anfile synfile < datfile.txt\n", program);
    std::printf("%s%s", kRedirectLine, kParameterLinesStart);
    std::printf("dur   : new (reduced) duration\n        (t1 + olddur - t2 < dur <= olddur)\n");
}

constexpr const char *kParameterNames[] = {"sample rate (SR)", "fundamental frequency (f1)", "harmonic count (nhar)",
                                           "amplitude scale factor(ampfac)", "t1", "t2", "dur"};

// The letters follow kParameterNames one for one, and the d in third place is nhar. readParameters
// relies on the same order and on there being seven values.
constexpr SynthParameters kParameters = {"\nGive SR, f1, nhar, ampfac, t1, t2, dur\n", "ffdffff",
                                            "Error: all values are required\n",
                                            [](const char *program) {
                                                std::printf("Insufficient arguments.\n");
                                                std::printf(kOneLineUsage, program, kFloatFlagLine, kSwapFlagLine);
                                            },
                                            kParameterNames};

Parameters readParameters(const SynthRun &run, int argc, char **argv)
{
    double v[7];
    readSynthParameters(run, argc, argv, kParameters, v);
    // nhar is typed third but stored last, so v[2] closes the list and the values after it move up
    // one place: v[3] is ampfac, v[6] duration.
    return {float(v[0]), float(v[1]), float(v[3]), float(v[4]), float(v[5]), float(v[6]), int(v[2])};
}

// The new duration must keep attack and decay whole and lie within the analysis.
void checkTimes(const Parameters &p, const HarmonicData &data)
{
    const float oldDuration = data.header.duration;
    // failf does not return, so each check below can count on those before it. A duration equal to
    // the original passes.
    if (p.duration > oldDuration)
        failf("Error: Given duration = %.3f is too large\nMust be less than original duration = %.3f\n",
              p.duration, oldDuration);
    // Attack plus decay is the part that may not shrink. With t1 = 0.3, t2 = 1.6 and an original
    // of 2 s this is 0.3 + 2 - 1.6 = 0.7 s, so dur = 1.2 is accepted and leaves 0.5 s for the
    // steady part.
    const double attackAndDecay = double(p.t1) + double(oldDuration) - double(p.t2);
    // Written as a negated "greater than" so that equality is refused, which would leave no steady
    // part, and so that a NaN is refused too; a NaN duration gets past the first comparison.
    if (!(double(p.duration) > attackAndDecay))
        failf("Error: Given duration = %.3f is too small\nMust be greater than attack + decay = %.3f\n", p.duration,
              attackAndDecay);
    if (!(p.t1 < p.t2))
        failf("Error: Time values (t1=%.3f, t2=%.3f) incompatible.\nt2 must be greater than t1\n", p.t1, p.t2);
    // Computed only after t1 < t2 is known, so the steady part has a positive length. In the
    // example above, 1.3 s must shrink to 0.5 s, a factor of about 0.385.
    const float tf2 = steadyFraction(oldDuration, p.duration, p.t1, p.t2);
    // Tries the plan against the real frame period and frame count, since times that agree with
    // the header's duration may still not fit the frames present. Failing here stops the run
    // before synthesis starts.
    if (!planShortening(p.t1, p.t2, tf2, data.header.frame_period, data.frameCount).fits)
        failf("Error: t2 = %.3f lies beyond the end of the analysis (%.3f)\n", p.t2, oldDuration);
}

constexpr ProgramHelp kProgramHelp = {
    "harmosc3",
    "Additive resynthesis that shortens a tone while keeping its attack and decay, cutting frames out\n"
    "of the steady part between t1 and t2 with a smooth cross-fade.",
    "harmosc3 note.an short.wav 44100 440 20 1 0.3 1.6 1.2"};

constexpr SynthDriver kDriver = {
    kProgramHelp,
    "\nHARMOSC3: Time-compressed additive resynthesis with interpolation\n"
    "WIN32 port v1.0 by ZEB, January 2000.\n\n",
    printUsage, printInsufficientUsage, /* takes new parameters */ true};

}  // namespace

// Fills the same segment fields as harmosc2 but keeps the Stretch mapping and sets the second flag
// to true, so copying the harmosc2 variant would not do.
const SynthVariant kHarmosc3Variant = {
    "harmosc3", SynthReport::WithDuration, true, true, SynthTimeMapping::Stretch,
    "\nTime in output file:\n", "\n", kAuIsSnd, "No memory!\n",
};

int main(int argc, char **argv)
{
    SynthRun run;
    startSynthRun(argc, argv, kDriver, run);
    const Parameters p = readParameters(run, argc, argv);
    std::printf("SR=%f, f1=%.2f, nhar=%d, ampfac=%.3f\n", p.sampleRate, p.fundamental, p.harmonics, p.ampfac);
    std::printf("t1=%.4f, t2=%.4f, dur=%.4f\n", p.t1, p.t2, p.duration);
    checkTimes(p, run.data);

    const float oldDuration = run.data.header.duration;
    // Takes the same arguments as in checkTimes, so the factor used for synthesis is the one whose
    // plan was found to fit.
    const float tf2 = steadyFraction(oldDuration, p.duration, p.t1, p.t2);
    std::printf("\n");
    const float starts[3] = {0.0f, p.t1, p.t2};
    const float factors[3] = {1.0f, tf2, 1.0f};
    for (int i = 0; i < 3; ++i) {
        std::printf("For segment %d: original start time = %.3f, ", i + 1, starts[i]);
        std::printf("time factor = %.3f\n", factors[i]);
    }

    SynthRequest request = repitchRequest(run, p.sampleRate, p.fundamental, p.harmonics, p.ampfac);
    // Boundaries are in original time, ending at the old duration rather than the new one; the
    // factor 1 on the outer segments is what keeps attack and decay at their length.
    request.segmentStarts = {0.0f, p.t1, p.t2, oldDuration};
    request.segmentFactors = {1.0f, tf2, 1.0f};
    finishSynthRun(run, "\nBegin synthesis\n", kHarmosc3Variant, request);
    return 0;
}
