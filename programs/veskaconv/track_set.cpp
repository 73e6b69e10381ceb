// SPDX-License-Identifier: GPL-3.0-or-later
// Partial-track files in memory for conversion: partials, slots, and imported partials as records.
#include "programs/veskaconv/track_set.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "analysis/track_emphasis.h"
#include "analysis/track_time.h"
#include "base/math_constants.h"

using namespace veska;

void tagPartials(TrackSet &tracks)
{
    const size_t frameCount = tracks.frames.size();
    tracks.partialOf.assign(frameCount, {});
    for (size_t r = 0; r < frameCount; ++r) tracks.partialOf[r].assign(tracks.frames[r].size(), -1);
    int32_t next = 0;
    for (size_t r = 0; r < frameCount; ++r) {
        std::vector<int32_t> &owners = tracks.partialOf[r];
        for (int32_t &owner : owners)
            if (owner < 0) owner = next++;
        if (r + 1 == frameCount) break;
        const std::vector<LinkTarget> targets = resolveLinks(tracks.frames[r], tracks.frames[r + 1].size());
        std::vector<int32_t> &nextOwners = tracks.partialOf[r + 1];
        for (size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].position <= 0 || targets[i].pastEnd) continue;
            int32_t &target = nextOwners[size_t(targets[i].position) - 1];
            if (target < 0) target = owners[i];
        }
    }
    tracks.partialCount = next;
}

std::vector<int32_t> assignSlots(const TrackSet &tracks, int32_t *slotCount)
{
    const size_t partials = size_t(tracks.partialCount);
    const size_t frameCount = tracks.frames.size();
    std::vector<size_t> first(partials, SIZE_MAX), last(partials, 0);
    for (size_t r = 0; r < frameCount; ++r)
        for (int32_t q : tracks.partialOf[r]) {
            first[size_t(q)] = std::min(first[size_t(q)], r);
            last[size_t(q)] = std::max(last[size_t(q)], r);
        }
    // releases[r]: the slots free again for partials that begin in frame r.
    std::vector<std::vector<int32_t>> releases(frameCount + 2);
    std::vector<int32_t> slots(partials, -1);
    std::set<int32_t> free;
    int32_t count = 0;
    size_t released = 0;
    // Partials are numbered in the order they begin, so one pass in number order is in frame order.
    for (size_t q = 0; q < partials; ++q) {
        for (; released <= first[q]; ++released)
            for (int32_t slot : releases[released]) free.insert(slot);
        int32_t slot;
        if (free.empty()) {
            slot = count++;
        } else {
            slot = *free.begin();
            free.erase(free.begin());
        }
        slots[q] = slot;
        releases[last[q] + 2].push_back(slot);
    }
    *slotCount = count;
    return slots;
}

double wrappedPhase(double phase)
{
    phase = std::remainder(phase, kTwoPi);
    return phase;
}

double recordAmplitude(const PeakRecord &record, double sampleRateHz)
{
    return deEmphasisedAmplitude(record.amp, record.freq, sampleRateHz) / kFullScale;
}

double recordPhase(const PeakRecord &record, double sampleRateHz)
{
    // The analysis measures phase falling with time, after the emphasis turned it.
    return wrappedPhase(deEmphasisPhase(record.freq, sampleRateHz) - double(record.phase));
}

