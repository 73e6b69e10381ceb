// SPDX-License-Identifier: GPL-3.0-or-later
// The console of the suite's programs.
#include "console/console.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/errors.h"

namespace veska {

// Reads answer lines character by character and turns text into numbers through the C library's
// conversions. The line readers are stacked: readRequiredReply calls readReplyLine, which calls
// readConsoleLine. The number readers are too: readNumbers and leadingValue go through readNumber,
// and that through convert, where the Conversion rules are told apart. The argument checks at the
// end call strtod and strtol themselves and give only a verdict or an error exit.
bool readConsoleLine(FILE *in, std::string &line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        // Set before the newline test, so an empty line returns true with line empty; a last line
        // without a newline counts too.
        any = true;
        if (c == '\n') break;
        line.push_back(char(c));
    }
    return any;
}

bool readReplyLine(std::string &line)
{
    const bool any = readConsoleLine(stdin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

std::string readRequiredReply()
{
    std::string line;
    if (!readReplyLine(line)) failf("%s", kInputEnded);
    return line;
}

void prompt(const char *text)
{
    std::fputs(text, stdout);
    // Without a newline, a line-buffered stdout could hold the prompt back while the program
    // already waits for the answer.
    std::fflush(stdout);
}

namespace {
// What a conversion found: a whole number (the integer conversions) or a real one.
struct Converted {
    // Tells readNumber which field to cast from; a 64-bit long would lose digits if it went
    // through a double.
    bool whole = false;
    long integer = 0;
    double real = 0;
};

// Writes found and end only on success, which is what lets readNumber leave its caller's values
// untouched.
bool convert(const char *text, Conversion conversion, Converted *found, const char **end)
{
    char *stop = nullptr;
    switch (conversion) {
    case Conversion::CheckedInt:
    case Conversion::SaturatedInt:
    case Conversion::AnyLong: {
        // strtol sets errno on overflow but never clears it, so an older ERANGE would refuse a
        // good number.
        errno = 0;
        long v = std::strtol(text, &stop, 10);
        if (stop == text) return false;
        // With a 64-bit long, 3000000000 converts without ERANGE and is caught by INT_MAX; where
        // long is as narrow as int, only ERANGE shows the overflow.
        if (conversion == Conversion::CheckedInt && (errno == ERANGE || v < INT_MIN || v > INT_MAX)) return false;
        if (conversion == Conversion::SaturatedInt) v = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
        found->whole = true;
        found->integer = v;
        break;
    }
    case Conversion::FiniteDouble:
    case Conversion::AnyDouble: {
        const double v = std::strtod(text, &stop);
        if (stop == text || (conversion == Conversion::FiniteDouble && !std::isfinite(v))) return false;
        found->real = v;
        break;
    }
    case Conversion::FiniteFloat:
    case Conversion::AnyFloat: {
        const float v = std::strtof(text, &stop);
        if (stop == text || (conversion == Conversion::FiniteFloat && !std::isfinite(v))) return false;
        found->real = double(v);
        break;
    }
    }
    *end = stop;
    return true;
}
}  // namespace

template <typename Number>
bool readNumber(const char *text, Conversion conversion, Number *value, const char **end)
{
    Converted found;
    const char *stop = text;
    if (!convert(text, conversion, &found, &stop)) return false;
    *value = found.whole ? Number(found.integer) : Number(found.real);
    if (end) *end = stop;
    return true;
}

template <typename Number>
int readNumbers(const char *text, Conversion conversion, Number *values, int count)
{
    // Moves to the end of each number read: "1 2 x" with count 3 stores 1 and 2, stops at x and
    // returns 2.
    const char *at = text;
    for (int i = 0; i < count; ++i)
        if (!readNumber(at, conversion, &values[i], &at)) return i;
    return count;
}

template <typename Number>
Number leadingValue(const char *text, Conversion conversion)
{
    // This zero survives when readNumber fails, and so is the fallback.
    Number value = 0;
    readNumber(text, conversion, &value);
    return value;
}

// The template bodies are in this source file, so another Number type needs its own line below to
// link from elsewhere.
#define VESKA_NUMBER_READERS(Number)                                                              \
    template bool readNumber<Number>(const char *, Conversion, Number *, const char **);          \
    template int readNumbers<Number>(const char *, Conversion, Number *, int);                    \
    template Number leadingValue<Number>(const char *, Conversion);
VESKA_NUMBER_READERS(int)
VESKA_NUMBER_READERS(long)
VESKA_NUMBER_READERS(float)
VESKA_NUMBER_READERS(double)
#undef VESKA_NUMBER_READERS

std::string firstWord(const std::string &line, const char *blanks)
{
    const size_t start = line.find_first_not_of(blanks);
    if (start == std::string::npos) return std::string();
    size_t end = line.find_first_of(blanks, start);
    if (end == std::string::npos) end = line.size();
    return line.substr(start, end - start);
}

bool isNumberText(const char *text)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && !std::isnan(value);
}

void requireNumberArgument(const char *program, const char *name, const char *text)
{
    if (!isNumberText(text)) errorExitf("%s: %s \"%s\" is not a number", program, name, text);
}

bool isNumberInRange(const char *text, NumberRange range)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text) return true;  // no number at all: the reader's own rule takes it
    if (!std::isfinite(value)) return false;
    // "1e39" is finite as a double but above FLT_MAX, about 3.4e38.
    if (range == NumberRange::Float) return std::fabs(value) <= double(FLT_MAX);
    if (range == NumberRange::Int) {
        errno = 0;
        // Reads the leading digits only: "1e10" counts as 1 and fits, while "3000000000" does not.
        const long whole = std::strtol(text, &end, 10);
        return errno != ERANGE && whole >= INT_MIN && whole <= INT_MAX;
    }
    return true;
}

void requireArgumentInRange(const char *program, const char *name, const char *text, NumberRange range)
{
    if (!isNumberInRange(text, range)) errorExitf("%s: %s \"%s\" is out of range", program, name, text);
}

}  // namespace veska
