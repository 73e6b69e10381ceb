// The console dialogue of the plotting programs.
#include "trackplot/console_reply.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fileio/descriptor.h"

// Returns false only when the input ended before any character. An empty line gives true with an
// empty text, and so does a last line without a newline; a carriage return at the end is dropped.
bool readReplyLine(std::string &line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = getchar()) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(char(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// Exits at the end of input, so the loops below that repeat a question cannot run forever.
std::string readRequiredReply()
{
    std::string line;
    if (!readReplyLine(line)) {
        fputs(kAnswerInputEnded, stdout);
        fflush(stdout);
        exit(1);
    }
    return line;
}

void prompt(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
}

// Returns how many numbers were read and leaves the remaining values alone, so callers can preset
// defaults: "12 x" with count 2 gives 1.
int parseInts(const std::string &text, int *values, int count)
{
    const char *at = text.c_str();
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        errno = 0;
        const long v = strtol(at, &end, 10);
        // strtol sets errno on overflow but never clears it, hence the reset above. The INT limits
        // matter where long is wider than int.
        if (end == at || errno == ERANGE || v < INT_MIN || v > INT_MAX) return i;
        values[i] = int(v);
        at = end;
    }
    return count;
}

int parseDoubles(const std::string &text, double *values, int count)
{
    const char *at = text.c_str();
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        const double v = strtod(at, &end);
        // Refuses typed "inf" and "nan", and overflow such as 1e999.
        if (end == at || !std::isfinite(v)) return i;
        values[i] = v;
        at = end;
    }
    return count;
}

int parseFloats(const std::string &text, float *values, int count)
{
    const char *at = text.c_str();
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        // Parsed as a float directly, so 1e39 overflows and is refused here.
        const float v = strtof(at, &end);
        if (end == at || !std::isfinite(v)) return i;
        values[i] = v;
        at = end;
    }
    return count;
}

// "12abc" gives 12; text without a number gives 0.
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

std::string firstWord(const std::string &line)
{
    const char *blanks = " \t\r\n\v\f";
    const size_t start = line.find_first_not_of(blanks);
    if (start == std::string::npos) return std::string();
    size_t end = line.find_first_of(blanks, start);
    if (end == std::string::npos) end = line.size();
    return line.substr(start, end - start);
}

double askNumberAtLeast(const char *question, double least)
{
    double value = 0;
    do {
        prompt(question);
        // Reset each round, so an unreadable answer counts as 0 and is accepted when least is 0 or
        // lower.
        value = 0;
        parseDoubles(readRequiredReply(), &value, 1);
    } while (value < least);
    return value;
}

// The format must take one double. Zero, negative and unreadable answers are asked again, and
// longer ones are cut: 10 for a 2.5 s file gives 2.5.
float askPositiveDuration(const char *questionFormat, float fileDuration)
{
    float duration = 0;
    do {
        printf(questionFormat, double(fileDuration));
        fflush(stdout);
        duration = 0;
        parseFloats(readRequiredReply(), &duration, 1);
    } while (duration <= 0);
    return duration > fileDuration ? fileDuration : duration;
}

// The flag only changes the message; a failed open never returns.
int openPlotFileOrExit(const std::string &path, bool nameWasTyped)
{
    const int fd = openInputFile(path.c_str());
    if (fd < 0) {
        printf(nameWasTyped ? "\ncan't open file %s\n\n" : "can't open file %s\n\n", path.c_str());
        fflush(stdout);
        exit(1);
    }
    return fd;
}
