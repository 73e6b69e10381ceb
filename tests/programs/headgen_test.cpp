// SPDX-License-Identifier: GPL-3.0-or-later
// headgen end to end: the headfile it writes, read back by harmhead, and its refusals.
#include <gtest/gtest.h>

#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

// Runs headgen as a separate process in a fresh temporary folder and judges it by exit status,
// output text and the bytes it leaves behind. A successful run is compared with a header built by
// the shared fixture, split around the date because that text depends on the clock, and then read
// back through harmhead. The refused runs share one table of arguments and expected texts, and a
// single look at the folder afterwards shows that none of them created or changed a file.
TEST(HeadgenProgram, WritesTheTextsGivenAndZeros)
{
    TempDir dir;
    const std::string path = dir.file("head.an");
    const RunResult r = runProgram("headgen", {"-p", "Ann Smith", "-i", "cello", "-r", "May 1999", "-P", "A3", "-d",
                                               "mf", "-v", "none", "-t", "steady part", "-c", "take (2)", path});
    ASSERT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
    EXPECT_EQ(r.stdoutText, "headgen: wrote header file " + path + "\n");

    const Bytes file = readBytes(path);
    // The date is now: compare everything else with a header holding that same date.
    HeaderFields fields;
    fields.texts = {"Ann Smith", "cello", "May 1999", "A3", "mf", "none", "steady part", "", "take (2)", ""};
    fields.channel_count = 0;
    const Bytes withoutDate = headerBytes(fields);
    // The date is the last text, so an empty one is just its closing zero byte, followed by 40
    // bytes of numbers: 41 from the end. The 25 characters headgen adds go in at this offset.
    const size_t dateAt = withoutDate.size() - 41;
    // Must hold before any bytes are compared, since the offsets below, up to dateAt + 24, rely on
    // it.
    ASSERT_EQ(file.size(), withoutDate.size() + 25);
    EXPECT_TRUE(std::equal(withoutDate.begin(), withoutDate.begin() + long(dateAt), file.begin()));
    EXPECT_EQ(file[dateAt + 24], '\n');
    EXPECT_EQ(Bytes(file.end() - 41, file.end()), Bytes(withoutDate.end() - 41, withoutDate.end()));

    const RunResult shown = runProgram("harmhead", {path});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.stdoutText.find("Performer is Ann Smith\nInstrument is a cello\n"), std::string::npos);
    EXPECT_NE(shown.stdoutText.find("Analysis format is: \n"), std::string::npos);
}

TEST(HeadgenProgram, TextsNotGivenAreEmpty)
{
    TempDir dir;
    ASSERT_EQ(runProgram("headgen", {dir.file("h.an")}).status, 0);
    const Bytes file = readBytes(dir.file("h.an"));
    // 50 is ten closing zeros plus 40 bytes of numbers; 25 is the date with its newline.
    ASSERT_EQ(file.size(), 50u + 25u);  // nine empty texts, the date, the numbers
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 9), Bytes(9, 0));
}

TEST(HeadgenProgram, RefusalsLeaveFilesAlone)
{
    TempDir dir;
    writeText(dir.file("old.an"), "keep me");
    const std::string usage =
        "usage: headgen [-p performer] [-i instrument] [-r record_date] [-P pitch] [-d dynamic]\n"
        "               [-v vibrato] [-t tone_part] [-c comments] file\n"
        "writes a header-only analysis file with these texts (empty when not given)\n";
    // Usage goes to standard output and the complaint about an option to standard error, so both
    // streams are compared whole.
    const struct { std::vector<std::string> args; std::string out; std::string err; } cases[] = {
        {{}, usage, ""},
        {{dir.file("old.an")}, "headgen: " + dir.file("old.an") + " already exists; it is left as it is\n", ""},
        {{"-x", "y", dir.file("n.an")}, usage, "headgen: unknown option -x\n"},
        {{"-p"}, usage, "headgen: option -p needs a text\n"},
        {{"-p", dir.file("n.an")}, usage, ""},  // the name is taken as the text: no file is left
        {{"-p", "a", dir.file("n.an"), "extra"}, usage, ""},
        {{"-c", std::string(256, 'c'), dir.file("n.an")}, "headgen: the text of -c is longer than 255 characters\n",
         ""},
        {{dir.file("no/such/dir.an")}, "headgen: cannot create " + dir.file("no/such/dir.an") +
                                           ": No such file or directory\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        const RunResult r = runProgram("headgen", c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdoutText, c.out);
        EXPECT_EQ(r.stderrText, c.err);
    }
    // Checked once after the loop: an n.an left by any of the cases would show here.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"old.an"}));
    EXPECT_EQ(readBytes(dir.file("old.an")), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));

    // 255 characters is the longest text the readers take back.
    ASSERT_EQ(runProgram("headgen", {"-c", std::string(255, 'c'), dir.file("long.an")}).status, 0);
    EXPECT_EQ(runProgram("harmhead", {dir.file("long.an")}).status, 0);
}
