// tonegen's console answers, parsed apart from the questions so that any line can be tried.
#pragma once

#include <string>

// The first word of an answer line: blanks, tabs and carriage returns separate words.
std::string firstAnswerWord(const std::string &line);

// The leading numeric part of an answer word; a word that is not a number reads as 0.
long answerInteger(const std::string &word);
double answerNumber(const std::string &word);
