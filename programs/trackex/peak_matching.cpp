// SPDX-License-Identifier: GPL-3.0-or-later
// McAulay-Quatieri peak continuation with displacement, deaths, births and renumbering.
#include "programs/trackex/peak_matching.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/math_constants.h"
#include "base/vector_clones.h"

using namespace veska;

namespace {

// The phase a partial turns through in one frame, times f / sr.
constexpr double kTwoPiHop = kTwoPi * kTrackHopSamples;
// Half-width of the matching interval per Hz of the previous peak and per second of frame period.
constexpr double kIntervalPerHzSecond = 2 * 21.182;
constexpr float kPiFloat = float(kPi);
constexpr float kTwoPiFloat = float(kTwoPi);

float distance(float a, float b)
{
    return std::fabs(a - b);
}

// The current frame's frequencies and, for each of its peaks, the distance to the previous peak
// that holds it (infinite while none does), side by side so that a run of peaks can be passed over
// four at a time. Kept per thread so that steady running allocates nothing.
struct ScanLists {
    std::vector<float> freq, claim;
};

constexpr size_t kScanLanes = 4;
constexpr float kUnclaimed = std::numeric_limits<float>::infinity();

typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

// The first current peak from j on that a previous peak at pf could change anything at. A peak at
// or below pf that is held by a previous peak closer to it than pf (pf - cf > claim) leaves the
// scan to go on without a change, whether pf holds a match or not; so does one that nobody holds at
// or below fence, the frequency a new match of pf must lie above (NaN while pf holds a match, when
// a free peak always changes it). The lists end in peaks at infinity, which stop the search.
inline size_t nextWorthVisiting(const ScanLists &lists, size_t j, float pf, float fence)
{
    for (;; j += kScanLanes) {
        Floats4 f, c;
        std::memcpy(&f, lists.freq.data() + j, sizeof f);
        std::memcpy(&c, lists.claim.data() + j, sizeof c);
        const Ints4 passed = (f <= pf) & (((pf - f) > c) | ((c == kUnclaimed) & (f <= fence)));
        for (size_t lane = 0; lane < kScanLanes; ++lane)
            if (!passed[lane]) return j + lane;
    }
}

// Links p and c, keeping c's claim in step.
void linkPair(PeakFrame &previous, int32_t p, PeakFrame &current, int32_t c, ScanLists &lists)
{
    previous.nodes[size_t(p)].fmatch = c;
    current.nodes[size_t(c)].bmatch = p;
    lists.claim[size_t(c)] = distance(current.nodes[size_t(c)].freq, previous.nodes[size_t(p)].freq);
}

void releaseCurrent(PeakFrame &current, int32_t c, ScanLists &lists)
{
    current.nodes[size_t(c)].bmatch = kNoMatch;
    lists.claim[size_t(c)] = kUnclaimed;
}

}  // namespace

