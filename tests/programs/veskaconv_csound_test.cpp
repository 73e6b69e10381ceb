// SPDX-License-Identifier: GPL-3.0-or-later
// veskaconv's files held against Csound's own readers, writers and players: sdif2ad and het_export,
// adsyn, ATSinfo and ATSadd, hetro and atsa. Audio is compared by band energies or spectra, the
// integers adsyn reads exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "dsp/fft.h"
#include "tests/support/bytes.h"
#include "tests/support/interchange_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

namespace {

constexpr double kSr = 44100;
constexpr double kF0 = 440;

std::string shellQuoted(const std::string &path)
{
    return "'" + path + "'";
}

// Runs a command line in dir with the suite's programs first on PATH; fails the test on a non-zero status.
std::string inDir(const TempDir &dir, const std::string &command)
{
    const auto [status, out] = runShell("cd " + shellQuoted(dir.path) + " && export PATH='" VESKA_BIN_DIR
                                        "':\"$PATH\" VESKA_VIEWER=true && (" + command + ") < /dev/null 2>&1");
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// Plays the instrument through Csound at 44.1 kHz into out (16-bit WAVE); returns Csound's console.
std::string csoundPlay(const TempDir &dir, const std::string &instrument, double seconds, const std::string &out,
                double zeroDbfs = 32768)
{
    char score[64];
    std::snprintf(score, sizeof score, "i1 0 %.6f\n", seconds);
    const std::string csd = "<CsoundSynthesizer>\n<CsOptions>\n-d -m0 -W -o " + out +
                            "\n</CsOptions>\n<CsInstruments>\nsr = 44100\nksmps = 1\nnchnls = 1\n0dbfs = " +
                            std::to_string(zeroDbfs) + "\ninstr 1\n" + instrument +
                            "\nendin\n</CsInstruments>\n<CsScore>\nf1 0 16384 10 1\n" + score +
                            "</CsScore>\n</CsoundSynthesizer>\n";
    writeText(dir.file("play.csd"), csd);
    return inDir(dir, "csound play.csd");
}

std::vector<double> samples(const TempDir &dir, const std::string &name)
{
    const std::vector<int16_t> s = waveSamples16(readBytes(dir.file(name)));
    return std::vector<double>(s.begin(), s.end());
}

// Power spectrum of a Hann-windowed stretch of 2^order samples from first.
std::vector<double> powerSpectrum(const std::vector<double> &x, size_t first, int order)
{
    const size_t n = size_t(1) << order;
    std::vector<float> re(n, 0), im(n, 0);
    for (size_t i = 0; i < n && first + i < x.size(); ++i)
        re[i] = float(x[first + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n))));
    veska::fft(re.data(), im.data(), order - 1);  // its order counts N = 2^(order + 1)
    std::vector<double> power(n / 2);
    for (size_t k = 0; k < n / 2; ++k) power[k] = double(re[k]) * re[k] + double(im[k]) * im[k];
    return power;
}

// Energy in the band of each harmonic (h ± f0/2) of the stretch.
std::vector<double> bandEnergies(const std::vector<double> &x, size_t first, int order, int harmonics, double gain = 1)
{
    const std::vector<double> power = powerSpectrum(x, first, order);
    const double binHz = kSr / double(size_t(1) << order);
    std::vector<double> bands(size_t(harmonics), 0);
    for (size_t k = 0; k < power.size(); ++k) {
        const long h = std::lround(double(k) * binHz / kF0);
        if (h >= 1 && h <= harmonics) bands[size_t(h - 1)] += power[k] * gain * gain;
    }
    return bands;
}

// The largest difference in dB between two sets of band energies, over bands within 40 dB of the loudest.
double largestBandDifferenceDb(const std::vector<double> &a, const std::vector<double> &b)
{
    double loudest = 0, worst = 0;
    for (double e : a) loudest = std::max(loudest, e);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] > loudest * 1e-4) worst = std::max(worst, std::fabs(10 * std::log10(b[i] / a[i])));
    return worst;
}

