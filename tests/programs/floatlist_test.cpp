// SPDX-License-Identifier: GPL-3.0-or-later
// floatlist end to end: every 4-byte group after the header as a float, eight to a line.
#include <gtest/gtest.h>

#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {
// Writes a header plus valueCount big-endian floats (0.5, 1.5, 2.5, ...) and any tail bytes, then
// returns what the program printed. Halves are exact in binary at these sizes, so the three
// decimals need no rounding.
std::string listOf(size_t valueCount, Bytes tail = {})
{
    TempDir dir;
    Bytes file = headerBytes(HeaderFields{});
    for (size_t i = 0; i < valueCount; ++i) appendBeFloat(file, float(i) + 0.5f);
    file.insert(file.end(), tail.begin(), tail.end());
    writeBytes(dir.file("a.an"), file);
    const RunResult r = runProgram("floatlist", {dir.file("a.an")});
    EXPECT_EQ(r.status, 0);
    return r.stdoutText;
}
}  // namespace

TEST(FloatlistProgram, PrintsEightValuesToALine)
{
    // The end message brings its own leading newline, so a file without values prints an empty
    // line first.
    EXPECT_EQ(listOf(0), "\nEnd of File\n");
    EXPECT_EQ(listOf(15),
              "0.500  1.500  2.500  3.500  4.500  5.500  6.500  7.500  \n"
              "8.500  9.500  10.500  11.500  12.500  13.500  14.500  \nEnd of File\n");
    // The eighth value already closes its line, so 16 values leave a blank line before the end
    // message, while 15 leave none.
    EXPECT_EQ(listOf(16),
              "0.500  1.500  2.500  3.500  4.500  5.500  6.500  7.500  \n"
              "8.500  9.500  10.500  11.500  12.500  13.500  14.500  15.500  \n\nEnd of File\n");
}

TEST(FloatlistProgram, AnIncompleteLastGroupIsNotAValue)
{
    // Padded with zeros, 0x41 0x20 would read as 10.0, so a stray third value would show up as
    // 10.000.
    EXPECT_EQ(listOf(2, Bytes{0x41, 0x20}), "0.500  1.500  \nEnd of File\n");
}

TEST(FloatlistProgram, ReadsValuesPastAnyBufferBoundary)
{
    // 5000 values take 20000 bytes. As 5000 is 625 full lines of eight, the blank line is expected
    // here too.
    const std::string out = listOf(5000);
    EXPECT_NE(out.find("4999.500  \n\nEnd of File\n"), std::string::npos);
}

TEST(FloatlistProgram, UsageAndFailures)
{
    TempDir dir;
    writeBytes(dir.file("short.an"), Bytes(10, 0));
    const struct { std::vector<std::string> args; int status; std::string out; } cases[] = {
        {{}, 1, "Usage: " + programPath("floatlist") + " <filename>\n"},
        {{"a", "b"}, 1, "Usage: " + programPath("floatlist") + " <filename>\n"},
        {{dir.file("none")}, 1, "fd = -1: Can't read file " + dir.file("none") + "\n"},
        {{dir.file("short.an")}, 1, "Analysis file header is invalid. Abort\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        const RunResult r = runProgram("floatlist", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.stdoutText, c.out);
    }
}
