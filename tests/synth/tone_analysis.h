// SPDX-License-Identifier: GPL-3.0-or-later
// Analysis files of steady tones for the synthesis tests ("simple" layout, phases 0 unless given),
// and a run of a synthesis program on one.
#pragma once

#include <functional>
#include <vector>

#include "tests/support/harmonic_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

struct ToneAnalysis {
    int harmonics = 3;
    int frames = 20;
    float fundamental = 440.0f;
    float sampleRate = 22050.0f;
    float framePeriod = 0.01f;
    float duration = -1.0f;  // below 0: frames × framePeriod
    bool negativeDuration = false;
    // Amplitude and deviation of harmonic h in frame j.
    std::function<float(int, int)> amplitude = [](int, int h) { return 1000.0f / float(h); };
    std::function<float(int, int)> deviation = [](int, int) { return 0.0f; };
    std::vector<float> phases;  // [h - 1]; missing ones are 0
};

inline Bytes toneAnalysisFile(const ToneAnalysis &tone)
{
    HeaderFields header = harmonicHeader("simple", tone.harmonics, tone.frames);
    header.fundamental = tone.fundamental;
    header.sample_rate = tone.sampleRate;
    header.frame_period = tone.framePeriod;
    header.duration = float(tone.frames) * tone.framePeriod;
    if (tone.duration >= 0.0f) header.duration = tone.duration;
    if (tone.negativeDuration) header.duration = -1.0f;
    std::vector<float> phases = tone.phases;
    phases.resize(size_t(tone.harmonics), 0.0f);
    std::vector<FloatFrameFields> frames(size_t(tone.frames));
    for (int j = 0; j < tone.frames; ++j)
        for (int h = 1; h <= tone.harmonics; ++h) frames[j].push_back({tone.amplitude(j, h), tone.deviation(j, h)});
    return floatLayoutFile(header, phases, frames);
}

struct ToneRun {
    RunResult run;
    Bytes file;       // the output, empty when none was written
    std::string out;  // its path while the run lasted, as the messages name it
    std::string in;
};

// Runs program with flags, the tone's file, an output named outName, then params; stdinText feeds
// "-i". The folder is gone afterwards; the paths stay in the result for comparing messages.
inline ToneRun runOnTone(const std::string &program, const ToneAnalysis &tone, const std::vector<std::string> &flags,
                         const std::string &outName, const std::vector<std::string> &params = {},
                         const std::string &stdinText = "")
{
    TempDir dir;
    ToneRun r;
    r.in = dir.file("tone.an");
    r.out = dir.file(outName);
    writeBytes(r.in, toneAnalysisFile(tone));
    std::vector<std::string> args = flags;
    args.push_back(r.in);
    args.push_back(r.out);
    args.insert(args.end(), params.begin(), params.end());
    r.run = runProgram(program, args, stdinText);
    r.file = readBytes(r.out);
    return r;
}
