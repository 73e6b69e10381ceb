// SPDX-License-Identifier: GPL-3.0-or-later
// Answers made of more than one number: parsed apart from their questions so that any line can be
// tried, and the questions that repeat until such an answer comes.
#pragma once

#include <cstdio>
#include <string>

namespace veska {

// A number that may be left out: a line of blanks keeps the default, a leading finite decimal number
// is taken, anything else (an infinity or NaN too) asks again.
enum class OptionalNumber { Default, Number, AskAgain };
OptionalNumber parseOptionalNumber(const std::string &line, double *value);

// A name, and with a count wanted the count after it (a leading decimal integer within the int
// range); blanks separate them. False when the name, or the wanted count, is missing or beyond an int.
struct NameAndCount {
    std::string name;
    int count = -1;  // with a count wanted only
};
bool parseNameAndCount(const std::string &line, bool wantCount, NameAndCount *answer);

// A count of at most available: a line without a leading number, or a negative one, takes all
// available; false when more than available were asked for.
bool parseCountUpTo(const std::string &line, int available, int *count);

// Asks on out, questionFormat given the available count, until parseCountUpTo accepts a line of
// in; each refusal prints refusalFormat with the same count. False when in ends first.
bool askCountUpTo(FILE *in, FILE *out, const char *questionFormat, const char *refusalFormat, int available,
                  int *count);

}  // namespace veska
