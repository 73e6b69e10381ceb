// harmdiff's answer to the BR threshold question.
#include "programs/harmdiff/br_answer.h"

#include <cstdlib>

// Skips leading blanks and lets strtod read a number; text after the number is ignored, so "12abc"
// gives 12, and *value changes only on Number.
BrAnswer parseBrAnswer(const std::string &line, double *value)
{
    const size_t start = line.find_first_not_of(" \t\r\f\v");
    if (start == std::string::npos) return BrAnswer::Default;
    char *end = nullptr;
    const double parsed = std::strtod(line.c_str() + start, &end);
    if (end == line.c_str() + start) return BrAnswer::AskAgain;
    *value = parsed;
    return BrAnswer::Number;
}