// Spectral SNR of b against the reference a: magnitude spectra averaged over 2048-sample frames
// (hop 1024) of 2^15 samples from first, so phases do not count and neither does adsyn playing a
// little flat (a few Hz at the eighth harmonic, which a finer spectrum would count as noise).
double spectralSnrDb(const std::vector<double> &a, const std::vector<double> &b, size_t first, double gain)
{
    constexpr int kOrder = 11;
    constexpr size_t kFrame = size_t(1) << kOrder, kSpan = 32768;
    std::vector<double> pa(kFrame / 2, 0), pb(kFrame / 2, 0);
    for (size_t at = first; at + kFrame <= first + kSpan; at += kFrame / 2) {
        const std::vector<double> fa = powerSpectrum(a, at, kOrder), fb = powerSpectrum(b, at, kOrder);
        for (size_t k = 0; k < pa.size(); ++k) {
            pa[k] += fa[k];
            pb[k] += fb[k];
        }
    }
    double signal = 0, noise = 0;
    for (size_t k = 0; k < pa.size(); ++k) {
        const double ma = std::sqrt(pa[k]), mb = std::sqrt(pb[k]) * gain;
        signal += ma * ma;
        noise += (ma - mb) * (ma - mb);
    }
    return 10 * std::log10(signal / noise);
}

// The rms of the 441 samples (10 ms) around each sample.
std::vector<double> envelope(const std::vector<double> &x)
{
    std::vector<double> sums(x.size() + 1, 0), rms(x.size());
    for (size_t n = 0; n < x.size(); ++n) sums[n + 1] = sums[n] + x[n] * x[n];
    for (size_t n = 0; n < x.size(); ++n) {
        const size_t from = n >= 220 ? n - 220 : 0, to = std::min(x.size(), n + 221);
        rms[n] = std::sqrt((sums[to] - sums[from]) / double(to - from));
    }
    return rms;
}

// A second of a 440 Hz tone of eight harmonics with vibrato, faded in and out.
void writeNote(const TempDir &dir, const std::string &name)
{
    std::vector<float> tone = harmonicTone(kF0, kSr, size_t(kSr), {6000, 3000, 2000, 1500, 1000, 700, 500, 300}, 0.005, 5);
    for (size_t n = 0; n < tone.size(); ++n) {
        const double t = double(n) / kSr;
        tone[n] *= float(std::min({1.0, t / 0.05, (1.0 - t) / 0.1}));
    }
    writeBytes(dir.file(name), waveBytes({}, toShorts(tone)));
    writeText(dir.file("head.an"), "");
    inDir(dir, "headgen -p test -i synth -P A4 h.an && mv h.an head.an");
}

bool haveCsound()
{
    return commandAvailable("csound") && commandAvailable("sdif2ad") && commandAvailable("het_export");
}

// One list of het_export's text: kind (-1 amplitude, -2 frequency) and its (ms, value) pairs.
struct HetList {
    int kind = 0;
    std::vector<std::pair<int, int>> points;
};
std::vector<HetList> hetExportLists(const std::string &text)
{
    std::vector<HetList> lists;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("HETRO", 0) == 0) line = line.find(',') == std::string::npos ? "" : line.substr(line.find(',') + 1);
        std::vector<int> values;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            if (!field.empty()) values.push_back(std::stoi(field));
        if (values.empty()) continue;
        HetList list;
        list.kind = values[0];
        for (size_t i = 1; i + 1 < values.size(); i += 2) list.points.push_back({values[i], values[i + 1]});
        lists.push_back(list);
    }
    return lists;
}

