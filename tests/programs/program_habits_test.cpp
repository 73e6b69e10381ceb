// SPDX-License-Identifier: GPL-3.0-or-later
// What every program does before its own work: --help and --version, and a failed standard output
// reported with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harmonic_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

namespace {
// Every program of the suite, from the build's one list of them.
std::vector<std::string> suitePrograms()
{
    std::vector<std::string> names;
    std::istringstream in(VESKA_PROGRAM_LIST);
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

// How many lines, from the first one naming "sage", a run without arguments prints as its usage (0:
// the program has none, it only asks). A program missing here fails its test until its row is added.
struct UsageRow {
    const char *name;
    int usageLines;
};

const UsageRow kUsageLines[] = {
    {"harmex", 6},   {"trackex", 2},   {"reharm", 9},    {"harmosc", 4},    {"harmosc1", 4},
    {"harmosc2", 16}, {"harmosc3", 8}, {"trackosc2", 9},  {"trackview", 11}, {"trackscape", 1},
    {"trackchart", 1}, {"harmhead", 1}, {"harmlist", 1},  {"harmlist2", 3},  {"harmdiff", 1},
    {"harmpack", 0},  {"floatlist", 1}, {"tracklist", 0}, {"notecut", 8},    {"tonegen", 0},
    {"headgen", 3},  {"veskaconv", 3},
};

struct ProgramRow {
    std::string name;
    int usageLines;  // -1: no row in kUsageLines
};

void PrintTo(const ProgramRow &row, std::ostream *out)
{
    *out << row.name;
}

std::vector<ProgramRow> programRows()
{
    std::vector<ProgramRow> rows;
    for (const std::string &name : suitePrograms()) {
        ProgramRow row{name, -1};
        for (const UsageRow &usage : kUsageLines)
            if (name == usage.name) row.usageLines = usage.usageLines;
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string replaceAll(const std::string &text, const std::string &from, const std::string &to)
{
    std::string result;
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        result += text.substr(start, at - start) + to;
        start = at + from.size();
    }
    return result + text.substr(start);
}

// The usage a run without arguments prints, with the program's path shown as its name.
std::vector<std::string> usageWithoutArguments(const ProgramRow &row)
{
    const RunResult r = runProgram(row.name, {}, std::string());
    const std::string text = replaceAll(r.stdoutText + r.stderrText, programPath(row.name), row.name);
    const std::vector<std::string> lines = linesOf(text);
    size_t first = 0;
    while (first < lines.size() && lines[first].find("sage") == std::string::npos) ++first;
    std::vector<std::string> usage;
    for (size_t i = first; i < lines.size() && usage.size() < size_t(row.usageLines); ++i)
        if (!lines[i].empty()) usage.push_back(lines[i]);
    return usage;
}

std::string inQuotes(const std::string &path)
{
    std::string text = "'";
    text.append(path).append("'");
    return text;
}

class EveryProgram : public ::testing::TestWithParam<ProgramRow> {};

// A program dropped from the list would be built, documented and tested no more.
TEST(ProgramList, NamesEveryProgramWithAUsageRow)
{
    const std::vector<std::string> names = suitePrograms();
    for (const UsageRow &usage : kUsageLines)
        EXPECT_NE(std::find(names.begin(), names.end(), usage.name), names.end()) << usage.name;
}

TEST_P(EveryProgram, HelpShowsTheUsageAndAnExample)
{
    const ProgramRow row = GetParam();
    ASSERT_GE(row.usageLines, 0) << "add " << row.name << "'s usage lines to kUsageLines";
    const RunResult r = runProgram(row.name, {"--help"}, std::string("answers that must not be read\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderrText, "");
    EXPECT_NE(r.stdoutText.find("Example:\n  "), std::string::npos) << r.stdoutText;
    EXPECT_EQ(r.stdoutText.find(programPath(row.name)), std::string::npos) << "the help names the program, not its path";
    const std::vector<std::string> usage = usageWithoutArguments(row);
    ASSERT_EQ(usage.size(), size_t(row.usageLines));
    for (const std::string &line : usage) EXPECT_NE(r.stdoutText.find(line + "\n"), std::string::npos) << line;
    if (row.usageLines == 0) {
        EXPECT_EQ(r.stdoutText.rfind("Usage: " + row.name, 0), 0u) << r.stdoutText;
    }
}

TEST_P(EveryProgram, VersionIsTheProjectsOwn)
{
    const ProgramRow row = GetParam();
    const RunResult r = runProgram(row.name, {"--version"}, std::string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, row.name + " (VESKA) " VESKA_VERSION "\n");
    EXPECT_EQ(r.stderrText, "");
}

TEST_P(EveryProgram, AFullStandardOutputEndsWithStatusOne)
{
    const ProgramRow row = GetParam();
    const auto [status, text] = runShell(inQuotes(programPath(row.name)) + " --help 2>&1 >/dev/full");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, "write error on standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram, ::testing::ValuesIn(programRows()),
                         [](const ::testing::TestParamInfo<ProgramRow> &info) { return info.param.name; });

// The options are words of their own, in the first place only: a file whose name starts with them is
// still a file, and later arguments are the program's.
TEST(ProgramOptions, OnlyTheExactFirstArgumentIsAnOption)
{
    RunResult r = runProgram("harmhead", {"./--help"}, std::string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdoutText, "cannot open input file ./--help\n");
    r = runProgram("harmhead", {"--helpme"}, std::string());
    EXPECT_EQ(r.stdoutText, "cannot open input file --helpme\n");
    r = runProgram("floatlist", {"a.an", "--version"}, std::string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.stdoutText.find("Usage: "), std::string::npos);
}

// The text programs, each on a small good file, with standard output on a full device: the data they
// could not write is a failure, not a success.
TEST(TextPrograms, AFullStandardOutputIsAFailure)
{
    TempDir dir;
    const HeaderFields header = harmonicHeader("simple", 3, 4);
    writeBytes(dir.file("a.an"), simpleFile(header, [](int frame, int h) { return FloatPairFields{100.0f * h + frame, 0.5f}; }));
    writeBytes(dir.file("t.mq"), trackFileBytes(trackHeaderFields(22050, 512, 2),
                                                {{{1000, 440, 0, 1}}, {{900, 441, 0.5f, 0}}}));
    struct Case {
        const char *command;
        const char *answers;
    } cases[] = {
        {"harmhead a.an", ""},
        {"floatlist a.an", ""},
        {"harmlist a.an", "3\na\n"},
        {"harmlist2 a.an 0.01 0.03 3", ""},
        {"harmdiff a.an a.an", "\n"},
        {"tracklist t.mq", ""},
    };
    for (const Case &c : cases) {
        writeBytes(dir.file("answers"), Bytes(c.answers, c.answers + std::string(c.answers).size()));
        const auto [status, text] =
            runShell("cd " + inQuotes(dir.path) + " && PATH='" VESKA_BIN_DIR "':$PATH " + c.command + " < answers 2>&1 >/dev/full");
        EXPECT_EQ(status, 1) << c.command;
        EXPECT_NE(text.find("write error on standard output: No space left on device\n"), std::string::npos)
            << c.command << ": " << text;
        // The same run on a working output succeeds: the failure above is the output's alone.
        const auto [goodStatus, goodText] =
            runShell("cd " + inQuotes(dir.path) + " && PATH='" VESKA_BIN_DIR "':$PATH " + c.command + " < answers > /dev/null 2>&1");
        EXPECT_EQ(goodStatus, 0) << c.command;
    }
}
}  // namespace
