// SPDX-License-Identifier: GPL-3.0-or-later
// The programs that read sound (harmex, trackex, notecut): how much of a WAVE file they take as sound,
// and the words each uses for a sound file it cannot take.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"

using testing::EndsWith;

namespace {

Bytes headfile()
{
    HeaderFields h;
    h.texts = {"ZEB", "flute", "May 1999", "A4", "mf", "none", "all", "simple", "a test", "old date\n"};
    h.sample_rate = 22050;
    h.fundamental = 440;
    return headerBytes(h);
}

// 0.2 s of silence and a loud 440 Hz tone to 1.25 s, then 0.05 s of silence: one note for notecut, still
// in its tail at the end of the data.
std::vector<int16_t> noteSamples()
{
    std::vector<int16_t> s(size_t(1.3 * 22050), 0);
    for (size_t i = size_t(0.2 * 22050); i < size_t(1.25 * 22050); ++i)
        s[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * double(i) / 22050)));
    return s;
}

WaveFields waveAt(uint32_t rateHz)
{
    WaveFields fields;
    fields.rateHz = rateHz;
    return fields;
}

struct Program {
    const char *name;
    std::vector<std::string> args;  // $ stands for the folder, IN for the sound file
    const char *output;             // the file compared, in the folder
};

RunResult runIn(const TempDir &dir, const Program &p, const std::string &sound)
{
    std::vector<std::string> args;
    for (std::string a : p.args) {
        if (a == "IN") a = dir.file(sound);
        else if (a.front() == '$') a = dir.path + a.substr(1);
        args.push_back(a);
    }
    RunOptions options;
    options.workingDir = dir.path;
    return runProgram(p.name, args, options);
}

const Program kReaders[] = {
    {"harmex", {"440", "$/head.an", "IN", "$/out.an"}, "out.an"},
    {"trackex", {"100", "$/head.an", "IN", "$/out.mq", "20"}, "out.mq"},
    {"notecut", {"IN"}, "z001.wav"},
};
}  // namespace

// Loud bytes after the data chunk would lengthen the analysis or the note if they were read as sound.
TEST(WaveInput, EveryReaderTakesTheDataChunkAsTheSound)
{
    const Bytes plain = waveBytes(waveAt(22050), noteSamples());
    const Bytes withList = concat(plain, riffChunk("LIST", Bytes(4000, 'x')));
    const uint32_t dataBytes = uint32_t(noteSamples().size() * 2);
    const struct { const char *what; Bytes bytes; } cases[] = {
        {"a LIST chunk after the data", withList},
        {"data size 0: to the end", withLe32At(plain, 40, 0)},
        {"data size past the end: to the end", withLe32At(plain, 40, dataBytes + 2)},
    };
    for (const Program &p : kReaders) {
        TempDir reference;
        writeBytes(reference.file("head.an"), headfile());
        writeBytes(reference.file("a.wav"), plain);
        ASSERT_EQ(runIn(reference, p, "a.wav").status, 0) << p.name;
        const Bytes expected = readBytes(reference.file(p.output));
        ASSERT_FALSE(expected.empty()) << p.name;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.what);
            TempDir dir;
            writeBytes(dir.file("head.an"), headfile());
            writeBytes(dir.file("a.wav"), c.bytes);
            const RunResult r = runIn(dir, p, "a.wav");
            EXPECT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
            const Bytes got = readBytes(dir.file(p.output));
            // The analysis files carry the date of the run in their header: same length, same frames.
            EXPECT_EQ(got.size(), expected.size());
            if (std::string(p.name) == "notecut") {
                EXPECT_TRUE(got == expected) << "the note differs";
            }
        }
    }
}

