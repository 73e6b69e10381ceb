// SPDX-License-Identifier: GPL-3.0-or-later
// Test-made partial-track files and program runs for the plotting tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"
#include "tests/trackplot/eps_reading.h"

// A steady tone: births in frame 0, then every harmonic in every frame, deaths in the last.
inline std::vector<TrackFrameFields> harmonicTone(int frames, float f0, int harmonics)
{
    std::vector<TrackFrameFields> tone(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        for (int h = 1; h <= harmonics; ++h) {
            TrackRecordFields r;
            r.freq = f0 * float(h);
            r.amp = (f == 0 || f == frames - 1) ? 0.0f : 3000.0f / float(h);
            r.link = f == frames - 1 ? 0 : int16_t(h);
            tone[size_t(f)].push_back(r);
        }
    }
    return tone;
}

// Writes a 44.1 kHz file with FFT length 1024 and returns its path.
inline std::string writeTrackFile(const TempDir &dir, const std::string &name, const std::vector<TrackFrameFields> &frames,
                                  float sampleRateHz = 44100)
{
    const std::string path = dir.file(name);
    writeBytes(path, trackFileBytes(trackHeaderFields(sampleRateHz, 1024, int32_t(frames.size())), frames));
    return path;
}

// A run in the folder, pages written there, the viewer doing nothing.
inline RunOptions plotRun(const TempDir &dir, const std::string &stdinText)
{
    RunOptions options;
    options.stdinText = stdinText;
    options.workingDir = dir.path;
    options.env = {{"VESKA_VIEWER", "true"}, {"VESKA_TEMP", dir.path}};
    return options;
}

inline void expectPagesRender(const std::vector<std::string> &paths)
{
    if (!commandAvailable("gs")) return;
    for (const std::string &path : paths) EXPECT_EQ(ghostscriptProblems(path), "") << path;
}

// The pages of a folder, each checked in Ghostscript.
inline std::vector<EpsPage> renderedPages(const TempDir &dir)
{
    expectPagesRender(epsPagePaths(dir));
    return readEpsPages(dir);
}

inline bool endsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