TEST(VeskaconvCsound, Sdif2adKeepsOurValuesForSteadyPartialsAndALateOne)
{
    if (!haveCsound()) GTEST_SKIP() << "csound or csound-utils not installed";
    TempDir dir;
    const std::vector<SteadyPartial> partials = {
        {1, 30, 440, 300, 0}, {1, 30, 880, 400, 0}, {1, 30, 1320, 500, 0}, {15, 30, 660, 300, 0}};
    const std::vector<TrackFrameFields> frames = steadyPartialFrames(partials, kSr);
    writeBytes(dir.file("t.mq"), trackFileBytes(trackHeaderFields(float(kSr), 1024, int32_t(frames.size())), frames));
    inDir(dir, "veskaconv t.mq t.sdif && sdif2ad t.sdif t.ads && het_export t.ads t.txt");
    const Bytes text = readBytes(dir.file("t.txt"));
    const std::vector<HetList> lists = hetExportLists(std::string(text.begin(), text.end()));
    ASSERT_EQ(lists.size(), 8u);
    const double frameSeconds = double(float(128 / kSr)), preRoll = (1024 / 4.0 - 129) / 128;
    for (size_t q = 0; q < partials.size(); ++q) {
        SCOPED_TRACE(partials[q].freq);
        const SteadyPartial &p = partials[q];
        const HetList &amp = lists[2 * q], &freq = lists[2 * q + 1];
        EXPECT_EQ(amp.kind, -1);
        EXPECT_EQ(freq.kind, -2);
        // Birth, the detected frames and the death, at whole ms of each frame's centre.
        ASSERT_EQ(amp.points.size(), size_t(p.last - p.first + 3));
        const int loud = int(p.amp / 32768.0 / emphasisGain(p.freq, kSr) * 32767);
        for (size_t i = 0; i < amp.points.size(); ++i) {
            const int frame = p.first - 1 + int(i);
            EXPECT_EQ(amp.points[i].first, int((frame + preRoll) * frameSeconds * 1000)) << i;
            EXPECT_NEAR(amp.points[i].second, i == 0 || i + 1 == amp.points.size() ? 0 : loud, 1) << i;
            EXPECT_EQ(freq.points[i].second, int(p.freq)) << i;
        }
    }
}

TEST(VeskaconvCsound, SdifOfATrackexAnalysisPlaysLikeTrackosc2ThroughAdsyn)
{
    if (!haveCsound()) GTEST_SKIP() << "csound or csound-utils not installed";
    TempDir dir;
    writeNote(dir, "note.wav");
    inDir(dir, "trackex 100 head.an note.wav note.mq -60 && veskaconv note.mq note.sdif && sdif2ad note.sdif note.ads"
               " && trackosc2 note.mq tosc.wav 1 1");
    csoundPlay(dir, "a1 adsyn 1, 1, 1, \"note.ads\"\nout a1", 1.0, "adsyn.wav");
    const std::vector<double> ours = samples(dir, "tosc.wav"), theirs = samples(dir, "adsyn.wav");
    // adsyn plays half the stored amplitude.
    const double worst = largestBandDifferenceDb(bandEnergies(ours, 8820, 15, 8), bandEnergies(theirs, 8820, 15, 8, 2));
    std::printf("SDIF via sdif2ad and adsyn against trackosc2: largest band difference %.3f dB\n", worst);
    EXPECT_LT(worst, 1.0);
}

