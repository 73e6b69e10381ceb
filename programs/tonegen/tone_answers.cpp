// tonegen's console answers.
#include "programs/tonegen/tone_answers.h"

#include <cstdlib>

// Cuts the first word out of a typed line and reads numbers from such words.
std::string firstAnswerWord(const std::string &line)
{
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) return "";
    // With no separator after the word the count is huge, and substr stops at the end.
    return line.substr(start, line.find_first_of(" \t\r", start) - start);
}

long answerInteger(const std::string &word) { return std::strtol(word.c_str(), nullptr, 10); }
double answerNumber(const std::string &word) { return std::strtod(word.c_str(), nullptr); }