void matchPeaks(PeakFrame &P, PeakFrame &C, double framePeriod)
{
    // The current frame holds only its detected peaks, in order: its order is the identity, so its
    // nodes are read directly.
    const size_t currentCount = C.nodes.size();
    if (currentCount == 0) return;
    thread_local ScanLists lists;
    lists.freq.resize(currentCount + kScanLanes);
    lists.claim.resize(currentCount + kScanLanes);
    for (size_t j = 0; j < currentCount; ++j) {
        const PeakNode &cn = C.nodes[j];
        lists.freq[j] = cn.freq;
        lists.claim[j] = cn.bmatch == kNoMatch ? kUnclaimed : distance(cn.freq, P.nodes[size_t(cn.bmatch)].freq);
    }
    for (size_t j = currentCount; j < currentCount + kScanLanes; ++j) {
        lists.freq[j] = kUnclaimed;
        lists.claim[j] = kUnclaimed;
    }
    // The current peaks below a previous one and out of its reach do nothing but end in a
    // "continue" below. Their distances only grow downwards, so for each previous peak they are a
    // run at the bottom of the list; the scan starts above it. The run's end is found again for every
    // previous peak, starting from the last one's, so it is exact whatever the rounding.
    size_t first = 0;
    for (size_t i = 0; i < P.order.size(); ++i) {
        const int32_t p = P.order[i];
        PeakNode &pn = P.nodes[size_t(p)];
        const float pf = pn.freq;
        const double interval = kIntervalPerHzSecond * pf * framePeriod;
        const auto outOfReachBelow = [&](size_t j) {
            const float cf = C.nodes[j].freq;
            return !(cf > pf) && distance(pf, cf) > interval;
        };
        while (first > 0 && !outOfReachBelow(first - 1)) --first;
        while (first < currentCount && outOfReachBelow(first)) ++first;
        // A new match must not cross the one just below it (the frame's head sits at 0 Hz).
        const auto matchBelow = [&]() {
            if (i == 0) return 0.0f;
            const PeakNode &q = P.nodes[size_t(P.order[i - 1])];
            return q.fmatch != kNoMatch ? C.nodes[size_t(q.fmatch)].freq : q.freq;
        };
        const auto fence = [&]() {
            return pn.fmatch == kNoMatch ? matchBelow() : std::numeric_limits<float>::quiet_NaN();
        };
        for (size_t j = nextWorthVisiting(lists, first, pf, fence()); j < currentCount;
             j = nextWorthVisiting(lists, j + 1, pf, fence())) {
            const int32_t c = int32_t(j);
            PeakNode &cn = C.nodes[j];
            const float d = distance(pf, cn.freq);
            if (d > interval) {
                if (cn.freq > pf) break;  // the later peaks are farther still
                continue;
            }
            if (pn.fmatch != kNoMatch) {
                const int32_t held = pn.fmatch;
                if (d > distance(pf, C.nodes[size_t(held)].freq)) {
                    // Above p the later peaks are farther still, and a match moves only closer.
                    if (cn.freq > pf) break;
                    continue;
                }
                if (cn.bmatch != kNoMatch) {
                    const int32_t rival = cn.bmatch;
                    if (d > distance(cn.freq, P.nodes[size_t(rival)].freq)) continue;
                    releaseCurrent(C, held, lists);
                    P.nodes[size_t(rival)].fmatch = kNoMatch;
                } else {
                    releaseCurrent(C, held, lists);
                }
                linkPair(P, p, C, c, lists);
            } else if (cn.bmatch != kNoMatch) {
                const int32_t rival = cn.bmatch;
                if (d > distance(cn.freq, P.nodes[size_t(rival)].freq)) continue;
                P.nodes[size_t(rival)].fmatch = kNoMatch;
                linkPair(P, p, C, c, lists);
            } else {
                if (cn.freq > matchBelow()) linkPair(P, p, C, c, lists);
            }
        }
    }
}

namespace {

// Puts the nodes appended from firstNew on (in non-decreasing frequency) into the frame's order,
// each after every node of equal or lower frequency already there.
void mergeNewNodes(PeakFrame &frame, size_t firstNew, std::vector<int32_t> &merged)
{
    const size_t total = frame.nodes.size();
    if (firstNew == total) return;
    merged.clear();
    size_t i = 0;
    for (size_t added = firstNew; added < total; ++added) {
        const float f = frame.nodes[added].freq;
        while (i < frame.order.size() && frame.nodes[size_t(frame.order[i])].freq <= f) merged.push_back(frame.order[i++]);
        merged.push_back(int32_t(added));
    }
    while (i < frame.order.size()) merged.push_back(frame.order[i++]);
    frame.order.swap(merged);
}

// Both take the phases of the new nodes through phases, so that they are wrapped together.
void addDeaths(PeakFrame &P, PeakFrame &C, float sampleRateHz, std::vector<int32_t> &merged,
               std::vector<float> &phases)
{
    const size_t firstNew = C.nodes.size();
    phases.clear();
    for (const int32_t p : P.order) {
        PeakNode &pn = P.nodes[size_t(p)];
        if (pn.fmatch != kNoMatch || pn.amp == 0.0f) continue;
        PeakNode death;
        death.freq = pn.freq;
        phases.push_back(float(pn.phase - pn.freq * kTwoPiHop / sampleRateHz));
        death.bmatch = p;
        pn.fmatch = int32_t(C.nodes.size());
        C.nodes.push_back(death);
    }
    wrapPhases(phases.data(), phases.size());
    for (size_t k = 0; k < phases.size(); ++k) C.nodes[firstNew + k].phase = phases[k];
    mergeNewNodes(C, firstNew, merged);
}

void addBirths(PeakFrame &P, PeakFrame &C, size_t detected, float sampleRateHz, std::vector<int32_t> &merged,
               std::vector<float> &phases)
{
    const size_t firstNew = P.nodes.size();
    phases.clear();
    for (size_t c = 0; c < detected; ++c) {
        PeakNode &cn = C.nodes[c];
        if (cn.bmatch != kNoMatch) continue;
        PeakNode birth;
        birth.freq = cn.freq;
        phases.push_back(float(cn.phase + cn.freq * kTwoPiHop / sampleRateHz));
        birth.fmatch = int32_t(c);
        cn.bmatch = int32_t(P.nodes.size());
        P.nodes.push_back(birth);
    }
    wrapPhases(phases.data(), phases.size());
    for (size_t k = 0; k < phases.size(); ++k) P.nodes[firstNew + k].phase = phases[k];
    mergeNewNodes(P, firstNew, merged);
}

void appendReport(std::string &reports, const char *format, ...) __attribute__((format(printf, 2, 3)));

void appendReport(std::string &reports, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length > 0) reports.append(text, size_t(length) < sizeof text ? size_t(length) : sizeof text - 1);
}