TEST(VeskaconvCsound, AtsFixtureIsEchoedByAtsinfoAndPlayedByAtsadd)
{
    if (!haveCsound()) GTEST_SKIP() << "csound not installed";
    TempDir dir;
    const float a440 = float(0.5 * 32768 * emphasisGain(440, kSr)), a1000 = float(0.25 * 32768 * emphasisGain(1000, kSr));
    const std::vector<SteadyPartial> partials = {{1, 400, 440, a440, 0}, {1, 400, 1000, a1000, 0}};
    const std::vector<TrackFrameFields> frames = steadyPartialFrames(partials, kSr);
    writeBytes(dir.file("t.mq"), trackFileBytes(trackHeaderFields(float(kSr), 1024, int32_t(frames.size())), frames));
    inDir(dir, "veskaconv t.mq t.ats");
    std::string instrument;
    for (int i = 0; i <= 8; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "i%d ATSinfo \"t.ats\", %d\n", i, i);
        instrument += line;
    }
    instrument += "prints \"header %f %f %f %f %f %f %f %f %f\\n\", i0, i1, i2, i3, i4, i5, i6, i7, i8\n"
                  "ktime line 0, p3, p3\na1 ATSadd ktime, 1, \"t.ats\", 1, 2\nout a1";
    const std::string out = csoundPlay(dir, instrument, 1.0, "ats.wav", 1);
    ASSERT_NE(out.find("header "), std::string::npos) << out;
    double h[9];
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("header ") + 7, "%lf %lf %lf %lf %lf %lf %lf %lf %lf", &h[0], &h[1], &h[2],
                          &h[3], &h[4], &h[5], &h[6], &h[7], &h[8]), 9) << out;
    // ATSinfo's locations: sample rate, frame size, window size, partials, frames, max amplitude,
    // max frequency, duration, type.
    EXPECT_EQ(h[0], kSr);
    EXPECT_EQ(h[1], 128);
    EXPECT_EQ(h[2], 511);
    EXPECT_EQ(h[3], 2);
    EXPECT_EQ(h[4], double(frames.size() + 1));
    EXPECT_NEAR(h[5], 0.5, 1e-5);
    EXPECT_EQ(h[6], 1000);
    EXPECT_EQ(h[8], 2);
    // Amplitude at a frequency over 0.5 s, a whole number of periods of both: a partial 0.1 Hz off
    // would lose 1.6 % of it there, so this holds the frequencies too.
    const std::vector<double> x = samples(dir, "ats.wav");
    ASSERT_GE(x.size(), 33075u);
    for (const auto &[freq, amp] : {std::pair{440.0, 0.5}, std::pair{1000.0, 0.25}}) {
        double re = 0, im = 0;
        for (size_t n = 11025; n < 33075; ++n) {
            re += x[n] * std::cos(2 * M_PI * freq * double(n) / kSr);
            im += x[n] * std::sin(2 * M_PI * freq * double(n) / kSr);
        }
        const double measured = 2 * std::hypot(re, im) / 22050 / 32767;
        std::printf("ATSadd of the fixture: %.4f at %.0f Hz\n", measured, freq);
        EXPECT_NEAR(measured, amp, amp * 0.005) << freq;
    }
}

TEST(VeskaconvCsound, AtsOfATrackexAnalysisLinesUpWithTheRecordingThroughAtsadd)
{
    if (!haveCsound()) GTEST_SKIP() << "csound not installed";
    TempDir dir;
    writeNote(dir, "note.wav");
    inDir(dir, "trackex 100 head.an note.wav note.mq -60 && veskaconv note.mq note.ats && trackosc2 note.mq tosc.wav 1 1");
    csoundPlay(dir, "inp ATSinfo \"note.ats\", 3\nktime line 0, p3, p3\na1 ATSadd ktime, 1, \"note.ats\", 1, inp\nout a1",
               1.0, "ats.wav", 1);
    const std::vector<double> note = samples(dir, "note.wav"), ats = samples(dir, "ats.wav"), ours = samples(dir, "tosc.wav");
    // The lag that lines the envelopes up best (the fade-in and fade-out): ATSadd plays no phases,
    // so the waveforms themselves may match at any lag within a period.
    const std::vector<double> noteEnvelope = envelope(note), atsEnvelope = envelope(ats);
    int bestLag = 0;
    double best = 1e300;
    for (int lag = -256; lag <= 256; ++lag) {
        double sum = 0;
        for (size_t n = 1000; n + 1000 < noteEnvelope.size(); ++n) {
            const long m = long(n) + lag;
            const double other = m >= 0 && size_t(m) < atsEnvelope.size() ? atsEnvelope[size_t(m)] : 0;
            sum += (noteEnvelope[n] - other) * (noteEnvelope[n] - other);
        }
        if (sum < best) {
            best = sum;
            bestLag = lag;
        }
    }
    const double worst = largestBandDifferenceDb(bandEnergies(ours, 8820, 15, 8), bandEnergies(ats, 8820, 15, 8));
    std::printf("ATS via ATSadd: envelope lag %d samples against the recording, largest band difference %.3f dB against trackosc2\n",
                bestLag, worst);
    EXPECT_LE(std::abs(bestLag), 128);
    EXPECT_LT(worst, 1.0);
}

