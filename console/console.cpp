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

bool readConsoleLine(FILE *in, std::string &line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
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
    std::fflush(stdout);
}

int parseInts(const std::string &text, int *values, int count)
{
    const char *at = text.c_str();
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        errno = 0;
        const long v = std::strtol(at, &end, 10);
        if (end == at || errno == ERANGE || v < INT_MIN || v > INT_MAX) return i;
        values[i] = int(v);
        at = end;
    }
    return count;
}

// Finite numbers of one type, converted by strtod or strtof.
template <typename Number>
static int parseFinite(const std::string &text, Number *values, int count, Number (*convert)(const char *, char **))
{
    const char *at = text.c_str();
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        const Number v = convert(at, &end);
        if (end == at || !std::isfinite(v)) return i;
        values[i] = v;
        at = end;
    }
    return count;
}

int parseDoubles(const std::string &text, double *values, int count)
{
    return parseFinite(text, values, count, std::strtod);
}

int parseFloats(const std::string &text, float *values, int count)
{
    return parseFinite(text, values, count, std::strtof);
}

int leadingInt(const char *text)
{
    int value = 0;
    return parseInts(text, &value, 1) == 1 ? value : 0;
}

double leadingDouble(const char *text)
{
    double value = 0;
    return parseDoubles(text, &value, 1) == 1 ? value : 0.0;
}

double leadingNumber(const char *text) { return std::strtod(text, nullptr); }

long leadingLong(const char *text) { return std::strtol(text, nullptr, 10); }

bool leadingInteger(const char *text, int *value)
{
    char *end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text) return false;
    *value = parsed > INT_MAX ? INT_MAX : parsed < INT_MIN ? INT_MIN : int(parsed);
    return true;
}

int32_t leadingIntegerOrZero(const char *text)
{
    int value = 0;
    leadingInteger(text, &value);
    return value;
}

namespace {

// One value in the manner of "%d" (saturated at the int range) or "%f"; false when nothing
// converts.
bool scanValueAt(const char *text, char kind, double *value, const char **end)
{
    char *stop = nullptr;
    if (kind == 'd') {
        long v = std::strtol(text, &stop, 10);
        if (v > INT_MAX) v = INT_MAX;
        if (v < INT_MIN) v = INT_MIN;
        *value = double(v);
    } else {
        *value = double(std::strtof(text, &stop));
    }
    if (stop == text) return false;
    *end = stop;
    return true;
}

}  // namespace

bool scanValue(const char *text, char kind, double *value)
{
    const char *end = text;
    if (scanValueAt(text, kind, value, &end)) return true;
    *value = 0.0;
    return false;
}

int scanValues(const char *text, const char *kinds, double *values)
{
    const char *at = text;
    int count = 0;
    for (; kinds[count] != '\0'; ++count) {
        const char *end = at;
        if (!scanValueAt(at, kinds[count], &values[count], &end)) break;
        at = end;
    }
    return count;
}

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
    if (range == NumberRange::Float) return std::fabs(value) <= double(FLT_MAX);
    if (range == NumberRange::Int) {
        errno = 0;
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
