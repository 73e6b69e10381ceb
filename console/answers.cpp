// SPDX-License-Identifier: GPL-3.0-or-later
// Answers made of more than one number.
#include "console/answers.h"

#include <algorithm>
#include <cstdlib>

#include "console/console.h"

namespace veska {

namespace {
// Turns typed lines into names and numbers with the help of strtod, strtol and leadingInteger. The
// parsers work on a line already read, and askCountUpTo joins one of them to readConsoleLine in a
// loop. That reader keeps a trailing "\r", so it has to count as a blank here.
constexpr const char *kLineBlanks = " \t\r\f\v";
}

OptionalNumber parseOptionalNumber(const std::string &line, double *value)
{
    const size_t start = line.find_first_not_of(kLineBlanks);
    if (start == std::string::npos) return OptionalNumber::Default;
    // An infinity or NaN would turn every figure computed from it into nan.
    double parsed = 0;
    if (!readNumber(line.c_str() + start, Conversion::FiniteDouble, &parsed)) return OptionalNumber::AskAgain;
    *value = parsed;
    return OptionalNumber::Number;
}

bool parseNameAndCount(const std::string &line, bool wantCount, NameAndCount *answer)
{
    const size_t start = line.find_first_not_of(kLineBlanks);
    if (start == std::string::npos) return false;
    const size_t end = std::min(line.find_first_of(kLineBlanks, start), line.size());
    answer->name = line.substr(start, end - start);
    if (!wantCount) return true;
    // A count beyond an int is asked again, never taken as the largest one.
    return readNumber(line.c_str() + end, Conversion::CheckedInt, &answer->count);
}

bool parseCountUpTo(const std::string &line, int available, int *count)
{
    char *end = nullptr;
    const long answer = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || answer < 0) {
        *count = available;
        return true;
    }
    // Compared as long, before the cast to int could lose digits. With 5 available, "7" is refused
    // and "3x" gives 3, while "-1" or an empty line has already taken 5.
    if (answer > available) return false;
    *count = int(answer);
    return true;
}

bool askCountUpTo(FILE *in, FILE *out, const char *questionFormat, const char *refusalFormat, int available,
                  int *count)
{
    for (;;) {
        std::fprintf(out, questionFormat, available);
        std::string line;
        if (!readConsoleLine(in, line)) return false;
        if (parseCountUpTo(line, available, count)) return true;
        std::fprintf(out, refusalFormat, available);
    }
}

}  // namespace veska