// A partial-track file from another tool's analysis: trackview draws it, trackosc2 plays it, and
// its spectrum is held against the tool's own resynthesis.
double importedSnrDb(const TempDir &dir, const std::string &analysis, const std::string &theirs, double theirGain)
{
    inDir(dir, "veskaconv " + analysis + " imported.mq && trackosc2 imported.mq imported.wav 1 1");
    writeText(dir.file("commands"), "q\n");
    const auto [status, out] = runShell("cd " + shellQuoted(dir.path) + " && VESKA_VIEWER=true VESKA_TEMP=. '" VESKA_BIN_DIR
                                        "/trackview' imported.mq 0 1000 2 2 < commands 2>&1");
    EXPECT_EQ(status, 0) << out;
    bool drawn = false;
    for (const std::string &name : dir.names()) drawn = drawn || name.find(".eps") != std::string::npos;
    EXPECT_TRUE(drawn) << "trackview left no page";
    return spectralSnrDb(samples(dir, theirs), samples(dir, "imported.wav"), 8820, 1 / theirGain);
}

TEST(VeskaconvCsound, HetroSdifBecomesTracksThatTrackosc2Plays)
{
    if (!haveCsound()) GTEST_SKIP() << "csound not installed";
    TempDir dir;
    writeNote(dir, "note.wav");
    inDir(dir, "csound -U hetro -f440 -h8 note.wav note.sdif && csound -U hetro -f440 -h8 note.wav note.het");
    csoundPlay(dir, "a1 adsyn 1, 1, 1, \"note.het\"\nout a1", 1.0, "adsyn.wav");
    // adsyn plays half of what hetro stored; trackosc2 plays all of it.
    const double snr = importedSnrDb(dir, "note.sdif", "adsyn.wav", 2);
    std::printf("hetro's SDIF through veskaconv and trackosc2 against adsyn of hetro's own file: spectral SNR %.1f dB\n", snr);
    EXPECT_GT(snr, 25.0);  // 31.2 dB when measured
}

TEST(VeskaconvCsound, AtsaAnalysisBecomesTracksThatTrackosc2Plays)
{
    if (!haveCsound()) GTEST_SKIP() << "csound not installed";
    // atsa always writes its residual to this one path, whoever runs it.
    const char *atsaResidual = "/tmp/atsa_res.wav";
    if (access(atsaResidual, F_OK) == 0 && access(atsaResidual, W_OK) != 0)
        GTEST_SKIP() << "Csound's atsa writes " << atsaResidual << ", which another user's run left and this user cannot replace";
    TempDir dir;
    writeNote(dir, "note.wav");
    inDir(dir, "csound -U atsa -l 200 note.wav note.ats");
    csoundPlay(dir, "inp ATSinfo \"note.ats\", 3\nktime line 0, p3, p3\na1 ATSadd ktime, 1, \"note.ats\", 1, inp\nout a1",
               1.0, "ats.wav", 1);
    const double snr = importedSnrDb(dir, "note.ats", "ats.wav", 1);
    std::printf("atsa's ATS through veskaconv and trackosc2 against ATSadd of atsa's own file: spectral SNR %.1f dB\n", snr);
    EXPECT_GT(snr, 38.0);  // 45.9 dB when measured
}

