// SPDX-License-Identifier: GPL-3.0-or-later
// A frame whose links do not grow (trackex writes one whenever its matching crosses two tracks):
// every reader must join each record to the record its link names. The same tracks written with
// the next frame's records in another order, so that the links grow, must give the same results.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

namespace {

constexpr float kRate = 22050;

// Three tracks near 300, 500 and 700 Hz over seven frames. In the crossing file frame 5 holds
// them in the order 500, 700, 300 Hz: frame 4's links are 3, 1, 2 and frame 5's are 2, 3, 1.
// Walking forward by link differences, frame 4's last link would step past the end of frame 5.
std::vector<TrackFrameFields> tracks(bool crossing)
{
    std::vector<TrackFrameFields> frames;
    for (int k = 0; k < 7; ++k) {
        const float drift = 2.0f * float(k);
        const int16_t link = k < 6 ? 1 : 0;
        frames.push_back({{1000, 300 + drift, 0.1f * float(k), link},
                          {800, 500 + drift, 0.2f, int16_t(2 * link)},
                          {600, 700 + drift, -0.3f, int16_t(3 * link)}});
    }
    if (crossing) {
        frames[4][0].link = 3;
        frames[4][1].link = 1;
        frames[4][2].link = 2;
        frames[5] = {frames[5][1], frames[5][2], frames[5][0]};
    }
    return frames;
}

struct Reader {
    const char *program;
    std::vector<std::string> args;  // after the input's name
    std::string commands;
};

const Reader kReaders[] = {
    {"tracklist", {}, ""},
    {"trackosc2", {"out.wav", "1", "2"}, ""},
    {"trackview", {"0", "5000", "1", "3", "1", "0", "0.001", "1000"}, "u\nn 1 6\nA 30 20\nd 1\n0\nT 0 0.02\nq\n"},
    {"trackview", {"0", "5000", "1", "2", "1"}, "v 100 3000\nn 1 6\nq\n"},
    {"trackscape", {"0", "5000", "2000", "0.03", "1"}, "\n\n\nn 1 6\nu\nq\n"},
    {"trackchart", {"0", "5000", "0.03", "1"}, "\n\n\nn 1 6\nu\nq\n"},
};

// The lines of a text in sorted order. The crossing file holds frame 5's records in another order,
// so listings and pictures give the same lines in another order.
std::string sortedLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const std::string &line : lines) joined += line + "\n";
    return joined;
}

struct Outcome {
    RunResult run;
    // What every file the run left holds, pages included, in sorted order: sounds as written,
    // texts as sorted lines.
    std::vector<std::string> files;
};

Outcome runOn(const Reader &reader, bool crossing)
{
    TempDir dir;
    writeBytes(dir.file("tone.mq"), trackFileBytes(trackHeaderFields(kRate, 1024, 7), tracks(crossing)));
    std::vector<std::string> args = {"tone.mq"};
    args.insert(args.end(), reader.args.begin(), reader.args.end());
    RunOptions options;
    options.stdinText = reader.commands;
    options.workingDir = dir.path;
    options.env = {{"VESKA_VIEWER", "true"}, {"VESKA_TEMP", "."}};
    options.timeoutSeconds = 20;
    Outcome outcome;
    outcome.run = runProgram(reader.program, args, options);
    // Page files have made-up names: only their contents and their number can be compared.
    for (const std::string &name : dir.names())
        if (name != "tone.mq") {
            const Bytes bytes = readBytes(dir.file(name));
            const std::string contents(bytes.begin(), bytes.end());
            outcome.files.push_back(name.ends_with(".wav") ? contents : sortedLines(contents));
        }
    std::sort(outcome.files.begin(), outcome.files.end());
    return outcome;
}

// tracklist prints the links themselves, and they are what differs between the two files; the
// frequencies and amplitudes on each side of a line say which records were joined.
std::string withoutLinks(const std::string &listing)
{
    static const std::regex link("Track *-?[0-9]+:");
    return std::regex_replace(listing, link, "Track:");
}

TEST(CrossingLinks, EveryReaderJoinsTheRecordsTheLinksName)
{
    for (const Reader &reader : kReaders) {
        SCOPED_TRACE(std::string(reader.program) + " " + (reader.args.empty() ? "" : reader.args.back()));
        if (!fileExists(programPath(reader.program))) continue;
        const Outcome growing = runOn(reader, false);
        const Outcome crossing = runOn(reader, true);
        ASSERT_EQ(growing.run.status, 0) << growing.run.stdoutText << growing.run.stderrText;
        EXPECT_EQ(crossing.run.status, 0) << crossing.run.stdoutText;
        EXPECT_EQ(sortedLines(withoutLinks(crossing.run.stdoutText)), sortedLines(withoutLinks(growing.run.stdoutText)));
        EXPECT_EQ(crossing.files.size(), growing.files.size());
        EXPECT_TRUE(crossing.files == growing.files);
    }
}

}  // namespace
