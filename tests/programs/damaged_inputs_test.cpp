// SPDX-License-Identifier: GPL-3.0-or-later
// Every program that reads files, fed good files damaged in the ways a full disk, a foreign writer
// or a hostile sender damages them: cut short, counts and sizes at 0, -1, 2^31 - 1 and 2^32 - 1,
// frame counts that lie, links past the end. Each run must end with a status of its own (no signal,
// no hang) and leave every file it read exactly as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/bytes.h"
#include "tests/support/harmonic_fixtures.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

namespace {

// Builds well-formed analysis, track and sound files in memory, derives damaged copies from them
// and runs the command-line programs on the results. Each generator returns a list of labelled
// byte strings, and damagesOf picks the generator by the kind of input a program reads. The
// kReaders table holds one way of calling a program per entry; runReaderOn writes the bytes into a
// folder, lets the entry add its good companions, records the folder's contents and only then
// starts the program. The tests compare the folder with that record afterwards, so companions must
// exist before it is taken.
struct Damage {
    std::string what;
    Bytes bytes;
};

// The kind decides both which damages a reader gets (damagesOf) and the suffix of its input file
// (suffixOf), so a new value needs a case in each. The last two tests also use it to tell sounds
// from analyses.
enum class InputKind { Harmonic, Track, Wave, Sun, Raw };

// Byte offsets of the header numbers after the texts.
enum HeaderNumber : size_t {
    // These offsets count from the end of the texts, whose length varies, so numbersAt has to be
    // added. With 30 bytes of texts, frame_count would lie at 30 + 36 = 66.
    kSampleRate = 4,
    kDuration = 8,
    kFundamental = 16,
    kFramePeriod = 20,
    kFftLength = 24,
    kHarmonicCount = 28,
    kFrameCount = 36,
};
// The frame count is the last number: it starts at 36 and takes 4 bytes, so the data begin 40
// bytes after the texts.
constexpr size_t kHeaderNumbersBytes = 40;

// 0, -1 (which is also 2^32 - 1), 2^31 - 1 and -2^31.
const uint32_t kHostileCounts[] = {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u};
// The same edges for 16-bit fields: 0, then -1, 32767 and -32768 when read as signed, or 65535,
// 32767 and 32768 when read as unsigned.
const uint16_t kHostileShorts[] = {0u, 0xFFFFu, 0x7FFFu, 0x8000u};
// NaN makes a test such as v <= 0 false, so it slips past a plain sign check. 1e30 and 1e-30 are
// finite and positive, but the first does not fit an integer type of 32 or 64 bits.
const float kHostileNumbers[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f, 1e-30f};

// Gives the offset of the first header number.
size_t numbersAt(const HeaderFields &h)
{
    // The one added per text is its closing NUL, which size() does not count: "ab" and an empty
    // text take 3 + 1 = 4 bytes.
    size_t at = 0;
    for (const std::string &text : h.texts) at += text.size() + 1;
    return at;
}

// Takes the bytes by value, so the caller's good file stays whole and can be the base of the next
// damage. Both at and at + 1 must lie inside it, since the indexing is not checked.
Bytes withBe16At(Bytes b, size_t at, uint16_t v)
{
    // The high byte goes first: 0x7FFF is stored as 7F FF.
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
    return b;
}

Bytes withBeFloatAt(Bytes b, size_t at, float v)
{
    // Copies the float's bit pattern instead of converting its value: -1.0f becomes 0xBF800000,
    // and a NaN keeps its bits.
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return withBe32At(b, at, u);
}

std::string hex(uint32_t v)
{
    // The longest result, "0xffffffff", needs 11 bytes with its NUL. The # flag adds no prefix to
    // zero, which prints as plain 0.
    char text[16];
    std::snprintf(text, sizeof text, "%#x", v);
    return text;
}

// Adds one shortened copy for each offset in cuts.
void addCuts(std::vector<Damage> &out, const std::string &base, const Bytes &good, const std::vector<size_t> &cuts)
{
    // An offset at or past the end is skipped, because a cut there would leave the good file and
    // the label would be untrue. Offset 0 is kept and gives an empty file.
    for (size_t at : cuts)
        if (at < good.size()) out.push_back({base + " cut at " + std::to_string(at), prefix(good, at)});
}

// Crosses the given fields with kHostileCounts, one changed field per copy, so a failure points at
// a single number. Three fields give 3 * 4 = 12 damages. The offsets in fields are relative to
// numbers, the place where the header's numbers begin.
void addHeaderCounts(std::vector<Damage> &out, const std::string &base, const Bytes &good, size_t numbers,
                     const std::vector<std::pair<const char *, size_t>> &fields)
{
    for (const auto &[name, at] : fields)
        for (uint32_t v : kHostileCounts)
            out.push_back({base + " " + name + " " + hex(v), withBe32At(good, numbers + at, v)});
}

// The counterpart of addHeaderCounts for the four float fields: 4 fields by 5 values give 20
// damages.
void addHeaderNumbers(std::vector<Damage> &out, const std::string &base, const Bytes &good, size_t numbers)
{
    const std::pair<const char *, size_t> fields[] = {
        {"sample_rate", kSampleRate}, {"duration", kDuration}, {"fundamental", kFundamental}, {"frame_period", kFramePeriod}};
    for (const auto &[name, at] : fields)
        for (float v : kHostileNumbers)
            out.push_back({base + " " + name + " " + std::to_string(v), withBeFloatAt(good, numbers + at, v)});
}

// Cuts inside the texts and numbers of the header, at its end and just after it.
std::vector<size_t> headerCuts(size_t numbers)
{
    // In order: nothing at all, one byte, the middle of the texts, the texts without their last
    // NUL, the texts alone, half of a number, one byte into the frame period (20 + 1), the numbers
    // less their last byte, the whole header without data, and the header with one byte of data.
    return {0, 1, numbers / 2, numbers - 1, numbers, numbers + 2, numbers + 21, numbers + kHeaderNumbersBytes - 1,
            numbers + kHeaderNumbersBytes, numbers + kHeaderNumbersBytes + 1};
}

// These two sizes go into the headers and also into the offset arithmetic below. With 4 harmonics
// a simple file has 4 * 4 = 16 bytes of phases and 8 * 4 = 32 bytes per frame.
constexpr int kHarmonics = 4;
constexpr int kFrames = 6;

// Damages four storage formats the same way, so that each format's reading code meets the same
// cuts and counts, and adds two files that are wrong as a whole.
std::vector<Damage> harmonicDamages()
{
    std::vector<Damage> out;
    // The first value differs between frames and between harmonics: frame 2 with h = 1 gives 1000
    // / 2 + 2 = 502. The integer codes below follow the same pattern, 20000 / 2 + 2 = 10002.
    const auto pair = [](int frame, int h) { return FloatPairFields{1000.0f / float(h + 1) + float(frame), 0.5f}; };
    const auto code = [](int frame, int h) { return CodePairFields{uint16_t(20000 / (h + 1) + frame), 32767}; };
    struct Base {
        std::string name;
        HeaderFields header;
        Bytes good;
        // Used only to place the cuts, so they must agree with what the fixture writes. A compact
        // pair is two 16-bit codes, 4 bytes instead of 8, and the full format is sized by 16
        // harmonics, half of the 32 given to its header, not by kHarmonics.
        size_t phaseBytes, frameBytes;
    };
    const HeaderFields simple = harmonicHeader("simple", kHarmonics, kFrames);
    const HeaderFields compressed = harmonicHeader("compressed", kHarmonics, kFrames);
    const HeaderFields compact = harmonicHeader("compact", kHarmonics, kFrames);
    const HeaderFields full = harmonicHeader("full", kHarmonics, kFrames, 32);
    const Base bases[] = {
        {"simple", simple, simpleFile(simple, pair), 4 * kHarmonics, 8 * kHarmonics},
        {"compressed", compressed, simpleFile(compressed, pair), 4 * kHarmonics, 8 * kHarmonics},
        {"compact", compact, compactFile(compact, code), 4 * kHarmonics, 4 * kHarmonics},
        {"full", full, fullFile(full, pair), 4 * 16, 8 * 16},
    };
    // Each base has its own texts, so the place of its numbers is worked out anew.
    for (const Base &b : bases) {
        const size_t numbers = numbersAt(b.header);
        const size_t data = numbers + kHeaderNumbersBytes;
        std::vector<size_t> cuts = headerCuts(numbers);
        // For the simple format these fall 3, 15 and 17 bytes into the data, around the phase
        // block of 16; at 32, the middle of the first frame; at 85, five bytes into the third
        // frame; and one byte before the end.
        for (size_t at : {data + 3, data + b.phaseBytes - 1, data + b.phaseBytes + 1, data + b.phaseBytes + b.frameBytes / 2,
                          data + b.phaseBytes + 2 * b.frameBytes + 5, b.good.size() - 1})
            cuts.push_back(at);
        addCuts(out, b.name, b.good, cuts);
        // All three are 32-bit integers in the header. The harmonic count and the FFT length
        // matter here because record sizes can follow from them, so a wild value may turn into a
        // wild allocation or seek.
        addHeaderCounts(out, b.name, b.good, numbers,
                        {{"frame_count", kFrameCount}, {"harmonic_count", kHarmonicCount}, {"fft_length", kFftLength}});
        // Frame counts that do not match the data.
        for (int32_t frames : {kFrames - 2, kFrames + 1, 1000000})
            out.push_back({b.name + " frame_count says " + std::to_string(frames), withBe32At(b.good, numbers + kFrameCount, uint32_t(frames))});
        // The float fields are damaged in one format only; the other three get the cuts and the
        // integer fields.
        if (b.name == "simple") addHeaderNumbers(out, b.name, b.good, numbers);
    }
    // A texts field without its NUL up to the end of the file, and a format nobody knows.
    out.push_back({"text without end", Bytes(5000, 'x')});
    // Apart from the format's name this file is well formed, with the body of a simple one behind
    // its header.
    const HeaderFields unknown = harmonicHeader("bogus", kHarmonics, kFrames);
    out.push_back({"unknown format", simpleFile(unknown, pair)});
    return out;
}

constexpr int kTrackFrames = 6;
constexpr int kTracks = 3;

// Record k of a frame links to record k + 1 of the next, counted from 1, so the three tracks near
// 440, 880 and 1320 run straight through. The last frame has no next one and takes lastLink: 0
// ends the tracks there, and any other value names a record in a frame that does not exist.
std::vector<TrackFrameFields> goodTrackFrames(int16_t lastLink = 0)
{
    std::vector<TrackFrameFields> frames;
    for (int f = 0; f < kTrackFrames; ++f) {
        TrackFrameFields frame;
        for (int k = 0; k < kTracks; ++k) {
            const int16_t link = f + 1 < kTrackFrames ? int16_t(k + 1) : lastLink;
            frame.push_back({1000.0f + 100.0f * float(f), 440.0f * float(k + 1), 0.1f * float(f), link});
        }
        frames.push_back(frame);
    }
    return frames;
}

// Besides cuts and header numbers, a track file has counts and links inside its data, so these are
// overwritten in place as well.
std::vector<Damage> trackDamages()
{
    std::vector<Damage> out;
    const HeaderFields header = trackHeaderFields(22050, 1024, kTrackFrames);
    const Bytes good = trackFileBytes(header, goodTrackFrames());
    const size_t numbers = numbersAt(header);
    const size_t data = numbers + kHeaderNumbersBytes;
    // A frame is a 2-byte record count and then 14 bytes per record, three floats and a 16-bit
    // link: 2 + 14 * 3 = 44.
    const size_t frameBytes = 2 + 14 * kTracks;
    std::vector<size_t> cuts = headerCuts(numbers);
    // These split the first count, leave it without records, stop inside the first record, split
    // the second frame's count at 45, take the last byte of a link in the third frame at 2 * 44 +
    // 2 + 13 = 103, and drop the file's last byte.
    for (size_t at : {data + 1, data + 2, data + 9, data + frameBytes + 1, data + 2 * frameBytes + 2 + 13, good.size() - 1})
        cuts.push_back(at);
    addCuts(out, "track", good, cuts);
    addHeaderCounts(out, "track", good, numbers, {{"frame_count", kFrameCount}, {"fft_length", kFftLength}});
    // The data hold six frames: 1 claims too few, 11 a few too many, and a million far more than
    // the file could contain.
    for (int32_t frames : {1, kTrackFrames + 5, 1000000})
        out.push_back({"track frame_count says " + std::to_string(frames), withBe32At(good, numbers + kFrameCount, uint32_t(frames))});
    addHeaderNumbers(out, "track", good, numbers);
    // Record counts of the second frame, and links of its first record.
    const size_t second = data + frameBytes;
    // The second frame is used so that one good frame has been read before the count goes wrong. A
    // wrong count also shifts where every later frame seems to begin.
    for (uint16_t v : kHostileShorts) out.push_back({"track framelen " + hex(v), withBe16At(good, second, v)});
    // The link follows the count (2 bytes) and three floats (12 bytes). The next frame has three
    // records, so 4 is the first number past its end; the last two values are -1 and -32768 when
    // signed.
    for (uint16_t v : {uint16_t(4), uint16_t(500), uint16_t(0x7FFF), uint16_t(0xFFFF), uint16_t(0x8000)})
        out.push_back({"track link " + hex(v), withBe16At(good, second + 2 + 12, v)});
    // Every record of the last frame linking past the end of the file.
    out.push_back({"track last links", trackFileBytes(header, goodTrackFrames(2))});
    return out;
}

// The Wave, Sun and raw inputs all carry these samples, so they differ only in what surrounds the
// sound.
std::vector<int16_t> toneSamples()
{
    return toShorts(harmonicTone(440, 22050, 5000, {8000, 4000, 2000}));
}

// Sets the rate and leaves every other field at its default; waveDamages adds a chunk to a copy of
// this.
WaveFields waveFields()
{
    WaveFields fields;
    fields.rateHz = 22050;
    return fields;
}

Bytes goodWave() { return waveBytes(waveFields(), toneSamples()); }

// Works on the RIFF layout, whose numbers are little-endian, hence the Le helpers here and the Be
// ones for the other headers.
std::vector<Damage> waveDamages()
{
    std::vector<Damage> out;
    const WaveFields fields = waveFields();
    const Bytes good = goodWave();
    // The cuts sit on or beside the borders of the 44-byte header: 3 and 4 at the end of the RIFF
    // tag, 19 and 20 at the end of the fmt size, 36 before the data chunk, 43 inside its size. 44
    // leaves a header without samples, and 45 adds half a sample.
    addCuts(out, "wave", good, {0, 3, 4, 11, 12, 19, 20, 30, 36, 40, 43, 44, 45, good.size() / 2, good.size() - 1});
    // These fixed offsets hold only while goodWave has no chunk ahead of "fmt ", which would move
    // everything behind it.
    const std::pair<const char *, size_t> sizes[] = {{"RIFF size", 4}, {"fmt size", 16}, {"rate", 24}, {"byte rate", 28}, {"data size", 40}};
    for (const auto &[name, at] : sizes)
        for (uint32_t v : kHostileCounts) out.push_back({std::string("wave ") + name + " " + hex(v), withLe32At(good, at, v)});
    const std::pair<const char *, size_t> shorts[] = {{"format", 20}, {"channels", 22}, {"block align", 32}, {"bits", 34}};
    for (const auto &[name, at] : shorts)
        for (uint16_t v : kHostileShorts) out.push_back({std::string("wave ") + name + " " + hex(v), withLe16At(good, at, v)});
    // A chunk before "fmt " whose size runs past the end.
    WaveFields chunky = fields;
    // Overwrites the chunk's size, 4 bytes into it. The chunk's body starts at byte 20 of the
    // file, and 20 + 0xFFFFFFF0 wraps to 4 in 32 bits, so a reader that adds carelessly would land
    // back inside the file instead of past its end.
    chunky.chunksBeforeFmt.push_back(withLe32At(riffChunk("LIST", Bytes(8, 0)), 4, 0xFFFFFFF0u));
    out.push_back({"wave chunk past the end", waveBytes(chunky, toneSamples())});
    return out;
}

// The Sun header is a row of big-endian 32-bit words, with the magic number first and the five
// fields listed here after it.
std::vector<Damage> sunDamages()
{
    std::vector<Damage> out;
    const Bytes good = sunBytes(22050, 1, toneSamples());
    // 11 and 23 each stop one byte short of a field's end, the data size and the channel count.
    addCuts(out, "sun", good, {0, 3, 4, 11, 23, 27, 28, 29, good.size() / 2, good.size() - 1});
    const std::pair<const char *, size_t> fields[] = {
        {"data offset", 4}, {"data size", 8}, {"encoding", 12}, {"rate", 16}, {"channels", 20}};
    for (const auto &[name, at] : fields)
        for (uint32_t v : kHostileCounts) out.push_back({std::string("sun ") + name + " " + hex(v), withBe32At(good, at, v)});
    return out;
}

// Headerless 16-bit samples: nothing to damage but the length.
std::vector<Damage> rawDamages()
{
    std::vector<Damage> out;
    const Bytes good = rawShortBytes(toneSamples());
    // The odd lengths 1, 3 and 1001 end in half a sample, 2 leaves exactly one sample and 0 none.
    addCuts(out, "raw", good, {0, 1, 2, 3, 1001, good.size() - 1});
    return out;
}

std::vector<Damage> damagesOf(InputKind kind)
{
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a kind added later; the return after it only serves values outside the enum.
    switch (kind) {
    case InputKind::Harmonic: return harmonicDamages();
    case InputKind::Track: return trackDamages();
    case InputKind::Wave: return waveDamages();
    case InputKind::Sun: return sunDamages();
    case InputKind::Raw: return rawDamages();
    }
    return {};
}

// Used wherever a test creates the input file, so a program sees the suffix of the kind it expects
// even when the contents are of another kind.
const char *suffixOf(InputKind kind)
{
    switch (kind) {
    case InputKind::Harmonic: return ".an";
    case InputKind::Track: return ".mq";
    case InputKind::Wave: return ".wav";
    case InputKind::Sun: return ".snd";
    case InputKind::Raw: return ".sh";
    }
    return "";
}

// What a program is given: the damaged file sits at `input`, good companions in the same folder.
struct Invocation {
    // May be empty: harmpack is told its file's name on standard input, so the path then sits in
    // stdinText.
    std::vector<std::string> args;
    std::string stdinText;
};

// One way of running one program. A program can have several entries, for other kinds of input or
// for the damaged file in another argument's place.
struct Reader {
    // Becomes part of the test's name and is what readerNamed looks up, so it must be unique and
    // made of letters, digits and underscores.
    const char *name;
    const char *program;
    InputKind kind;
    // Called after the input has been written. It may create further files in dir as a side
    // effect, as goodHarmonicFile does, and should name outputs inside dir so that the tests can
    // see what was left.
    std::function<Invocation(const TempDir &dir, const std::string &input)> invocation;
    bool rewritesInput = false;  // harmpack replaces a file it converted (and says " -- complete")
};

// Good companions: a harmonic file as headfile or second file.
std::string goodHarmonicFile(const TempDir &dir)
{
    // Writes the file each time it is called and returns its path, so it can stand directly in an
    // argument list. The name good.an cannot clash with the tested input, which is called "in"
    // plus a suffix.
    const HeaderFields header = harmonicHeader("simple", kHarmonics, kFrames);
    const std::string path = dir.file("good.an");
    writeBytes(path, simpleFile(header, [](int frame, int h) { return FloatPairFields{1000.0f / float(h + 1) + float(frame), 0.5f}; }));
    return path;
}

Invocation simple(std::vector<std::string> args, std::string stdinText = "") { return {std::move(args), std::move(stdinText)}; }

// The damages run once for every entry, so each new entry costs as many program runs as its kind
// has damages.
const Reader kReaders[] = {
    {"harmex_wave", "harmex", InputKind::Wave,
     [](const TempDir &d, const std::string &in) { return simple({"440", goodHarmonicFile(d), in, d.file("out.an")}); }},
    {"harmex_sun", "harmex", InputKind::Sun,
     [](const TempDir &d, const std::string &in) { return simple({"440", goodHarmonicFile(d), in, d.file("out.an")}); }},
    {"harmex_headfile", "harmex", InputKind::Harmonic,
     [](const TempDir &d, const std::string &in) {
         // Here the headfile is the damaged one, so the sound has to be good; otherwise a failure
         // could come from either.
         writeBytes(d.file("tone.wav"), goodWave());
         return simple({"440", in, d.file("tone.wav"), d.file("out.an")});
     }},
    {"harmex_raw", "harmex", InputKind::Raw,
     [](const TempDir &d, const std::string &in) { return simple({"440", goodHarmonicFile(d), in, d.file("out.an")}); }},
    {"trackex_wave", "trackex", InputKind::Wave,
     [](const TempDir &d, const std::string &in) { return simple({"100", goodHarmonicFile(d), in, d.file("out.mq"), "30"}); }},
    {"trackex_sun", "trackex", InputKind::Sun,
     [](const TempDir &d, const std::string &in) { return simple({"100", goodHarmonicFile(d), in, d.file("out.mq"), "30"}); }},
    {"trackex_raw", "trackex", InputKind::Raw,
     [](const TempDir &d, const std::string &in) { return simple({"100", goodHarmonicFile(d), in, d.file("out.mq"), "30"}); }},
    {"trackex_headfile", "trackex", InputKind::Harmonic,
     [](const TempDir &d, const std::string &in) {
         writeBytes(d.file("tone.wav"), goodWave());
         return simple({"100", in, d.file("tone.wav"), d.file("out.mq"), "30"});
     }},
    {"notecut_wave", "notecut", InputKind::Wave,
     [](const TempDir &, const std::string &in) { return simple({"-t100", "-d0.01", in}); }},
    {"notecut_sun", "notecut", InputKind::Sun,
     [](const TempDir &, const std::string &in) { return simple({"-t100", "-d0.01", in}); }},
    {"reharm", "reharm", InputKind::Track,
     [](const TempDir &d, const std::string &in) { return simple({in, d.file("out.an"), "50", "1000", "0", "0.05", "200", "10"}); }},
    {"trackosc2", "trackosc2", InputKind::Track,
     [](const TempDir &d, const std::string &in) { return simple({in, d.file("out.wav"), "1", "2"}); }},
    {"harmosc", "harmosc", InputKind::Harmonic,
     [](const TempDir &d, const std::string &in) { return simple({in, d.file("out.wav")}); }},
    {"harmosc1", "harmosc1", InputKind::Harmonic,
     [](const TempDir &d, const std::string &in) { return simple({in, d.file("out.wav"), "22050", "440", "4", "1", "0.5"}); }},
    {"harmosc2", "harmosc2", InputKind::Harmonic,
     [](const TempDir &d, const std::string &in) {
         return simple({in, d.file("out.wav"), "22050", "440", "4", "1", "1", "0.02", "2", "0.04", "1"});
     }},
    {"harmosc3", "harmosc3", InputKind::Harmonic,
     [](const TempDir &d, const std::string &in) {
         return simple({in, d.file("out.wav"), "22050", "440", "4", "1", "0.01", "0.04", "0.05"});
     }},
    {"trackview_3d", "trackview", InputKind::Track,
     [](const TempDir &, const std::string &in) {
         return simple({in, "0", "5000", "1", "3", "1", "0", "0.001", "1000"}, "u\nn 1 3\nA 30 20\nd 1\n0\nT 0 0.02\nq\n");
     }},
    {"trackview_2d", "trackview", InputKind::Track,
     [](const TempDir &, const std::string &in) { return simple({in, "0", "5000", "1", "2", "1"}, "v 100 3000\nn 1 4\nq\n"); }},
    {"trackscape", "trackscape", InputKind::Track,
     [](const TempDir &, const std::string &in) { return simple({in, "0", "5000", "1000", "0.02", "1"}, "\n\n\nn 2 3\nu\nq\n"); }},
    {"trackchart", "trackchart", InputKind::Track,
     [](const TempDir &, const std::string &in) { return simple({in, "0", "5000", "0.02", "1"}, "\n\n\nn 2 3\nu\nq\n"); }},
    {"harmhead_an", "harmhead", InputKind::Harmonic, [](const TempDir &, const std::string &in) { return simple({in}); }},
    {"harmhead_mq", "harmhead", InputKind::Track, [](const TempDir &, const std::string &in) { return simple({in}); }},
    {"harmlist", "harmlist", InputKind::Harmonic, [](const TempDir &, const std::string &in) { return simple({in}, "\na\n"); }},
    {"harmlist_frequencies", "harmlist", InputKind::Harmonic,
     [](const TempDir &, const std::string &in) { return simple({in}, "2\nf\n"); }},
    {"harmlist2", "harmlist2", InputKind::Harmonic,
     [](const TempDir &, const std::string &in) { return simple({in, "0.005", "0.1", "3"}); }},
    {"harmdiff_first", "harmdiff", InputKind::Harmonic,
     [](const TempDir &d, const std::string &in) { return simple({in, goodHarmonicFile(d)}, "\n"); }},
    {"harmdiff_second", "harmdiff", InputKind::Harmonic,
     [](const TempDir &d, const std::string &in) { return simple({goodHarmonicFile(d), in}, "0\n"); }},
    {"harmpack", "harmpack", InputKind::Harmonic,
     [](const TempDir &, const std::string &in) { return simple({}, "1\n" + in + "\n"); }, true},
    {"harmpack_nh", "harmpack", InputKind::Harmonic,
     [](const TempDir &, const std::string &in) { return simple({"-nh"}, "1\n" + in + " 2\n"); }, true},
    {"floatlist_an", "floatlist", InputKind::Harmonic, [](const TempDir &, const std::string &in) { return simple({in}); }},
    {"floatlist_mq", "floatlist", InputKind::Track, [](const TempDir &, const std::string &in) { return simple({in}); }},
    {"tracklist", "tracklist", InputKind::Track, [](const TempDir &, const std::string &in) { return simple({in}); }},
};

// Looks at the text on standard error, because the exit status alone does not tell a sanitizer's
// report from a program's own refusal.
bool sanitizerReported(const RunResult &r)
{
    return r.stderrText.find("ERROR: AddressSanitizer") != std::string::npos ||
           r.stderrText.find("runtime error:") != std::string::npos;
}

// GoogleTest finds this through the parameter's namespace; without it a failing parameter would be
// shown as raw bytes.
void PrintTo(const Reader &reader, std::ostream *out) { *out << reader.name; }

// Only the TEST_P below uses this fixture, and its tests are listed under Readers/DamagedInput.
// The plain TESTs that share the name have no parameter and cannot call GetParam.
class DamagedInput : public ::testing::TestWithParam<Reader> {};

// What a test needs to judge a run after the program has ended; the folder itself belongs to the
// caller and must outlive the checks.
struct ReaderRun {
    std::string input;
    // Everything in the folder before the run is an input the program must not change.
    std::vector<std::pair<std::string, Bytes>> before;
    RunResult result;
};

// Runs the reader on bytes given as its input file in dir, with its good companions.
ReaderRun runReaderOn(const Reader &reader, const TempDir &dir, const Bytes &bytes)
{
    ReaderRun run;
    run.input = dir.file(std::string("in") + suffixOf(reader.kind));
    writeBytes(run.input, bytes);
    // The order matters: the input exists before this call, the call adds the companions, and the
    // loop after it records both. A file that appears later is then the program's doing.
    const Invocation call = reader.invocation(dir, run.input);
    for (const std::string &name : dir.names()) run.before.push_back({name, readBytes(dir.file(name))});

    RunOptions options;
    options.stdinText = call.stdinText;
    options.workingDir = dir.path;
    // The viewer is the command true, which ends at once, so no page is shown. Pages go into the
    // same folder, where a leftover one is noticed.
    options.env = {{"VESKA_VIEWER", "true"}, {"VESKA_TEMP", dir.path}};
    // A program that hangs is reported through timedOut instead of holding up the suite.
    options.timeoutSeconds = 10;
    run.result = runProgram(reader.program, call.args, options);
    return run;
}

TEST_P(DamagedInput, EndsWithAStatusAndLeavesItsInputsAsTheyWere)
{
    const Reader &reader = GetParam();
    if (!fileExists(programPath(reader.program))) GTEST_SKIP() << reader.program << " is not built";
    // Each damage gets a folder of its own, so what one run leaves cannot affect the next.
    for (const Damage &damage : damagesOf(reader.kind)) {
        SCOPED_TRACE(damage.what);
        TempDir dir;
        const ReaderRun run = runReaderOn(reader, dir, damage.bytes);
        const std::string &input = run.input;
        const auto &before = run.before;
        const RunResult &r = run.result;
        // Collects everything wrong with one run, so a single failure shows it all beside the
        // program's output, and the loop goes on to the next damage.
        std::string faults;
        if (r.timedOut) faults += " timed out;";
        if (r.signal != 0) faults += " ended by signal " + std::to_string(r.signal) + ";";
        if (!r.timedOut && r.signal == 0 && r.status < 0) faults += " no exit status;";
        // Silence is a fault whatever the status: a program has to say something about a damaged
        // file, or about the work it did.
        if (r.stdoutText.empty() && r.stderrText.empty()) faults += " said nothing;";
        // In a sanitizer build a report ends the program with an ordinary status.
        if (sanitizerReported(r)) faults += " sanitizer report;";
        // Some damages still leave a file that harmpack can convert. Only when it says so may its
        // input differ, and the companions stay under the check even then.
        const bool converted = reader.rewritesInput && r.stdoutText.find(" -- complete") != std::string::npos;
        for (const auto &[name, bytes] : before)
            if (!(converted && dir.file(name) == input) && readBytes(dir.file(name)) != bytes) faults += " changed " + name + ";";
        if (!faults.empty())
            ADD_FAILURE() << reader.program << " on " << damage.what << ":" << faults << " status " << r.status << "\n"
                          << r.stdoutText << r.stderrText;
    }
}

// The last argument names each test after its entry, so one reader can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Readers, DamagedInput, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<Reader> &info) { return std::string(info.param.name); });

// Returns a reference into kReaders, which lives as long as the program.
const Reader &readerNamed(const std::string &name)
{
    for (const Reader &reader : kReaders)
        if (name == reader.name) return reader;
    // A misspelt name in the writers table stops the test program instead of quietly dropping a
    // row.
    std::abort();
}

// A file shorter than its header says, or with a record count that cannot be right, is damaged even
// where part of it could be used: the writers end with 1, publish nothing, and leave an earlier
// output as it was (trackosc2 never replaces one, so there is none for it); the listings end with 1
// too. Each program is first run on the good file, so that a failure is the damage's doing.
TEST(DamagedInput, AWriterGivenADamagedFileFailsAndPublishesNothing)
{
    const auto pair = [](int frame, int h) { return FloatPairFields{1000.0f / float(h + 1) + float(frame), 0.5f}; };
    const HeaderFields harmonicFields = harmonicHeader("simple", kHarmonics, kFrames);
    const Bytes harmonics = simpleFile(harmonicFields, pair);
    const size_t harmonicNumbers = numbersAt(harmonicFields);
    // The first file holds six frames and claims seven. The second loses 8 * 4 + 3 = 35 bytes: the
    // whole last frame of 32 and three bytes of the one before, which is frame 4 counted from 0.
    const std::vector<Damage> harmonicCuts = {
        {"header says one frame more", withBe32At(harmonics, harmonicNumbers + kFrameCount, uint32_t(kFrames + 1))},
        {"cut inside frame 4", prefix(harmonics, harmonics.size() - 8 * kHarmonics - 3)},
    };
    const HeaderFields trackFields = trackHeaderFields(22050, 1024, kTrackFrames);
    const Bytes tracks = trackFileBytes(trackFields, goodTrackFrames());
    // Skips the first frame, 2 + 14 * 3 = 44 bytes, to reach the second frame's record count.
    const size_t second = numbersAt(trackFields) + kHeaderNumbersBytes + 2 + 14 * kTracks;
    // 0x7FFF asks for 32767 records of 14 bytes, far more than the file holds, and 0xFFFF is -1 as
    // a signed count. Losing 5 bytes leaves 9 of the last record's 14.
    const std::vector<Damage> trackCuts = {
        {"second frame's count past the end", withBe16At(tracks, second, 0x7FFF)},
        {"second frame's count negative", withBe16At(tracks, second, 0xFFFF)},
        {"cut inside the last frame's records", prefix(tracks, tracks.size() - 5)},
    };
    const struct {
        const char *reader;
        const char *output;  // empty: the input is the output; "-": standard output
    } writers[] = {
        {"harmosc", "out.wav"}, {"harmosc1", "out.wav"}, {"harmosc2", "out.wav"}, {"harmosc3", "out.wav"},
        {"harmpack", ""},       {"harmpack_nh", ""},     {"reharm", "out.an"},    {"trackosc2", "out.wav"},
        {"harmlist", "-"},      {"harmlist2", "-"},      {"harmdiff_first", "-"}, {"harmdiff_second", "-"},
    };
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    for (const auto &w : writers) {
        const Reader &reader = readerNamed(w.reader);
        const bool tracked = reader.kind == InputKind::Track;
        // True only where a separate output file exists that the program may replace, which leaves
        // out harmpack, the listings and trackosc2.
        const bool keepsEarlier = *w.output != '\0' && std::string(w.output) != "-" && std::string(reader.program) != "trackosc2";
        {
            SCOPED_TRACE(std::string(w.reader) + " on the good file");
            TempDir dir;
            EXPECT_EQ(runReaderOn(reader, dir, tracked ? tracks : harmonics).result.status, 0);
        }
        for (const Damage &damage : tracked ? trackCuts : harmonicCuts) {
            SCOPED_TRACE(std::string(w.reader) + ", " + damage.what);
            TempDir dir;
            // Written before runReaderOn takes its record, so the loop over run.before also proves
            // that the earlier output survived.
            if (keepsEarlier) writeBytes(dir.file(w.output), earlier);
            const ReaderRun run = runReaderOn(reader, dir, damage.bytes);
            EXPECT_EQ(run.result.status, 1) << run.result.stdoutText << run.result.stderrText;
            EXPECT_EQ(run.result.signal, 0);
            for (const auto &[name, bytes] : run.before) EXPECT_EQ(readBytes(dir.file(name)), bytes) << name;
            // Together with the comparison above this means that no file was added: neither an
            // output nor a temporary one.
            EXPECT_EQ(dir.names().size(), run.before.size()) << "an output was left";
        }
    }
}

// What stands at an input's name when it is no file to read: a directory, a FIFO (with a writer, so
// that opening it does not wait), a device that never ends or is always empty, an empty file. Every
// reader names the input and what it is, and ends with 1. An empty sound file is raw samples, none of
// them, which the analysers take.
TEST(DamagedInput, AnInputThatIsNoFileIsNamedWithWhatItIs)
{
    enum class Shape { Directory, Fifo, Zero, Null, Empty };
    // The text is what must follow the input's path in the message, so each row checks the name
    // and the reason at once.
    const struct { Shape shape; const char *said; } shapes[] = {
        {Shape::Directory, " is a directory\n"},
        {Shape::Fifo, " is not a regular file: it cannot be read twice\n"},
        {Shape::Zero, " is not a regular file: it cannot be read twice\n"},
        {Shape::Null, " is not a regular file: it cannot be read twice\n"},
        {Shape::Empty, " is empty\n"},
    };
    for (const Reader &reader : kReaders) {
        const bool isSound = reader.kind == InputKind::Wave || reader.kind == InputKind::Sun || reader.kind == InputKind::Raw;
        // Six entries, those of harmex and trackex that read a sound, skip the empty file. notecut
        // reads sounds too but must refuse it.
        const bool takesEmpty = isSound && std::string(reader.program) != "notecut";
        for (const auto &s : shapes) {
            if (s.shape == Shape::Empty && takesEmpty) continue;
            SCOPED_TRACE(std::string(reader.name) + ": " + s.said);
            TempDir dir;
            const std::string input = dir.file(std::string("in") + suffixOf(reader.kind));
            int writer = -1;
            switch (s.shape) {
            case Shape::Directory: ASSERT_EQ(::mkdir(input.c_str(), 0777), 0); break;
            case Shape::Fifo:
                ASSERT_EQ(::mkfifo(input.c_str(), 0666), 0);
                // Opening for both reading and writing does not wait for another end on Linux. The
                // descriptor stays open until the program has ended, so the program's own open
                // finds a writer, while a read would get no data and run into the timeout.
                writer = ::open(input.c_str(), O_RDWR | O_NONBLOCK);
                ASSERT_GE(writer, 0);
                break;
            // A link keeps the input's usual name and suffix while the program opens the device
            // behind it.
            case Shape::Zero: ASSERT_EQ(::symlink("/dev/zero", input.c_str()), 0); break;
            case Shape::Null: ASSERT_EQ(::symlink("/dev/null", input.c_str()), 0); break;
            case Shape::Empty: writeBytes(input, {}); break;
            }
            const Invocation call = reader.invocation(dir, input);
            // Only names are recorded, not contents as in runReaderOn: reading the FIFO or
            // /dev/zero here would not come to an end.
            const std::vector<std::string> before = dir.names();
            RunOptions options;
            options.stdinText = call.stdinText;
            options.workingDir = dir.path;
            options.env = {{"VESKA_VIEWER", "true"}, {"VESKA_TEMP", dir.path}};
            options.timeoutSeconds = 10;
            const RunResult r = runProgram(reader.program, call.args, options);
            if (writer >= 0) ::close(writer);
            EXPECT_EQ(r.status, 1);
            // The two streams are joined because the programs may complain on either one.
            EXPECT_NE((r.stdoutText + r.stderrText).find(input + s.said), std::string::npos) << r.stdoutText << r.stderrText;
            EXPECT_EQ(dir.names(), before) << "an output was left";
        }
    }
}

// The plotting programs' command loops keep a rejected value for the next picture, and trackscape
// and trackchart check nothing: answers at the ends of every range must still give pictures.
TEST(DamagedInput, PlottingCommandsAtTheEndsOfTheirRanges)
{
    const struct {
        const char *program;
        std::vector<std::string> args;
        std::string commands;
    } cases[] = {
        {"trackview", {"0", "5000", "1", "3", "1", "0", "0.001", "1000"},
         "n 2147483647 2147483647\nu\nn -2147483648 5\nu\nT 3e38 3e38\nu\nT 0 1e-30\nu\nv 0 2147483647\nu\n"
         "v 5 5\nu\nA 90 90\nA 0 0\nu\nA 1e300 -1e300\nu\na 1e-300\nu\nt 1e300\nu\nt 0\n3 -5\nu\n3 0\nu\n2\nu\nd 1\n1\nq\n"},
        {"trackscape", {"0", "5000", "1000", "0.02", "1"},
         "f 5 5\nu\nf 2147483647 -2147483648\nu\nv 0\nu\nv -1e300\nu\na 90 90\na 1e300 0\nn 2147483647 2147483647\n"
         "n -5 -5\n\nT -1 3e38\nT 3e38 1e-30\n\nt 1e30\nt -1e30\nm 7\nd 5\n-5\nh\nq\n"},
        {"trackchart", {"0", "5000", "0.02", "1"},
         "f 5 5\nu\nf 2147483647 -2147483648\nu\nt 1e300\nt -1e300\nn 2147483647 2147483647\nn -5 -5\n\n"
         "T -1 3e38\nT 3e38 1e-30\n\nm 7\nh\nx\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        // Goes on to the next program instead of skipping the test, so those that are built still
        // run.
        if (!fileExists(programPath(c.program))) continue;
        TempDir dir;
        const std::string input = dir.file("in.mq");
        // The track file is good, so whatever goes wrong comes from the commands.
        const Bytes good = trackFileBytes(trackHeaderFields(22050, 1024, kTrackFrames), goodTrackFrames());
        writeBytes(input, good);
        std::vector<std::string> args = {input};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.workingDir = dir.path;
        options.env = {{"VESKA_VIEWER", "true"}, {"VESKA_TEMP", dir.path}};
        options.timeoutSeconds = 10;
        // The whole script, then every prefix of it that ends at a line end, as if input ended there.
        std::vector<size_t> ends = {c.commands.size()};
        // The + 1 keeps the newline: "n 1\nq\n" gives 6 for the whole, then 4 and 6. Prefixes
        // matter because input may end while the program is waiting for its next command.
        for (size_t at = c.commands.find('\n'); at != std::string::npos; at = c.commands.find('\n', at + 1)) ends.push_back(at + 1);
        for (size_t end : ends) {
            options.stdinText = c.commands.substr(0, end);
            const RunResult r = runProgram(c.program, args, options);
            EXPECT_FALSE(r.timedOut) << options.stdinText;
            EXPECT_EQ(r.signal, 0) << options.stdinText << r.stderrText;
            // No fixed status is asked for, since some prefixes stop before the command that
            // quits; ending by itself is enough.
            EXPECT_GE(r.status, 0) << options.stdinText;
            EXPECT_FALSE(sanitizerReported(r)) << options.stdinText << r.stderrText;
            // HasFailure covers the whole test, so after a failure in one program a later one
            // still gets its first run, the full script, before its loop ends.
            if (::testing::Test::HasFailure()) break;
        }
        EXPECT_TRUE(readBytes(input) == good);
    }
}

}  // namespace

// A sound file where an analysis belongs, and a partial-track file where a harmonic analysis
// belongs (or the other way round), or a residual file where either belongs, is refused by name
// before anything is written; harmhead, floatlist and the analysers' headfiles take any kind of
// analysis.
class AnalysisReader : public ::testing::TestWithParam<Reader> {};

// The files here are undamaged and differ only in kind. runReaderOn gives them the suffix the
// reader expects, such as WAVE bytes in in.an, so the refusal has to come from the contents.
TEST_P(AnalysisReader, WrongKindOfFileIsRefusedByName)
{
    const Reader &reader = GetParam();
    if (!fileExists(programPath(reader.program))) GTEST_SKIP() << reader.program << " is not built";
    const std::string program = reader.program;
    // These four get only the two sound files. harmex and trackex are here through their headfile
    // entries, since analysisReaders leaves out the entries that read sounds.
    const bool eitherKind = program == "harmhead" || program == "floatlist" || program == "harmex" || program == "trackex";
    const Bytes tracks = trackFileBytes(trackHeaderFields(22050, 1024, kTrackFrames), goodTrackFrames());
    const Bytes harmonics = simpleFile(harmonicHeader("simple", kHarmonics, kFrames),
                                       [](int frame, int h) { return FloatPairFields{100.0f * float(h) + float(frame), 0.5f}; });
    struct Row {
        const char *what;
        Bytes bytes;
        const char *refusal;
    };
    // As in the test above, the refusal is the text that follows the input's path.
    std::vector<Row> rows = {
        {"WAVE", goodWave(), " is a sound file, not an analysis file\n"},
        {"Sun", sunBytes(22050, 1, toneSamples()), " is a sound file, not an analysis file\n"},
    };
    // Partial tracks go only to readers of harmonic files, and the next condition is its mirror
    // image, so no reader is handed its own kind as a wrong one.
    if (!eitherKind && reader.kind == InputKind::Harmonic)
        rows.push_back({"partial tracks", tracks, " is a partial-track file, not a harmonic analysis\n"});
    if (!eitherKind && reader.kind == InputKind::Track)
        rows.push_back({"harmonics", harmonics, " is a harmonic analysis, not a partial-track file\n"});
    HeaderFields residualHeader = trackHeaderFields(22050, 1024, 2);
    // Replacing the format's name turns a track header into a residual one; the 2 * 25 * 4 = 200
    // zero bytes behind it stand for its two frames.
    residualHeader.format() = "RESIDUAL";
    const Bytes residual = concat(headerBytes(residualHeader), Bytes(2 * 25 * 4, 0));
    if (!eitherKind)
        rows.push_back({"residual", residual,
                        reader.kind == InputKind::Harmonic ? " is a residual file, not a harmonic analysis\n"
                                                           : " is a residual file, not a partial-track file\n"});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const ReaderRun run = runReaderOn(reader, dir, row.bytes);
        const RunResult &r = run.result;
        EXPECT_EQ(r.status, 1);
        EXPECT_NE((r.stdoutText + r.stderrText).find(run.input + row.refusal), std::string::npos) << r.stdoutText << r.stderrText;
        // harmpack gets no exemption here: it has to refuse these files, so even the input it
        // normally rewrites must stay the same.
        for (const auto &[name, bytes] : run.before) EXPECT_EQ(readBytes(dir.file(name)), bytes) << name;
        EXPECT_EQ(dir.names().size(), run.before.size()) << "an output was left";
    }
}

// Picks the entries whose tested input is an analysis and copies them, so the list does not depend
// on how kReaders is ordered.
std::vector<Reader> analysisReaders()
{
    std::vector<Reader> readers;
    for (const Reader &reader : kReaders)
        if (reader.kind == InputKind::Harmonic || reader.kind == InputKind::Track) readers.push_back(reader);
    return readers;
}

INSTANTIATE_TEST_SUITE_P(Readers, AnalysisReader, ::testing::ValuesIn(analysisReaders()),
                         [](const ::testing::TestParamInfo<Reader> &info) { return std::string(info.param.name); });