namespace {

constexpr int32_t kFirstFftLength = 1024;
constexpr int32_t kLargestFftLength = 65536;  // framelen then reaches the 16-bit limit
constexpr size_t kMostFrames = size_t(1) << 22;  // over three hours at 44.1 kHz

// A record on its way into a frame, before the frame is sorted and its links are known.
struct PendingRecord {
    PeakRecord record;
    int64_t successor = -1;  // the entry continuing it in the next frame
    int64_t entry = 0;       // its own number among all entries
};

// The stored record of a point of the recording's amplitude and true phase.
PeakRecord storedRecord(double freqHz, double amplitude, double phase, double sampleRateHz)
{
    PeakRecord record;
    record.freq = float(freqHz);
    record.amp = float(amplitude * kFullScale / deEmphasisedAmplitude(1, freqHz, sampleRateHz));
    record.phase = float(wrappedPhase(deEmphasisPhase(freqHz, sampleRateHz) - phase));
    return record;
}

enum class GridStatus { Ok, TooManyAtOnce, TooLong };

// The partials on the grid of an FFT length.
// firstFrame: where frame 0 lies, in frame periods after the recording's first sample.
GridStatus placeOnGrid(const ImportedAnalysis &analysis, int32_t fftLength, double firstFrame, TrackSet &tracks)
{
    const double sr = analysis.sampleRateHz;
    const double hopSeconds = kTrackHopSamples / sr;
    const float framePeriod = float(hopSeconds);
    const double preRoll = firstFrame;
    // Grid times are computed from the stored period, as every reader of the file computes them.
    const double period = double(framePeriod);
    std::vector<std::vector<PendingRecord>> frames(1);
    int64_t entries = 0;
    // Returns where the record went: frames grow, so no pointer into them is kept.
    auto add = [&](size_t r, const PeakRecord &record) {
        if (frames.size() <= r) frames.resize(r + 1);
        frames[r].push_back({record, -1, entries++});
        return std::pair<size_t, size_t>(r, frames[r].size() - 1);
    };
    for (const std::vector<ImportedPoint> &points : analysis.partials) {
        if (points.empty()) continue;
        const double firstGrid = std::ceil(points.front().timeSeconds / period - preRoll - 1e-9);
        const double lastGrid = std::floor(points.back().timeSeconds / period - preRoll + 1e-9);
        if (lastGrid >= double(kMostFrames)) return GridStatus::TooLong;
        // The value of the partial at grid frame r, between the points around its time.
        size_t i = 0;
        auto valueAt = [&](size_t r) {
            const double t = (double(r) + preRoll) * period;
            while (i + 1 < points.size() && points[i + 1].timeSeconds <= t) ++i;
            const ImportedPoint &a = points[i];
            const ImportedPoint &b = i + 1 < points.size() ? points[i + 1] : a;
            const double span = b.timeSeconds - a.timeSeconds;
            const double w = span > 0 ? std::clamp((t - a.timeSeconds) / span, 0.0, 1.0) : 0.0;
            const double freq = a.freqHz + w * (b.freqHz - a.freqHz);
            return ImportedPoint{t, freq, a.amplitude + w * (b.amplitude - a.amplitude),
                                 a.phase + kPi * (a.freqHz + freq) * (t - a.timeSeconds)};
        };
        // Frame 0 only announces what frame 1 holds: it takes a partial's silent first point, nothing else.
        double r0 = std::max(firstGrid, 0.0);
        if (r0 == 0 && (lastGrid < 0 || valueAt(0).amplitude != 0)) r0 = 1;
        if (lastGrid < r0) continue;  // between two frames: too short for the grid
        i = 0;
        double theta = 0, previousFreq = 0;
        bool silentEnd = false;
        std::pair<size_t, size_t> previous(0, SIZE_MAX);
        for (size_t r = size_t(r0); r <= size_t(lastGrid); ++r) {
            const ImportedPoint v = valueAt(r);
            if (previous.second == SIZE_MAX) {
                theta = analysis.hasPhases ? v.phase : 0.0;
                // A silent first point is the partial's birth; otherwise one is added before it.
                if (v.amplitude != 0) {
                    const auto at = add(r - 1, storedRecord(v.freqHz, 0, theta - kTwoPi * v.freqHz * hopSeconds, sr));
                    frames[at.first][at.second].successor = entries;
                }
            } else {
                theta += kPi * (previousFreq + v.freqHz) * hopSeconds;
                frames[previous.first][previous.second].successor = entries;
            }
            theta = wrappedPhase(theta);
            previous = add(r, storedRecord(v.freqHz, v.amplitude, theta, sr));
            previousFreq = v.freqHz;
            silentEnd = v.amplitude == 0;
        }
        if (silentEnd) continue;  // its last point is its death
        frames[previous.first][previous.second].successor = entries;
        add(size_t(lastGrid) + 1, storedRecord(previousFreq, 0, theta + kTwoPi * previousFreq * hopSeconds, sr));
    }
    tracks.frames.assign(frames.size(), {});
    std::vector<int32_t> positionOf(size_t(entries), 0);
    for (std::vector<PendingRecord> &frame : frames) {
        if (frame.size() > size_t(fftLength / 2 - 1)) return GridStatus::TooManyAtOnce;
        std::stable_sort(frame.begin(), frame.end(),
                         [](const PendingRecord &x, const PendingRecord &y) { return x.record.freq < y.record.freq; });
        for (size_t k = 0; k < frame.size(); ++k) positionOf[size_t(frame[k].entry)] = int32_t(k + 1);
    }
    for (size_t r = 0; r < frames.size(); ++r) {
        tracks.frames[r].reserve(frames[r].size());
        for (PendingRecord &pending : frames[r]) {
            pending.record.link = pending.successor < 0 ? 0 : int16_t(positionOf[size_t(pending.successor)]);
            tracks.frames[r].push_back(pending.record);
        }
    }
    return GridStatus::Ok;
}

// The header of an imported analysis: what the source kept of ours, the grid's numbers always.
AnalysisHeader importedHeader(const ImportedAnalysis &analysis, int32_t fftLength, int32_t leadFrames, size_t frames)
{
    AnalysisHeader header;
    if (analysis.hasHeader) {
        header = analysis.header;
    } else {
        header.comments = "converted by veskaconv from " + analysis.sourceName;
        header.analysis_date = localTimeText();
        header.peak = 20000;
    }
    const double sr = analysis.sampleRateHz;
    header.analysis_format = "MQ";
    header.sample_rate = float(sr);
    header.fft_length = fftLength;
    header.fundamental = float(sr / fftLength);
    header.frame_period = float(kTrackHopSamples / sr);
    header.duration = float(double(frames) * kTrackHopSamples / sr);
    header.harmonic_count = leadFrames;
    header.channel_count = 1;
    header.frame_count = int32_t(frames + 1);
    return header;
}

}  // namespace

