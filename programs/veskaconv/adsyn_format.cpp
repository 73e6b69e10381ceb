// SPDX-License-Identifier: GPL-3.0-or-later
// Csound adsyn files from harmonic analyses, as text and as binary.
#include "programs/veskaconv/adsyn_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "programs/veskaconv/interchange_bytes.h"

using namespace veska;

namespace {

constexpr int kListEnd = 32767;     // ends a list where a time would come
// One less than kListEnd, so no breakpoint time can be mistaken for the end of its list.
constexpr int kLastMs = 32766;
// The two list markers are negative, which sets them apart from times, since those start at 0.
constexpr int16_t kAmplitudeList = -1;
constexpr int16_t kFrequencyList = -2;

// Rounds and holds within 0..32767: 440.6 gives 441 and 40000 gives 32767. The inner limit of 1e9
// comes before the rounding because lround has no defined result for infinity or a value too large
// for long.
int16_t wholeValue(double value)
{
    if (!(value > 0)) return 0;  // NaN too
    return int16_t(std::min(std::lround(std::min(value, 1e9)), long(kListEnd)));
}

}  // namespace

std::vector<AdsynPartial> adsynPartials(const HarmonicData &data, AdsynLosses *losses)
{
    std::vector<AdsynPartial> partials(size_t(std::max(data.harmonicCount, 0)));
    *losses = AdsynLosses();
    // Below the first possible time, so that frame 0 at 0 ms is kept.
    long lastMs = -1;
    const double period = data.header.frame_period;
    for (int j = 0; j < data.frameCount; ++j) {
        const double seconds = j * period;
        // The limit of 1e6 s keeps the product at 1e9, which fits even a 32-bit long. A time that
        // is not finite becomes kListEnd and so counts as past the end.
        const long ms = std::isfinite(seconds) ? std::lround(std::min(seconds, 1e6) * 1000) : kListEnd;
        if (ms > kLastMs) {
            // Times rise with j, so this frame and all after it are lost: stopping at frame 4000
            // of 5000 counts 1000.
            losses->framesPastEnd = data.frameCount - j;
            break;
        }
        // With a period of 0.4 ms, frames 0 to 4 round to 0, 0, 1, 1 and 2, so frames 1 and 3 are
        // merged.
        if (ms <= lastMs) {
            ++losses->framesMerged;
            continue;
        }
        lastMs = ms;
        for (int h = 1; h <= data.harmonicCount; ++h) {
            AdsynPartial &p = partials[size_t(h - 1)];
            // Harmonics count from 1 and the data holds deviations from the exact multiple:
            // harmonic 3 of 220 Hz with a deviation of -1.6 is 658.4, stored as 658.
            const double freq = double(h) * data.header.fundamental + data.deviationAt(j, h);
            p.amplitude.push_back({int16_t(ms), wholeValue(data.amplitudeAt(j, h))});
            p.frequency.push_back({int16_t(ms), wholeValue(freq)});
        }
    }
    return partials;
}

// Builds the whole text in memory and writes it once. A list with points (0, 0) and (3, 120)
// becomes "-1,0,0,3,120,32767".
bool writeHetText(BufferedWriter &writer, const std::vector<AdsynPartial> &partials)
{
    std::string text = "HETRO " + std::to_string(partials.size()) + "\n";
    auto list = [&text](int16_t kind, const std::vector<AdsynBreakpoint> &points) {
        char pair[32];
        std::snprintf(pair, sizeof pair, "%d", kind);
        text.append(pair);
        for (const AdsynBreakpoint &b : points) {
            std::snprintf(pair, sizeof pair, ",%d,%d", b.ms, b.value);
            text.append(pair);
        }
        std::snprintf(pair, sizeof pair, ",%d\n", kListEnd);
        text.append(pair);
    };
    for (const AdsynPartial &p : partials) {
        list(kAmplitudeList, p.amplitude);
        list(kFrequencyList, p.frequency);
        text += "\n";
    }
    return writerWrite(writer, text.data(), text.size());
}

// The same lists as in the text, without separators: n points take 2n + 2 values, the marker first
// and the end value last.
bool writeAdsBinary(BufferedWriter &writer, const std::vector<AdsynPartial> &partials)
{
    ByteBuffer out;
    putHost16(out, int16_t(std::min(partials.size(), size_t(kListEnd))));
    auto list = [&out](int16_t kind, const std::vector<AdsynBreakpoint> &points) {
        putHost16(out, kind);
        for (const AdsynBreakpoint &b : points) {
            putHost16(out, b.ms);
            putHost16(out, b.value);
        }
        putHost16(out, int16_t(kListEnd));
    };
    for (const AdsynPartial &p : partials) {
        list(kAmplitudeList, p.amplitude);
        list(kFrequencyList, p.frequency);
    }
    return writerWrite(writer, out.data(), out.size());
}
