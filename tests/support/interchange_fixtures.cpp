// SPDX-License-Identifier: GPL-3.0-or-later
// Fixtures of the interchange tests.
#include "tests/support/interchange_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Builds partial-track frames, SDIF files and ATS files from plain values, and reads SDIF back,
// with offsets and sizes worked out here by hand. steadyPartialFrames turns lifetimes into sorted,
// linked records. sdifBytes and atsBytes append their header and then frame after frame to one
// growing buffer, and parseSdif walks such a buffer by its size fields. Doubles pass through two
// 64-bit helpers that take the byte order as an argument.
constexpr double kTwoPi = 2 * std::numbers::pi;

double wrap(double phase)
{
    // The quotient is rounded to the nearest integer, so the result lies in -pi..pi: 3.5 pi
    // becomes -0.5 pi.
    return std::remainder(phase, kTwoPi);
}

void appendBe64(Bytes &b, double v, bool bigEndian)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) {
        // Big-endian takes the top byte first (shifts 56, 48 ... 0), little-endian the bottom one
        // (0, 8 ... 56). Shifting the value makes the host's own order irrelevant.
        const int shift = bigEndian ? 56 - 8 * i : 8 * i;
        b.push_back(static_cast<unsigned char>(bits >> shift));
    }
}

// The caller must make sure that at + 8 bytes exist, since the indexing is unchecked.
double doubleAt(const Bytes &b, size_t at, bool bigEndian)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        const int shift = bigEndian ? 56 - 8 * i : 8 * i;
        bits |= uint64_t(b[at + size_t(i)]) << shift;
    }
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

}  // namespace

double emphasisGain(double freqHz, double sampleRateHz)
{
    const double w = kTwoPi * freqHz / sampleRateHz;
    // The gain runs from 0.05 at 0 Hz to 1.95 at half the sample rate, where the cosine is -1.
    return std::hypot(1 - 0.95 * std::cos(w), 0.95 * std::sin(w));
}

double emphasisPhase(double freqHz, double sampleRateHz)
{
    const double w = kTwoPi * freqHz / sampleRateHz;
    // The real part never falls below 0.05, so the angle stays within -pi/2..pi/2; it is positive
    // between 0 Hz and half the sample rate.
    return std::atan2(0.95 * std::sin(w), 1 - 0.95 * std::cos(w));
}

std::vector<TrackFrameFields> steadyPartialFrames(const std::vector<SteadyPartial> &partials, double sampleRateHz)
{
    // Sorting moves records about, so each carries its partial's index to be found again when
    // links are made.
    struct Entry {
        TrackRecordFields record;
        size_t partial;
        int frame;
    };
    int frameCount = 0;
    // The death record sits in frame last + 1, so last = 3 needs frames 0..4, five in all.
    for (const SteadyPartial &p : partials) frameCount = std::max(frameCount, p.last + 2);
    std::vector<std::vector<Entry>> frames(static_cast<size_t>(frameCount));
    for (size_t q = 0; q < partials.size(); ++q) {
        const SteadyPartial &p = partials[q];
        const double step = kTwoPi * p.freq * 128 / sampleRateHz;
        // The birth is stored at index first - 1, which is why first must be at least 1.
        for (int r = p.first - 1; r <= p.last + 1; ++r) {
            const bool end = r < p.first || r > p.last;
            // Birth and death records have amplitude 0 but a phase on the same line as the rest:
            // the birth, at r - first = -1, lies one step above p.phase.
            const float phase = float(wrap(p.phase - step * (r - p.first)));
            frames[size_t(r)].push_back({{end ? 0.0f : p.amp, p.freq, phase, 0}, q, r});
        }
    }
    std::vector<TrackFrameFields> result(frames.size());
    // Stable, so partials of equal frequency keep their input order in each frame.
    for (auto &frame : frames)
        std::stable_sort(frame.begin(), frame.end(), [](const Entry &a, const Entry &b) { return a.record.freq < b.record.freq; });
    // A link is a position in the next frame, so this pass can start only when every frame is
    // sorted.
    for (size_t r = 0; r < frames.size(); ++r) {
        for (Entry &e : frames[r]) {
            if (r + 1 < frames.size() && e.frame < partials[e.partial].last + 1) {
                const auto &next = frames[r + 1];
                // Positions count from 1: a partial that is second in the next frame gets link 2.
                // Death records are skipped above, having no successor.
                for (size_t k = 0; k < next.size(); ++k)
                    if (next[k].partial == e.partial) e.record.link = int16_t(k + 1);
            }
            result[r].push_back(e.record);
        }
    }
    return result;
}