// Each refusal keeps its first line, and a second says how sox makes a file the programs take. An
// analysis where the recording belongs is named as such, as a recording where the headfile belongs is.
TEST(WaveInput, RefusedSoundFilesInEachProgramsWords)
{
    WaveFields eightBit = waveAt(22050);
    eightBit.bitsPerSample = 8;
    WaveFields deep = waveAt(22050);
    deep.bitsPerSample = 24;
    WaveFields extensible = waveAt(22050);
    extensible.formatTag = 0xFFFE;
    WaveFields stereo = waveAt(22050);
    stereo.channels = 2;
    const std::vector<int16_t> samples(4000, 100);
    const Program harmex = kReaders[0];
    const Program trackex = kReaders[1];
    const std::string toSixteen = "Convert it to 16-bit samples: sox in.wav -b 16 out.wav\n";
    const std::string toMono = "Mix its channels into one: sox in.wav -b 16 out.wav remix -\n";
    const std::string toPlain =
        "Sorry, don't understand the format in the WAV file waveHdr.\n"
        "Convert it to a plain 16-bit WAVE file: sox in.wav -b 16 out.wav (and remix - for more than two channels)\n";
    const std::string formatsTaken =
        "The programs take mono WAVE and Sun/NeXT (.snd, .au) files of 16-bit or float samples, and raw .sh/.fp\n"
        "samples; convert AIFF, FLAC and others with: sox in.aiff -b 16 out.wav remix -\n";
    Bytes flac = waveBytes({}, samples);
    std::memcpy(flac.data(), "fLaC", 4);
    const struct { Program program; const char *name; Bytes bytes; std::string stdoutEnd; std::string stderrText; } cases[] = {
        {harmex, "a.wav", waveBytes(eightBit, samples), "input file type is wav\n", "WAVE file samples in 8-bit format.\n" + toSixteen},
        {trackex, "a.wav", waveBytes(eightBit, samples), " input file type is wav\n",
         "cannot read WAVE file samples in 8-bit format.\n" + toSixteen},
        {harmex, "a.wav", waveBytes(deep, samples), "input file type is wav\n", "WAVE file samples in 24-bit format.\n" + toSixteen},
        {trackex, "a.wav", waveBytes(extensible, samples), " input file type is wav\n", toPlain},
        {harmex, "a.wav", waveBytes(extensible, samples), "input file type is wav\n", toPlain},
        {harmex, "a.wav", waveBytes(stereo, samples),
         "input file type is wav\nInput file is not monaural.\nSorry, only monaural files can be processed.\n" + toMono, ""},
        {trackex, "a.snd", sunBytes(22050, 2, samples),
         " input file type is snd\ninput file is not monaural !! Can't process!.\n" + toMono, ""},
        {harmex, "a.aiff", Bytes(64, 0), "Input sound file format not supported.\n" + formatsTaken, ""},
        {trackex, "a.flac", Bytes(64, 0), "Cannot detect input sound file type. Abort job.\n" + formatsTaken, ""},
        {trackex, "a.wav", flac, " input file type is wav\n", "Input file is not a RIFF WAVE file.\n" + formatsTaken},
        {trackex, "a.wav", prefix(waveBytes({}, samples), 30), " input file type is wav\n",
         "Reading 'fmt' chunk of WAVE file: No data available\n"},
        // The two kinds of file the other way round, named as what they are whatever their names say.
        {harmex, "a.wav", headfile(), "$/a.wav is an analysis file, not a sound file\n", ""},
        {trackex, "a.an", headfile(), "$/a.an is an analysis file, not a sound file\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program.name) + " " + c.name + ": " + c.stdoutEnd);
        TempDir dir;
        writeBytes(dir.file("head.an"), headfile());
        writeBytes(dir.file(c.name), c.bytes);
        const RunResult r = runIn(dir, c.program, c.name);
        std::string stdoutEnd = c.stdoutEnd;
        if (stdoutEnd[0] == '$') stdoutEnd = dir.path + stdoutEnd.substr(1);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.stdoutText, EndsWith(stdoutEnd));
        EXPECT_EQ(r.stderrText, c.stderrText);
    }
    // And a recording where the headfile belongs.
    for (const Program &p : {harmex, trackex}) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        writeBytes(dir.file("head.an"), waveBytes(waveAt(22050), samples));
        writeBytes(dir.file("a.wav"), waveBytes(waveAt(22050), samples));
        const RunResult r = runIn(dir, p, "a.wav");
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.stdoutText, EndsWith(dir.file("head.an") + " is a sound file, not an analysis file\n"));
    }
}