TEST(VeskaconvCsound, AdsynFileOfAHarmexAnalysisPlaysLikeHarmosc)
{
    if (!haveCsound()) GTEST_SKIP() << "csound or csound-utils not installed";
    TempDir dir;
    writeNote(dir, "note.wav");
    inDir(dir, "harmex 440 head.an note.wav note.an && harmosc note.an plain.wav && veskaconv note.an note.het"
               " && veskaconv note.an note.ads && het_export note.ads back.txt");
    // Csound reads from the binary file the integers of the text, and they are the analysis's: the
    // first harmonic's 6000 and 440 Hz in the steady part.
    const Bytes ours = readBytes(dir.file("note.het")), back = readBytes(dir.file("back.txt"));
    std::string text(ours.begin(), ours.end());
    for (size_t at = text.find(",32767\n"); at != std::string::npos; at = text.find(",32767\n", at))
        text.erase(at, 6);
    const std::vector<HetList> written = hetExportLists(text), read = hetExportLists(std::string(back.begin(), back.end()));
    ASSERT_EQ(written.size(), 2u * 50);
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].points, written[i].points) << "list " << i;
    for (const auto &[ms, amp] : written[0].points)
        if (ms > 200 && ms < 800) {
            EXPECT_NEAR(amp, 6000, 120) << ms;
        }
    for (const auto &[ms, hz] : written[1].points)
        if (ms > 200 && ms < 800) {
            EXPECT_NEAR(hz, 440, 3) << ms;
        }
    csoundPlay(dir, "a1 adsyn 1, 1, 1, \"note.het\"\nout a1", 1.0, "adsyn.wav");
    const double worst = largestBandDifferenceDb(bandEnergies(samples(dir, "plain.wav"), 8820, 15, 8),
                                                 bandEnergies(samples(dir, "adsyn.wav"), 8820, 15, 8, 2));
    std::printf("adsyn text from harmex through adsyn against harmosc: largest band difference %.3f dB\n", worst);
    EXPECT_LT(worst, 1.0);
}

}  // namespace

// The residual written into an ATS file's noise bands: ATSaddnz plays them at the level trackosc2 -r
// adds the residual's noise.
TEST(VeskaconvCsound, ResidualInAtsNoiseBandsPlaysThroughAtsaddnzAtTrackosc2sLevel)
{
    if (!haveCsound()) GTEST_SKIP() << "csound not installed";
    TempDir dir;
    writeNote(dir, "note.wav");
    std::vector<int16_t> breath = waveSamples16(readBytes(dir.file("note.wav")));
    unsigned state = 7;
    for (int16_t &s : breath) {
        state = state * 1664525u + 1013904223u;
        s = int16_t(s + int(state >> 22) - 512);  // white noise of about 300 rms
    }
    writeBytes(dir.file("breath.wav"), waveBytes({}, breath));
    inDir(dir, "trackex -r note.rs 100 head.an breath.wav note.mq 40 && veskaconv -r note.rs note.mq note.ats && "
               "trackosc2 note.mq sines.wav 1 1 && trackosc2 -r note.rs note.mq noisy.wav 1 1");
    // Ten header doubles, then per frame its time, three values per partial slot and 25 bands.
    const Bytes ats = readBytes(dir.file("note.ats"));
    ASSERT_GE(ats.size(), 80u);
    double head[10];
    for (size_t i = 0; i < 10; ++i) head[i] = leDoubleAt(ats, 8 * i);
    EXPECT_EQ(head[9], 4.0);
    EXPECT_EQ(ats.size(), size_t(8 * (10 + head[5] * (1 + head[4] * 3 + 25))));
    csoundPlay(dir, "ktime line 0, p3, p3\na1 ATSaddnz ktime, \"note.ats\", 25\nout a1", 1.0, "nz.wav");
    const std::vector<double> nz = samples(dir, "nz.wav"), noisy = samples(dir, "noisy.wav"), sines = samples(dir, "sines.wav");
    double theirs = 0, ours = 0;
    const size_t from = 8820, to = 35280;  // 0.2 to 0.8 s
    ASSERT_GT(std::min({nz.size(), noisy.size(), sines.size()}), to);
    for (size_t n = from; n < to; ++n) {
        theirs += nz[n] * nz[n];
        ours += (noisy[n] - sines[n]) * (noisy[n] - sines[n]);
    }
    const double differenceDb = 10 * std::log10(theirs / ours);
    std::printf("ATSaddnz against trackosc2 -r's noise: %.2f dB\n", differenceDb);
    EXPECT_NEAR(differenceDb, 0, 1.0);
}
