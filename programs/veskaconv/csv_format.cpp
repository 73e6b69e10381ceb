// SPDX-License-Identifier: GPL-3.0-or-later
// CSV tables of harmonic analyses and partial-track files.
#include "programs/veskaconv/csv_format.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "analysis/track_time.h"

using namespace veska;

namespace {

// Nine significant digits give every float back exactly.
void appendRow(std::string &text, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats one row into a fixed buffer and adds it to text, so the callers can build many rows
// before anything is written.
void appendRow(std::string &text, const char *format, ...)
{
    char row[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(row, sizeof row, format, args);
    va_end(args);
    // vsnprintf returns the length the row needed, not what it stored: up to 255 is appended as it
    // is, from 256 on the 255 characters that fit. A negative result, a formatting error, adds
    // nothing.
    if (length > 0) text.append(row, size_t(length) < sizeof row ? size_t(length) : sizeof row - 1);
}

// Keeps rows in text until they reach kDefaultWriterBytes; last forces out the remainder, which
// for an analysis without frames is the header line alone.
bool flushIfLarge(BufferedWriter &writer, std::string &text, bool last)
{
    if (!last && text.size() < kDefaultWriterBytes) return true;
    const bool ok = writerWrite(writer, text.data(), text.size());
    text.clear();
    return ok;
}

}  // namespace

bool writeCsvHarmonics(BufferedWriter &writer, const HarmonicData &data)
{
    std::string text = "time,harmonic,frequency,amplitude\n";
    const double period = data.header.frame_period;
    // Frames count from 0 but harmonics from 1. With a fundamental of 440 and a deviation of 1.5,
    // harmonic 2 is written as 881.5.
    for (int j = 0; j < data.frameCount; ++j) {
        for (int h = 1; h <= data.harmonicCount; ++h)
            appendRow(text, "%.9g,%d,%.9g,%.9g\n", j * period, h,
                      double(h) * data.header.fundamental + data.deviationAt(j, h), double(data.amplitudeAt(j, h)));
        if (!flushIfLarge(writer, text, false)) return false;
    }
    return flushIfLarge(writer, text, true);
}

bool writeCsvTracks(BufferedWriter &writer, const TrackSet &tracks)
{
    std::string text = "time,track,frequency,amplitude,phase\n";
    const AnalysisHeader &header = tracks.header;
    for (size_t r = 0; r < tracks.frames.size(); ++r) {
        // firstFrameTime counts in frames, so it is added before the period is applied: an offset
        // of 2 puts row 3 at 0.05 s with a period of 0.01 s.
        const double time = (double(r) + firstFrameTime(header)) * double(header.frame_period);
        const std::vector<PeakRecord> &frame = tracks.frames[r];
        for (size_t i = 0; i < frame.size(); ++i)
            appendRow(text, "%.9g,%d,%.9g,%.9g,%.9g\n", time, tracks.partialOf[r][i], double(frame[i].freq),
                      recordAmplitude(frame[i], header.sample_rate) * kFullScale, double(frame[i].phase));
        if (!flushIfLarge(writer, text, false)) return false;
    }
    return flushIfLarge(writer, text, true);
}