SdifFile parseSdif(const Bytes &file)
{
    SdifFile result;
    // Each early return leaves ok false, though frames read before it stay in the result.
    if (file.size() < 16 || std::memcmp(file.data(), "SDIF", 4) != 0) return result;
    // The size field does not count the 8 bytes of signature and size, so a header of size 8 puts
    // the first frame at 16.
    size_t at = 8 + be32At(file, 4);
    while (at < file.size()) {
        // A frame header of 24 bytes and a matrix header of 16 must fit before the fields below
        // are read.
        if (file.size() - at < 40) return result;
        SdifFrame frame;
        frame.type.assign(reinterpret_cast<const char *>(&file[at]), 4);
        const size_t end = at + 8 + be32At(file, at + 4);
        frame.time = doubleAt(file, at + 8, true);
        frame.stream = be32At(file, at + 16);
        if (be32At(file, at + 20) != 1 || end > file.size()) return result;
        const size_t m = at + 24;
        frame.matrixType.assign(reinterpret_cast<const char *>(&file[m]), 4);
        frame.dataType = be32At(file, m + 4);
        const uint32_t rows = be32At(file, m + 8);
        frame.columns = be32At(file, m + 12);
        // The low byte of the data type is the element size in bytes: 0x0004 gives 4.
        const size_t element = frame.dataType & 0xff;
        const size_t bytes = size_t(rows) * frame.columns * element;
        const size_t data = m + 16;
        if (data + bytes > end) return result;
        // Padding is less than 8 bytes: one row of three floats is 12 bytes and takes 4 more.
        // Wrong padding clears the flag without failing the parse.
        frame.paddedTo8 = (end - data) % 8 == 0 && end - data - bytes < 8;
        for (size_t i = data + bytes; i < end; ++i) frame.paddedTo8 = frame.paddedTo8 && file[i] == 0;
        if (frame.dataType == 0x0004) {
            for (uint32_t r = 0; r < rows; ++r) {
                const size_t row = data + size_t(r) * frame.columns * 4;
                // With three columns the phase reads as 0; columns after the fourth are stepped
                // over, because the row offset uses the full column count.
                frame.rows.push_back({beFloatAt(file, row), beFloatAt(file, row + 4), beFloatAt(file, row + 8),
                                      frame.columns > 3 ? beFloatAt(file, row + 12) : 0.0f});
            }
        } else {
            // Elements of any type but 0x0004 are kept here as raw bytes, without the padding.
            frame.text.assign(reinterpret_cast<const char *>(&file[data]), bytes);
        }
        result.frames.push_back(frame);
        at = end;
    }
    result.ok = true;
    return result;
}

Bytes sdifBytes(const std::vector<std::pair<double, std::vector<SdifRow>>> &frames, uint32_t columns, const char *type)
{
    Bytes b;
    appendText(b, "SDIF");
    appendBe32(b, 8);
    appendBe32(b, 3);
    appendBe32(b, 1);
    for (const auto &[time, rows] : frames) {
        const size_t data = rows.size() * columns * 4;
        // Rounds up to a multiple of 8: 12 becomes 16, and 16 stays.
        const size_t padded = (data + 7) / 8 * 8;
        appendText(b, type);
        // 16 bytes for time, stream and matrix count, 16 for the matrix header, then the padded
        // data; one row of four columns gives 48.
        appendBe32(b, uint32_t(16 + 16 + padded));
        appendBe64(b, time, true);
        appendBe32(b, 1);
        appendBe32(b, 1);
        appendText(b, type);
        appendBe32(b, 4);
        appendBe32(b, uint32_t(rows.size()));
        appendBe32(b, columns);
        for (const SdifRow &row : rows) {
            const double values[4] = {row.index, row.freq, row.amp, row.phase};
            for (uint32_t c = 0; c < columns; ++c) appendBeFloat(b, c < 4 ? float(values[c]) : 0.0f);
        }
        b.insert(b.end(), padded - data, 0);
    }
    return b;
}

Bytes atsBytes(double sampleRateHz, double hopSamples, int type, const std::vector<std::vector<AtsSlot>> &frames,
               bool bigEndian)
{
    // The first frame sets the slot count in the header, so the other frames need the same number
    // of slots.
    const size_t slots = frames.empty() ? 0 : frames[0].size();
    double maxAmp = 0, maxFreq = 0;
    for (const auto &frame : frames)
        for (const AtsSlot &s : frame) {
            maxAmp = std::max(maxAmp, s.amp);
            maxFreq = std::max(maxFreq, s.freq);
        }
    Bytes b;
    const double head[10] = {123, sampleRateHz, hopSamples, 4 * hopSamples, double(slots), double(frames.size()),
                             maxAmp, maxFreq, double(frames.size()) * hopSamples / sampleRateHz, double(type)};
    for (double v : head) appendBe64(b, v, bigEndian);
    for (size_t k = 0; k < frames.size(); ++k) {
        appendBe64(b, double(k) * hopSamples / sampleRateHz, bigEndian);
        for (const AtsSlot &s : frames[k]) {
            appendBe64(b, s.amp, bigEndian);
            appendBe64(b, s.freq, bigEndian);
            if (type == 2 || type == 4) appendBe64(b, s.phase, bigEndian);
        }
        // Types 3 and 4 end each frame with 25 zero band values. A type 4 frame of two slots is 1
        // + 6 + 25 = 32 doubles, or 256 bytes.
        if (type >= 3)
            for (int band = 0; band < 25; ++band) appendBe64(b, 0, bigEndian);
    }
    return b;
}

double leDoubleAt(const Bytes &b, size_t at)
{
    return doubleAt(b, at, false);
}
