// harmpack's console answers, parsed apart from the dialogue so that any line can be tried.
#pragma once

#include <string>

struct PackRequest {
    std::string path;
    int keepCount = -1;  // with "-nh" only
};

// A leading decimal integer (after blanks), saturating at the int range.
bool leadingInteger(const char *text, int *value);

// A name, and with a count wanted the count after it; blanks separate them.
bool parseRequest(const std::string &line, bool wantCount, PackRequest *request);
