// harmpack's console answers.
#include "programs/harmpack/pack_answers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

bool leadingInteger(const char *text, int *value)
{
    char *end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // strtol leaves end at the start when it finds no digits, so "abc" fails while "12abc" gives
    // 12.
    if (end == text) return false;
    *value = parsed > INT_MAX ? INT_MAX : parsed < INT_MIN ? INT_MIN : int(parsed);
    return true;
}

bool parseRequest(const std::string &line, bool wantCount, PackRequest *request)
{
    const char *blanks = " \t\r\f\v";
    const size_t start = line.find_first_not_of(blanks);
    if (start == std::string::npos) return false;
    // Without a later blank the search returns npos, the largest size_t, which min turns into the
    // line's length.
    const size_t end = std::min(line.find_first_of(blanks, start), line.size());
    request->path = line.substr(start, end - start);
    if (!wantCount) return true;
    // A name alone leaves an empty rest, which fails.
    return leadingInteger(line.c_str() + end, &request->keepCount);
}
