// SPDX-License-Identifier: GPL-3.0-or-later
// The console of the suite's programs: answer lines, prompts, and numbers taken from the start of a
// text the way the C library's conversions take them. Each function keeps one conversion exactly,
// since the programs differ in how they read "12abc", "1e99" or "inf" and their users rely on it.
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

// Up to count whole numbers from the start of text, separated by blanks, like "%d %d": parsing
// stops at the first that is missing or does not fit an int. Returns how many were read; the
// values not read are left as they were.
int parseInts(const std::string &text, int *values, int count);
// The same for decimal numbers ("%lf"); infinities and NaN do not count as numbers.
int parseDoubles(const std::string &text, double *values, int count);
// The same for 32-bit floats ("%f"); values beyond the float range do not count.
int parseFloats(const std::string &text, float *values, int count);

// The leading number of a text through parseInts / parseDoubles: a text that is not a number, or
// one out of range, reads as 0.
int leadingInt(const char *text);
double leadingDouble(const char *text);

// The leading numeric part as strtod and strtol (base 10) take it, nothing checked: a text that is
// not a number reads as 0, "inf" and "nan" read as themselves, and a long saturates.
double leadingNumber(const char *text);
long leadingLong(const char *text);

// A leading decimal integer (after blanks), saturating at the int range. False, *value untouched,
// when the text does not start with one.
bool leadingInteger(const char *text, int *value);
// The same with 0 for a text that is not a number.
int32_t leadingIntegerOrZero(const char *text);

// Values the way scanf reads "%f" and "%d" conversions, one per letter of kinds ('f': a 32-bit
// float; 'd': an integer saturated at the int range), stopping at the first that does not
// convert. Returns how many converted.
int scanValues(const char *text, const char *kinds, double *values);
// One such value: false, and *value 0, when the text does not start with one.
bool scanValue(const char *text, char kind, double *value);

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
