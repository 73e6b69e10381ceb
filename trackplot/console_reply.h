// The console dialogue of the plotting programs: one line per answer, numbers taken from its start
// the way a scanf format would take them.
#pragma once

#include <string>

constexpr const char *kAnswerInputEnded = "No answer: standard input ended\n";

// One line of standard input without its line end ("\n" or "\r\n"). False at the end of input
// when nothing was left to read.
bool readReplyLine(std::string &line);

// The same for a question asked until it is answered: the end of input prints kAnswerInputEnded
// and ends the process with status 1.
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

// The leading number of an argument; a text that is not a number, or is out of range, reads as 0.
int leadingInt(const char *text);
double leadingDouble(const char *text);

// The first blank-separated word of a line.
std::string firstWord(const std::string &line);

// Questions asked until the reply, read as a decimal number, is at least `least`; and the plot
// duration, asked until it is above 0 and cut to the file's duration (the format takes that).
double askNumberAtLeast(const char *question, double least);
float askPositiveDuration(const char *questionFormat, float fileDuration);

// Opens a partial-track file for the plotting programs, ending with status 1 when it cannot:
// "\ncan't open file %s\n\n" for a typed name, "can't open file %s\n\n" for an argument.
int openPlotFileOrExit(const std::string &path, bool nameWasTyped);
