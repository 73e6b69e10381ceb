// SPDX-License-Identifier: GPL-3.0-or-later
// ATS files: type 2 written from partial-track files; types 1 to 4 read in either byte order.
#include "programs/veskaconv/ats_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/track_time.h"
#include "programs/veskaconv/interchange_bytes.h"

using namespace veska;

namespace {

// Stored as a double at the start of the file; the byte order in which it reads as 123 is the
// order of the whole file.
constexpr double kAtsMagic = 123;
constexpr size_t kHeaderDoubles = 10;
constexpr size_t kNoiseBands = 25;
constexpr double kWrittenType = 2;
constexpr double kWrittenNoiseType = 4;
// ATSaddnz's output mean square for a band energy E is about this × E / window size.
constexpr double kAtsaddnzPower = 2.92;

// The size test comes first so that fewer than 8 bytes are never read as a double.
bool magicIn(const unsigned char *bytes, size_t size, bool bigEndian)
{
    return size >= 8 && getDouble(bytes, bigEndian) == kAtsMagic;
}

}  // namespace

bool isAts(const unsigned char *bytes, size_t size)
{
    return magicIn(bytes, size, false) || magicIn(bytes, size, true);
}

// Writes the header, then for each frame its time, three values per slot and, with a residual, 25
// noise bands. A null residual gives type 2, otherwise type 4. False means that a write failed.
bool writeAts(BufferedWriter &writer, const TrackSet &tracks, const std::vector<float> *residual)
{
    const AnalysisHeader &header = tracks.header;
    const double sr = header.sample_rate;
    int32_t slotCount = 0;
    const std::vector<int32_t> slots = assignSlots(tracks, &slotCount);
    // Frame r of the file lies preRoll frames later than ATS frame r; the nearest whole shift puts
    // it within half a frame of its true time.
    const long shift = std::lround(firstFrameTime(header));
    // At most one of lead and skip is nonzero. For 100 frames, a shift of 3 puts 3 silent frames
    // in front and gives 103; a shift of -2 drops the first 2 and gives 98.
    const size_t lead = shift > 0 ? size_t(shift) : 0;
    const size_t skip = shift < 0 ? size_t(-shift) : 0;
    // Avoids the wrap of an unsigned subtraction when there are fewer frames than are to be
    // skipped.
    const size_t kept = tracks.frames.size() > skip ? tracks.frames.size() - skip : 0;
    const size_t frameCount = lead + kept;
    const size_t slotsWide = size_t(slotCount);
    // The header comes first in the file and holds both maxima, so the records are gone through
    // once before any frame is written.
    double maxAmplitude = 0, maxFreq = 0;
    for (const std::vector<PeakRecord> &frame : tracks.frames)
        for (const PeakRecord &record : frame) {
            maxAmplitude = std::max(maxAmplitude, recordAmplitude(record, sr));
            maxFreq = std::max(maxFreq, double(record.freq));
        }
    const double hop = kTrackHopSamples;
    ByteBuffer out;
    const double windowSize = double(header.fft_length / 2 - 1);
    // The order is fixed by the format; readAts picks the same fields by index. The duration is
    // the time of the last frame, with 0 for an empty file because frameCount - 1 would wrap.
    const double head[kHeaderDoubles] = {kAtsMagic, sr, hop, windowSize, double(slotCount),
                                         double(frameCount), maxAmplitude, maxFreq,
                                         frameCount > 0 ? double(frameCount - 1) * hop / sr : 0,
                                         residual != nullptr ? kWrittenNoiseType : kWrittenType};
    // A band's mean square in sample units becomes the energy that plays at it in full-scale units.
    const double noiseScale = windowSize / (kAtsaddnzPower * kFullScale * kFullScale);
    for (double v : head) putDouble(out, v, false);
    // Slot values of a frame: amplitude, frequency, phase; a silent slot is all 0.
    std::vector<double> row(slotsWide * 3);
    for (size_t k = 0; k < frameCount; ++k) {
        // Cleared for each frame, so a slot without a record does not repeat the values of the
        // frame before.
        std::fill(row.begin(), row.end(), 0.0);
        if (k >= lead) {
            // r is the frame in the track set: with a shift of 3, k = 3 reads frame 0; with -2, k
            // = 0 reads frame 2.
            const size_t r = k - lead + skip;
            const std::vector<PeakRecord> &frame = tracks.frames[r];
            for (size_t i = 0; i < frame.size(); ++i) {
                // From record to partial, from partial to slot, then three doubles per slot.
                double *slot = row.data() + size_t(slots[size_t(tracks.partialOf[r][i])]) * 3;
                slot[0] = recordAmplitude(frame[i], sr);
                slot[1] = frame[i].freq;
                slot[2] = recordPhase(frame[i], sr);
            }
        }
        putDouble(out, double(k) * hop / sr, false);
        for (double v : row) putDouble(out, v, false);
        if (residual != nullptr) {
            const size_t r = k - lead + skip;
            // k >= lead is tested first, because before that r has wrapped. A residual shorter
            // than the tracks leaves zeros: 250 values cover frames 0 to 9.
            const bool measured = k >= lead && (r + 1) * kNoiseBands <= residual->size();
            for (size_t b = 0; b < kNoiseBands; ++b)
                putDouble(out, measured ? double((*residual)[r * kNoiseBands + b]) * noiseScale : 0.0, false);
        }
        // Passes the data on in portions so that a long file is not held in memory whole; the last
        // write sends what remains.
        if (out.size() >= kDefaultWriterBytes) {
            if (!writerWrite(writer, out.data(), out.size())) return false;
            out.clear();
        }
    }
    return writerWrite(writer, out.data(), out.size());
}