// Links of the frame two back are final once every birth of the frame after it is in place.
void renumber(const PeakFrame &P, PeakFrame &W)
{
    int32_t position = 0;
    for (const int32_t id : P.order) {
        ++position;
        const int32_t back = P.nodes[size_t(id)].bmatch;
        if (back != kNoMatch) W.nodes[size_t(back)].link = position;
    }
}

void finishFrame(TrackMatcher &m, const PeakFrame &W, const PeakFrame &P)
{
    m.records.clear();
    m.reports.clear();
    int32_t previousLink = 0;
    for (size_t i = 0; i < W.order.size(); ++i) {
        const PeakNode &n = W.nodes[size_t(W.order[i])];
        if (n.amp != 0.0f && n.link <= previousLink) appendReport(m.reports, "peak->link not always increasing!\n");
        if (n.amp != 0.0f && n.link == 0) {
            appendReport(m.reports, "error in link matching step: no forward match!\n");
            if (n.fmatch != kNoMatch) {
                const PeakNode &ahead = P.nodes[size_t(n.fmatch)];
                appendReport(m.reports, "==>BUT fmatch is not NULL\n");
                appendReport(m.reports, "  match to f=%7.4f\n", double(ahead.freq));
                if (ahead.bmatch != kNoMatch)
                    appendReport(m.reports, "forward link matched back to f=%7.4f\n",
                                 double(W.nodes[size_t(ahead.bmatch)].freq));
            }
            const PeakNode *below = i > 0 ? &W.nodes[size_t(W.order[i - 1])] : nullptr;
            appendReport(m.reports, "prev link=%d, p f=%7.4lf, f=%7.4lf\n", below ? below->link : 0,
                         below ? double(below->freq) : 0.0, double(n.freq));
            if (i + 1 < W.order.size()) {
                const PeakNode &above = W.nodes[size_t(W.order[i + 1])];
                appendReport(m.reports, "next link=%d, n f=%7.4f\n", above.link, double(above.freq));
            }
        }
        previousLink = n.link;
        PeakRecord r;
        r.amp = n.amp;
        r.freq = n.freq;
        r.phase = n.phase;
        // A position a 16-bit link cannot name lies beyond what the next frame can hold on disk.
        r.link = n.link <= int32_t(kMaxFramelen) ? int16_t(n.link) : 0;
        m.records.push_back(r);
    }
    if (m.records.size() > kMaxFramelen) {
        appendReport(m.reports, "framelen reduced to %d\n", int(kMaxFramelen));
        m.records.resize(kMaxFramelen);
    }
}

}  // namespace

// Eight lanes at a time: each lane takes the same steps of 2 pi as it would alone (lanes done wait,
// unchanged), so the values are the same. A phase advanced by a partial high in the spectrum takes
// tens of steps; side by side they cost what one lane does.
VESKA_VECTOR_CLONES
void wrapPhases(float *phases, size_t count)
{
    const float infinity = std::numeric_limits<float>::infinity();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        Floats8 x;
        std::memcpy(&x, phases + i, sizeof x);
        const auto anyLane = [](const Ints8 &mask) {
            uint64_t quarters[4];
            std::memcpy(quarters, &mask, sizeof quarters);
            return (quarters[0] | quarters[1] | quarters[2] | quarters[3]) != 0;
        };
        // Infinities stay as they are, as in wrapPhase; NaNs fail every comparison.
        for (Ints8 low = (x < -kPiFloat) & (x > -infinity); anyLane(low); low = (x < -kPiFloat) & (x > -infinity))
            x = low ? x + kTwoPiFloat : x;
        for (Ints8 high = (x > kPiFloat) & (x < infinity); anyLane(high); high = (x > kPiFloat) & (x < infinity))
            x = high ? x - kTwoPiFloat : x;
        std::memcpy(phases + i, &x, sizeof x);
    }
    for (; i < count; ++i) phases[i] = wrapPhase(phases[i]);
}