const char *buildTrackSet(const ImportedAnalysis &analysis, TrackSet &tracks)
{
    int32_t fftLength = kFirstFftLength;
    // A file of ours comes back on its own grid, so its frames keep their times.
    const bool ownTracks = analysis.hasHeader && analysisKindOf(analysis.header.analysis_format) == AnalysisKind::PartialTrack;
    const int32_t own = ownTracks ? analysis.header.fft_length : 0;
    const bool ownGrid = own >= 16 && own <= kLargestFftLength && (own & (own - 1)) == 0;
    if (ownGrid) fftLength = own;
    const int32_t lead = ownGrid ? leadFrameCount(analysis.header) : 0;
    for (;;) {
        const double firstFrame = preRollFrameTime(fftLength) - lead;
        const GridStatus status = placeOnGrid(analysis, fftLength, firstFrame, tracks);
        if (status == GridStatus::TooLong) return kImportTooLong;
        if (status == GridStatus::Ok) break;
        if (fftLength == kLargestFftLength) return kImportTooManyAtOnce;
        fftLength *= 2;
    }
    tracks.header = importedHeader(analysis, fftLength, lead, tracks.frames.size());
    tagPartials(tracks);
    return nullptr;
}

bool writeTrackSet(BufferedWriter &writer, const TrackSet &tracks)
{
    const std::vector<unsigned char> header = encodeAnalysisHeader(tracks.header);
    if (!writerWrite(writer, header.data(), header.size())) return false;
    for (const std::vector<PeakRecord> &frame : tracks.frames)
        if (writeTrackFrame(writer, frame.data(), frame.size()) != TrackFrameStatus::Ok) return false;
    return true;
}
