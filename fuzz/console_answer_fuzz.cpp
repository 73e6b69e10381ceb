// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the parsers of console answers — the plotting programs' command loops and start-up
// questions, harmlist's harmonic count, harmdiff's BR threshold, harmpack's and tonegen's answers.
// Every line of the input goes through each of them, and the whole input is read back line by line
// as standard input would be.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/answers.h"
#include "console/console.h"
#include "fuzz/fuzz_support.h"

using namespace veska;

std::vector<FuzzBytes> fuzzSeeds()
{
    const char *scripts[] = {
        "n 10 20\nT 0.5 1.25\nA 60  10\nv 100 5000\nd 1\n0\nt 0.001\na 32767\n3 500\nq\n",
        "  12 \n-3\n7 extra\nword\n\n2147483648\n-2147483649\n",
        "1e308 1e309\nnan inf\n-0.0 0x1p3\n  3.5e-2 x\r\n",
        "note.an 5\nfile.an\n  spaced\tname  -7\n",
        "\n\n\n",
    };
    std::vector<FuzzBytes> seeds;
    for (const char *script : scripts) seeds.emplace_back(script, script + std::strlen(script));
    return seeds;
}

static void check(bool holds)
{
    if (!holds) __builtin_trap();
}

static void parseLine(const std::string &line, int available)
{
    int ints[2] = {-1, -1};
    const int gotInts = readNumbers(line.c_str(), Conversion::CheckedInt, ints, 2);
    check(gotInts >= 0 && gotInts <= 2);
    double doubles[2] = {0, 0};
    const int gotDoubles = readNumbers(line.c_str(), Conversion::FiniteDouble, doubles, 2);
    for (int i = 0; i < gotDoubles; ++i) check(std::isfinite(doubles[i]));
    float floats[2] = {0, 0};
    const int gotFloats = readNumbers(line.c_str(), Conversion::FiniteFloat, floats, 2);
    for (int i = 0; i < gotFloats; ++i) check(std::isfinite(floats[i]));
    check(gotInts != 1 || leadingValue<int>(line.c_str(), Conversion::CheckedInt) == ints[0]);
    check(std::isfinite(leadingValue<double>(line.c_str(), Conversion::FiniteDouble)));

    const std::string word = firstWord(line);
    check(word.find_first_of(" \t\r\n\v\f") == std::string::npos);
    check(word.empty() || line.find(word) != std::string::npos);

    int count = -1;
    if (parseCountUpTo(line, available, &count)) check(count >= 0 && count <= available);

    double br = 100;
    const OptionalNumber answer = parseOptionalNumber(line, &br);
    check(answer != OptionalNumber::Default || br == 100);

    int files = 0;
    readNumber(line.c_str(), Conversion::SaturatedInt, &files);
    const bool gotFiles = readNumber(line.c_str(), Conversion::SaturatedInt, &files);
    check(leadingValue<int>(line.c_str(), Conversion::SaturatedInt) == (gotFiles ? files : 0));
    for (bool wantCount : {false, true}) {
        NameAndCount request;
        if (parseNameAndCount(line, wantCount, &request)) {
            check(!request.name.empty());
            check(request.name.find_first_of(" \t\r\f\v") == std::string::npos);
        }
    }

    const std::string toneWord = firstWord(line, " \t\r");
    check(toneWord.find_first_of(" \t\r") == std::string::npos);
    check(toneWord.empty() || line.find(toneWord) != std::string::npos);
    leadingValue<long>(toneWord.c_str(), Conversion::AnyLong);
    leadingValue<double>(toneWord.c_str(), Conversion::AnyDouble);

    // The synthesis drivers' parameters: floats with an int among them.
    double values[9];
    const char *at = line.c_str();
    for (Conversion c : {Conversion::AnyFloat, Conversion::AnyFloat, Conversion::SaturatedInt, Conversion::AnyFloat})
        if (!readNumber(at, c, values, &at)) break;
    check(at >= line.c_str() && at <= line.c_str() + line.size());
    // What the argument check lets through, the synthesis drivers' scan converts.
    if (isNumberText(line.c_str())) check(readNumber(line.c_str(), Conversion::AnyFloat, values));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The harmonic count the file would offer comes from the length, so that it varies too.
    const int available = int(size % 64);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        parseLine(text.substr(start, end - start), available);
        start = end + 1;
    }
    if (size == 0) return 0;

    // The same bytes as standard input, through both line readers.
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (in == nullptr) return 0;
    std::string line;
    size_t consumed = 0;
    while (readConsoleLine(in, line)) consumed += line.size() + 1;
    check(consumed >= size);
    std::fclose(in);

    FILE *savedStdin = stdin;
    stdin = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (stdin != nullptr) {
        size_t lines = 0;
        while (readReplyLine(line)) {
            check(line.find('\n') == std::string::npos);
            ++lines;
        }
        check(lines >= 1);
        std::fclose(stdin);
    }
    stdin = savedStdin;
    return 0;
}