float wrapPhase(float phase)
{
    if (!std::isfinite(phase)) return phase;
    while (phase < -kPiFloat) phase += kTwoPiFloat;
    while (phase > kPiFloat) phase -= kTwoPiFloat;
    return phase;
}

TrackMatcher makeTrackMatcher(float sampleRateHz)
{
    TrackMatcher m;
    m.sampleRateHz = sampleRateHz;
    m.framePeriod = float(kTrackHopSamples) / sampleRateHz;
    // completeFrame reads the frame two back, the frame and the one after it.
    m.frames.resize(3);
    return m;
}

static PeakFrame &frameOf(TrackMatcher &m, long k)
{
    return m.frames[size_t(k + 1) % m.frames.size()];
}

void framePeaks(const std::vector<SpectrumPeak> &peaks, PeakFrame &frame)
{
    frame.nodes.clear();
    frame.order.clear();
    for (const SpectrumPeak &peak : peaks) {
        PeakNode node;
        node.amp = peak.amp;
        node.freq = peak.freq;
        node.phase = peak.phase;
        frame.order.push_back(int32_t(frame.nodes.size()));
        frame.nodes.push_back(node);
    }
    frame.detected = peaks.size();
}

void matchFrame(TrackMatcher &m, PeakFrame &fresh)
{
    PeakFrame &P = frameOf(m, m.matched - 1);
    PeakFrame &C = frameOf(m, m.matched);
    std::swap(C.nodes, fresh.nodes);
    std::swap(C.order, fresh.order);
    C.detected = fresh.detected;
    matchPeaks(P, C, m.framePeriod);
    addDeaths(P, C, m.sampleRateHz, m.deathMerge, m.deathPhases);
    ++m.matched;
}

bool completeFrame(TrackMatcher &m)
{
    const long k = m.completed;
    PeakFrame &P = frameOf(m, k - 1);
    PeakFrame &C = frameOf(m, k);
    addBirths(P, C, C.detected, m.sampleRateHz, m.birthMerge, m.birthPhases);
    const bool finished = k >= 1;
    if (finished) {
        PeakFrame &W = frameOf(m, k - 2);
        renumber(P, W);
        finishFrame(m, W, P);
    }
    ++m.completed;
    return finished;
}

bool addFrame(TrackMatcher &m, const std::vector<SpectrumPeak> &peaks)
{
    PeakFrame fresh;
    framePeaks(peaks, fresh);
    matchFrame(m, fresh);
    return completeFrame(m);
}

void saveMatcherState(const TrackMatcher &m, MatcherState &state)
{
    const long next = m.completed;
    state.twoBack = m.frames[size_t(next - 1 + long(m.frames.size())) % m.frames.size()];
    state.oneBack = m.frames[size_t(next) % m.frames.size()];
}

// Nodes are compared byte for byte: they must have no padding whose bytes could differ.
static_assert(sizeof(PeakNode) == 3 * sizeof(float) + 3 * sizeof(int32_t));

static bool sameFrame(const PeakFrame &a, const PeakFrame &b)
{
    // Compared as bits: a NaN frequency is the same frame as itself.
    // memcmp may not be given the null data of an empty vector, even for no bytes.
    return a.detected == b.detected && a.order == b.order && a.nodes.size() == b.nodes.size() &&
           (a.nodes.empty() || std::memcmp(a.nodes.data(), b.nodes.data(), a.nodes.size() * sizeof(PeakNode)) == 0);
}

bool sameMatcherState(const MatcherState &a, const MatcherState &b)
{
    return sameFrame(a.twoBack, b.twoBack) && sameFrame(a.oneBack, b.oneBack);
}

void restartMatcher(TrackMatcher &m, long next)
{
    for (PeakFrame &frame : m.frames) {
        frame.nodes.clear();
        frame.order.clear();
        frame.detected = 0;
    }
    m.matched = next;
    m.completed = next;
}

void resumeMatcher(TrackMatcher &m, const MatcherState &state, long next)
{
    restartMatcher(m, next);
    frameOf(m, next - 2) = state.twoBack;
    frameOf(m, next - 1) = state.oneBack;
}

