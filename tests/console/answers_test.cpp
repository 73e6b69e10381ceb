// SPDX-License-Identifier: GPL-3.0-or-later
// Answers of more than one number, and the count question that repeats.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/answers.h"

using namespace veska;

// Feeds typed lines to the console's answer parsers and compares both the verdict and what is left
// in the caller's variables. Two parsers take a line already read; askCountUpTo reads from one
// stream and writes its questions to another, so temporary files stand in for the terminal and the
// whole exchange can be compared.
TEST(ConsoleAnswers, OptionalNumberKeepsTheDefaultOnlyForABlankLine)
{
    const struct { const char *line; OptionalNumber answer; double value; } cases[] = {
        {"", OptionalNumber::Default, 100},
        {" \t\r", OptionalNumber::Default, 100},
        {"  2.5e1 more", OptionalNumber::Number, 25},
        {"-3", OptionalNumber::Number, -3},
        {"many", OptionalNumber::AskAgain, 100},
        {"inf", OptionalNumber::AskAgain, 100},
        {"nan", OptionalNumber::AskAgain, 100},
        {"1e999", OptionalNumber::AskAgain, 100},
        {"\n", OptionalNumber::AskAgain, 100},  // a newline is no blank here: the line reader removed it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Preset to the default, which the parser leaves alone unless the line starts with a
        // finite number.
        double value = 100;
        EXPECT_EQ(parseOptionalNumber(c.line, &value), c.answer);
        EXPECT_EQ(value, c.value);
    }
}

TEST(ConsoleAnswers, NameAndCountNeedBothWhenACountIsWanted)
{
    // A refused count still leaves the name filled in and count at -1. 2147483647 is the largest
    // int, so one more is refused rather than wrapped. Where no count is wanted, the 7 is ignored.
    const struct { const char *line; bool wantCount; bool accepted; const char *name; int count; } cases[] = {
        {"a.an", false, true, "a.an", -1},
        {"  a.an  7", false, true, "a.an", -1},
        {"a.an 7", true, true, "a.an", 7},
        {"\ta.an\t-2", true, true, "a.an", -2},
        {"a.an 2147483647", true, true, "a.an", 2147483647},
        {"a.an 2147483648", true, false, "a.an", -1},
        {"a.an -2147483649", true, false, "a.an", -1},
        {"a.an", true, false, "a.an", -1},
        {"a.an seven", true, false, "a.an", -1},
        {"   ", false, false, "", -1},
        {"", true, false, "", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        NameAndCount answer;
        EXPECT_EQ(parseNameAndCount(c.line, c.wantCount, &answer), c.accepted);
        EXPECT_EQ(answer.name, c.name);
        EXPECT_EQ(answer.count, c.count);
    }
}

namespace {

std::string readAll(FILE *file)
{
    // Besides going to the start, this is the positioning call C requires between writing to a
    // stream and reading from it.
    std::rewind(file);
    std::string text;
    // An int keeps EOF apart from the byte 0xFF.
    int c;
    while ((c = std::fgetc(file)) != EOF) text.push_back(char(c));
    return text;
}

}  // namespace

TEST(ConsoleAnswers, CountQuestionRepeatsAboveTheMaximum)
{
    const std::string ask = "How many (4 max)? ";
    // Only an answer above 4 is asked again. A blank, negative or non-numeric one gives the
    // maximum, 0 is kept, and 7 with no line after it ends unanswered, count still -1.
    const struct { const char *answers; bool answered; int count; std::string said; } cases[] = {
        {"9\n3\n", true, 3, ask + "only 4\n" + ask},
        {"\n", true, 4, ask},
        {"-2\n", true, 4, ask},
        {"lots\n", true, 4, ask},
        {"0\n", true, 0, ask},
        {" 2 more\n", true, 2, ask},
        {"4", true, 4, ask},
        {"7\n", false, -1, ask + "only 4\n" + ask},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answers);
        FILE *in = std::tmpfile();
        FILE *out = std::tmpfile();
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        std::fputs(c.answers, in);
        std::rewind(in);
        int count = -1;
        EXPECT_EQ(askCountUpTo(in, out, "How many (%d max)? ", "only %d\n", 4, &count), c.answered);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(readAll(out), c.said);
        std::fclose(in);
        std::fclose(out);
    }
}
