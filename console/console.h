// SPDX-License-Identifier: GPL-3.0-or-later
// The console of the suite's programs: answer lines, prompts, and numbers taken from the start of a
// text the way the C library's conversions take them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace veska {

// Said when a question that repeats until it is answered meets the end of its input.
constexpr const char *kInputEnded = "No answer: standard input ended\n";

// One line of in without its "\n" (a "\r" before it is kept). False when the input ended before
// any character.
bool readConsoleLine(FILE *in, std::string &line);

// One line of standard input without its line end ("\n" or "\r\n"). False at the end of input
// when nothing was left to read.
bool readReplyLine(std::string &line);

// The same for a question asked until it is answered: the end of input prints kInputEnded on
// standard output and ends the process with status 1.
std::string readRequiredReply();

// Prints a prompt (no newline) and flushes standard output.
void prompt(const char *text);

// How a number is taken from the start of a text, named for the rule it keeps. The programs differ
// in how they read "12abc", "1e99" or "inf" and their users rely on it, so each keeps its own.
// Every conversion skips leading blanks and stops at the first character that is not its number.
enum class Conversion {
    CheckedInt,    // strtol: a number beyond the int range does not convert (the plotting programs' "%d")
    SaturatedInt,  // strtol held at the int range, as scanf's "%d"
    AnyLong,       // strtol as it is, held at the long range
    FiniteDouble,  // strtod: infinities and NaN do not convert ("%lf" of the listings)
    FiniteFloat,   // strtof: infinities, NaN and values beyond a float's range do not convert
    AnyDouble,     // strtod as it is: "inf" and "nan" read as themselves, "1e999" as infinity
    AnyFloat,      // strtof as it is, as scanf's "%f": beyond a float's range is infinity
};

// The one number reader: the number at the start of text by conversion, into *value (int, long,
// float or double). False, *value and *end untouched, when nothing converts; otherwise *end, when
// given, is where the number ended.
template <typename Number>
bool readNumber(const char *text, Conversion conversion, Number *value, const char **end = nullptr);

// Up to count numbers in a row, separated by blanks, each by conversion: reading stops at the first
// that does not convert. Returns how many were read; the values not read are left as they were.
template <typename Number>
int readNumbers(const char *text, Conversion conversion, Number *values, int count);

// The leading number by conversion, or 0 when nothing converts.
template <typename Number>
Number leadingValue(const char *text, Conversion conversion);

// Blanks between the words of an answer.
constexpr const char *kAnswerBlanks = " \t\r\n\v\f";

// The first word of a line: the characters of blanks separate words.
std::string firstWord(const std::string &line, const char *blanks = kAnswerBlanks);

// True when text starts, after blanks, with a number strtod takes, and that number is not NaN.
bool isNumberText(const char *text);

// Refuses a command-line value that is not a number at all, rather than letting it read as 0:
// "<program>: <name> "<text>" is not a number" on standard error, status 1. Values whose checks
// already refuse 0 with their own message do not need this.
void requireNumberArgument(const char *program, const char *name, const char *text);

// What a value is read into: an infinity, NaN ("inf", "nan", "1e999") fits none of them; a value
// beyond a float's range does not fit a float, a whole number beyond an int's does not fit an int.
enum class NumberRange { Double, Float, Int };
// False when the number text starts with does not fit. A text that is no number at all is true:
// whether it reads as 0 is the reader's rule.
bool isNumberInRange(const char *text, NumberRange range);
// Refuses a command-line value that would read as an endless length, a NaN or a saturated count:
// "<program>: <name> "<text>" is out of range" on standard error, status 1.
void requireArgumentInRange(const char *program, const char *name, const char *text, NumberRange range);

}  // namespace veska
