// SPDX-License-Identifier: GPL-3.0-or-later
// The console's line readers and number conversions. Each program depends on exactly one
// conversion ("12abc", "1e99", "inf" and an int overflow read differently in each), so the cases
// go through every conversion side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "console/console.h"

using namespace veska;

namespace {

constexpr double kNone = -999999.5;  // "nothing converted"

// What readNumber gives for the text by the conversion: its value, or kNone.
double converted(const char *text, Conversion conversion)
{
    double value = kNone;
    return readNumber(text, conversion, &value) ? value : kNone;
}

bool same(double expected, double actual)
{
    if (std::isnan(expected)) return std::isnan(actual);
    return expected == actual;
}

}  // namespace

TEST(ConsoleNumbers, EachConversionReadsTheLeadingNumberItsOwnWay)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Conversion conversions[] = {Conversion::CheckedInt,   Conversion::SaturatedInt, Conversion::AnyLong,
                                      Conversion::FiniteDouble, Conversion::FiniteFloat,  Conversion::AnyDouble,
                                      Conversion::AnyFloat};
    // One column per conversion, in that order.
    const struct { const char *text; double value[7]; } cases[] = {
        {"12abc", {12, 12, 12, 12, 12, 12, 12}},
        {"  -7 8", {-7, -7, -7, -7, -7, -7, -7}},
        {"3.75", {3, 3, 3, 3.75, 3.75, 3.75, 3.75}},
        {"abc", {kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
        {"", {kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
        {".5", {kNone, kNone, kNone, 0.5, 0.5, 0.5, 0.5}},
        // Beyond int: the plotting programs' "%d" takes nothing, the others saturate or keep it.
        {"2147483648", {kNone, 2147483647, 2147483648.0, 2147483648.0, 2147483648.0, 2147483648.0, 2147483648.0}},
        {"-2147483649",
         {kNone, -2147483648.0, -2147483649.0, -2147483649.0, -2147483648.0, -2147483649.0, -2147483648.0}},
        // Beyond float but within double: "%f" overflows to infinity, "%lf" keeps it.
        {"1e300", {1, 1, 1, 1e300, kNone, 1e300, inf}},
        {"1e400", {1, 1, 1, kNone, kNone, inf, inf}},
        {"inf", {kNone, kNone, kNone, kNone, kNone, inf, inf}},
        {"nan", {kNone, kNone, kNone, kNone, kNone, nan, nan}},
        {"0x10", {0, 0, 0, 16, 16, 16, 16}},
    };
    for (const auto &c : cases) {
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(std::string(c.text) + " conversion " + std::to_string(i));
            const double got = converted(c.text, conversions[i]);
            EXPECT_TRUE(same(c.value[i], got)) << got;
            // The leading value is 0 where nothing converts.
            EXPECT_TRUE(same(c.value[i] == kNone ? 0 : c.value[i], leadingValue<double>(c.text, conversions[i])));
        }
    }
    // A refusal leaves the value as it was; each type takes what its conversion found.
    int integer = -99;
    EXPECT_FALSE(readNumber("abc", Conversion::SaturatedInt, &integer));
    EXPECT_EQ(integer, -99);
    EXPECT_EQ(leadingValue<long>("9223372036854775807", Conversion::AnyLong), 9223372036854775807L);
    EXPECT_EQ(leadingValue<float>("1e39", Conversion::AnyFloat), std::numeric_limits<float>::infinity());
}

TEST(ConsoleNumbers, ListsStopAtTheFirstValueThatDoesNotConvert)
{
    int ints[3] = {-1, -1, -1};
    EXPECT_EQ(readNumbers("10 20x 30", Conversion::CheckedInt, ints, 3), 2);  // "x" stops the third
    EXPECT_EQ(ints[0], 10);
    EXPECT_EQ(ints[1], 20);
    EXPECT_EQ(ints[2], -1);
    EXPECT_EQ(readNumbers("5 99999999999", Conversion::CheckedInt, ints, 2), 1);
    EXPECT_EQ(ints[1], 20);  // the value not read stays as it was

    double doubles[2] = {7, 7};
    EXPECT_EQ(readNumbers("1.5 inf", Conversion::FiniteDouble, doubles, 2), 1);
    EXPECT_EQ(doubles[0], 1.5);
    EXPECT_EQ(doubles[1], 7);
    float floats[2] = {7, 7};
    EXPECT_EQ(readNumbers("2.5 1e39", Conversion::FiniteFloat, floats, 2), 1);
    EXPECT_EQ(floats[1], 7);

    // Mixed conversions in a row, each going on where the last stopped, as "%f %f %d %f" reads.
    double values[4] = {};
    const char *at = "44100 440.5 12.9 0.5";
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(readNumber(at, i == 2 ? Conversion::SaturatedInt : Conversion::AnyFloat, &values[i], &at));
    EXPECT_EQ(values[1], double(440.5f));
    EXPECT_EQ(values[2], 12);  // "%d" stops at the point, so the next "%f" reads ".9"
    EXPECT_FLOAT_EQ(float(values[3]), 0.9f);
}

TEST(ConsoleNumbers, NumberTextIsWhatStrtodTakesButNan)
{
    const struct { const char *text; bool number; } cases[] = {
        {"12", true}, {" -3.5e2", true}, {"7abc", true}, {"inf", true}, {"0x1p3", true}, {".5", true},
        {"abc", false}, {"", false}, {"  ", false}, {"-", false}, {"nan", false}, {"-nan(0)", false}, {"e5", false},
    };
    for (const auto &c : cases) EXPECT_EQ(isNumberText(c.text), c.number) << '"' << c.text << '"';
}

TEST(ConsoleNumbersDeathTest, AnArgumentThatIsNoNumberIsRefusedByName)
{
    requireNumberArgument("prog", "thresh", "-20");  // a number passes
    EXPECT_EXIT(requireNumberArgument("notecut", "-t", "abc"), testing::ExitedWithCode(1),
                "^notecut: -t \"abc\" is not a number\n$");
    EXPECT_EXIT(requireNumberArgument("tracklist", "start frame", ""), testing::ExitedWithCode(1),
                "^tracklist: start frame \"\" is not a number\n$");
}

TEST(ConsoleWords, FirstWordUsesTheBlanksGiven)
{
    EXPECT_EQ(firstWord("  name.mq  rest"), "name.mq");
    EXPECT_EQ(firstWord("\tname\r"), "name");
    EXPECT_EQ(firstWord(" \t\r\v\f"), "");
    EXPECT_EQ(firstWord(""), "");
    // tonegen's words are separated by blanks, tabs and carriage returns only.
    EXPECT_EQ(firstWord("\va.wav b", " \t\r"), "\va.wav");
    EXPECT_EQ(firstWord("\va.wav b"), "a.wav");
}

namespace {

// The lines read from text: through readConsoleLine, or as standard input through readReplyLine.
std::vector<std::string> consoleLines(const std::string &text)
{
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    std::vector<std::string> lines;
    std::string line;
    if (in == nullptr) return lines;  // fmemopen refuses an empty buffer on some libraries
    while (readConsoleLine(in, line)) lines.push_back(line);
    std::fclose(in);
    return lines;
}

std::vector<std::string> replyLines(const std::string &text)
{
    std::vector<std::string> lines;
    FILE *saved = stdin;
    stdin = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (stdin == nullptr) {
        stdin = saved;
        return lines;
    }
    std::string line;
    while (readReplyLine(line)) lines.push_back(line);
    std::fclose(stdin);
    stdin = saved;
    return lines;
}

}  // namespace

TEST(ConsoleLines, ALastLineWithoutNewlineCountsAndCarriageReturnsDifferByReader)
{
    using Lines = std::vector<std::string>;
    EXPECT_EQ(consoleLines("one\ntwo"), (Lines{"one", "two"}));
    EXPECT_EQ(consoleLines("\n\n"), (Lines{"", ""}));
    EXPECT_EQ(consoleLines("a\r\nb\r"), (Lines{"a\r", "b\r"}));  // harmlist, harmpack, harmdiff keep it
    EXPECT_EQ(replyLines("a\r\nb\r"), (Lines{"a", "b"}));        // the plotting programs do not
    EXPECT_EQ(replyLines("x\r\r\n"), (Lines{"x\r"}));            // only the one before the newline
    EXPECT_EQ(consoleLines(std::string("n\0ul\n", 5)), (Lines{std::string("n\0ul", 4)}));
}

// The limits of each range, and the texts the readers take their own way: a leading number counts
// as that number, text that is no number is left to the reader.
TEST(NumberRanges, EachRangeEndsWhereItsTypeDoes)
{
    const struct { const char *text; NumberRange range; bool fits; } cases[] = {
        {"inf", NumberRange::Double, false},
        {"-infinity", NumberRange::Double, false},
        {"nan", NumberRange::Double, false},
        {"1e999", NumberRange::Double, false},
        {"1e308", NumberRange::Double, true},
        {"3.4e38", NumberRange::Float, true},
        {"3.5e38", NumberRange::Float, false},
        {"-3.5e38", NumberRange::Float, false},
        {"2147483647", NumberRange::Int, true},
        {"-2147483648", NumberRange::Int, true},
        {"2147483648", NumberRange::Int, false},
        {"-2147483649", NumberRange::Int, false},
        {"99999999999999999999", NumberRange::Int, false},
        {"1e20", NumberRange::Int, true},  // read as 1, as strtol reads it
        {"inf", NumberRange::Int, false},
        {"50x", NumberRange::Int, true},
        {"loud", NumberRange::Float, true},
        {"", NumberRange::Int, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isNumberInRange(c.text, c.range), c.fits);
    }
}