// Returns an empty string on success, otherwise the reason for refusal. The caller must look at it
// before using analysis, which is already partly filled when a bad value turns up.
std::string readAts(const unsigned char *bytes, size_t size, ImportedAnalysis &analysis)
{
    if (size < kHeaderDoubles * 8 || !isAts(bytes, size)) return "not an ATS file (too short for its header)";
    const bool bigEndian = magicIn(bytes, size, true);
    double head[kHeaderDoubles];
    for (size_t i = 0; i < kHeaderDoubles; ++i) head[i] = getDouble(bytes + 8 * i, bigEndian);
    const double sr = head[1], hop = head[2], partials = head[4], frames = head[5], type = head[9];
    // This and the next tests are phrased as negations so that a NaN is refused too.
    if (!(sr >= 1000 && sr <= 1e6)) return "an ATS sample rate that is impossible";
    if (!(hop >= 1 && hop <= 1e6)) return "an ATS frame size that is impossible";
    if (!(type == 1 || type == 2 || type == 3 || type == 4)) return "an ATS file type other than 1 to 4";
    // Limiting both counts to the file size also keeps the conversions to size_t below well
    // defined.
    if (!(partials >= 0 && frames >= 0 && partials == std::floor(partials) && frames == std::floor(frames)) ||
        partials > double(size) || frames > double(size))
        return "ATS partial or frame counts that are impossible";
    const size_t slotCount = size_t(partials), frameCount = size_t(frames);
    const size_t perSlot = type == 2 || type == 4 ? 3 : 2;
    // One time, the slots, and 25 noise bands for types 3 and 4. Type 4 with 10 slots has 1 + 30 +
    // 25 = 56 doubles.
    const size_t frameDoubles = 1 + slotCount * perSlot + (type >= 3 ? kNoiseBands : 0);
    const size_t bodyDoubles = (size - kHeaderDoubles * 8) / 8;
    // Dividing instead of multiplying keeps a huge frame count from overflowing; the exact size is
    // compared only after this has passed.
    if (frameCount != 0 && frameDoubles > bodyDoubles / frameCount)
        return "an ATS file shorter than its header says";
    if (size != 8 * (kHeaderDoubles + frameCount * frameDoubles)) return "an ATS file longer than its header says";
    analysis = ImportedAnalysis();
    analysis.sampleRateHz = sr;
    analysis.hasPhases = perSlot == 3;
    auto value = [&](size_t k, size_t slot, size_t field) {
        // The 1 steps over the time at the start of each frame.
        return getDouble(bytes + 8 * (kHeaderDoubles + k * frameDoubles + 1 + slot * perSlot + field), bigEndian);
    };
    // A slot can hold several partials one after another: each silence ends one and the next
    // sounding frame begins another. The pointer is taken afresh after every emplace_back, which
    // may move the earlier elements.
    for (size_t slot = 0; slot < slotCount; ++slot) {
        std::vector<ImportedPoint> *partial = nullptr;
        for (size_t k = 0; k < frameCount; ++k) {
            const double amplitude = value(k, slot, 0), freq = value(k, slot, 1);
            const double phase = perSlot == 3 ? value(k, slot, 2) : 0;
            if (!std::isfinite(amplitude) || !std::isfinite(freq) || !std::isfinite(phase))
                return "an ATS value that is not a number";
            // ATSadd takes frame k for time k × frame size / sr, whatever the time column says.
            const double time = double(k) * hop / sr;
            const bool sounds = amplitude > 0 && freq > 0;
            if (sounds && partial == nullptr) {
                analysis.partials.emplace_back();
                partial = &analysis.partials.back();
                // A point of amplitude 0 one frame earlier lets the partial rise from silence.
                // With a hop of 441 at 44100 Hz, a start at frame 5 adds a point at 0.04 s before
                // the one at 0.05 s. Frame 0 has no earlier frame.
                if (k > 0) partial->push_back({double(k - 1) * hop / sr, freq, 0, phase});
            }
            if (partial == nullptr) continue;
            if (sounds) {
                partial->push_back({time, freq, amplitude, phase});
            } else {
                // The first silent frame closes the partial at amplitude 0 and holds the last
                // frequency. A partial still sounding in the last frame gets no such point.
                partial->push_back({time, partial->back().freqHz, 0, phase});
                partial = nullptr;
            }
        }
    }
    return "";
}
