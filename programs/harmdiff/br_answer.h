// harmdiff's answer to the BR threshold question, parsed apart from the dialogue.
#pragma once

#include <string>

enum class BrAnswer { Default, Number, AskAgain };

// A line of blanks keeps the default; a leading decimal number sets *value; anything else asks
// again.
BrAnswer parseBrAnswer(const std::string &line, double *value);
