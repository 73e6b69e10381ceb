// SPDX-License-Identifier: GPL-3.0-or-later
// The peak of the magnitudes of the last W samples, followed sample by sample.
//
// The peak is kept the way notecut always kept it: it rises at once with a new magnitude, and is
// recomputed over the whole window (from 0) only when the value leaving the window was the peak
// (the flag stays set until a recomputation happens). The recomputation does not scan W values:
// the ring holds the newest values in [0, writeIndex) and the older ones in [writeIndex, W), so the
// window's largest value is the larger of a running maximum of the first part and a suffix maximum
// of the second, taken once per pass of the ring. That is O(1) amortised per sample, without the
// unpredictable branches of a monotonic queue, and the peaks are those of the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

struct PeakWindow {
    size_t length = 0;                  // W
    std::unique_ptr<int16_t[]> ring;    // the last W magnitudes, zeros at the start
    std::unique_ptr<int16_t[]> suffix;  // suffix[i]: largest of ring[i..W) when the pass began
    size_t writeIndex = 0;
    int newestLargest = INT16_MIN;      // largest of ring[0..writeIndex) in this pass
    int16_t peak = -1;
    bool rescan = false;
};

// Sets up a window of length W >= 1; false when the memory for it cannot be had.
inline bool initPeakWindow(PeakWindow &w, size_t length)
{
    if (length == 0 || length > SIZE_MAX / sizeof(int16_t)) return false;
    w.length = length;
    w.ring.reset(new (std::nothrow) int16_t[length]());
    w.suffix.reset(new (std::nothrow) int16_t[length]());  // the zeros of the start
    return w.ring && w.suffix;
}

// The magnitude in 16 bits: -32768 stays -32768, so it counts as quiet.
inline int16_t sampleMagnitude(int16_t x) { return x > 0 ? x : int16_t(-x); }

// The largest value in the whole window.
inline int windowLargest(const PeakWindow &w)
{
    const int older = w.suffix[w.writeIndex];
    return older > w.newestLargest ? older : w.newestLargest;
}

// Adds the magnitude of sample x; returns the peak after it.
inline int16_t pushPeakWindow(PeakWindow &w, int16_t x)
{
    w.rescan |= w.ring[w.writeIndex] == w.peak;  // without a branch: it is taken at random
    const int16_t m = sampleMagnitude(x);
    w.ring[w.writeIndex] = m;
    if (m > w.newestLargest) w.newestLargest = m;
    if (++w.writeIndex == w.length) {
        // A pass is complete: what is now in the ring becomes the older part.
        int16_t largest = INT16_MIN;
        for (size_t i = w.length; i-- > 0;) {
            if (w.ring[i] > largest) largest = w.ring[i];
            w.suffix[i] = largest;
        }
        w.writeIndex = 0;
        w.newestLargest = INT16_MIN;
    }
    if (m >= w.peak) {
        w.peak = m;
    } else if (w.rescan) {
        const int largest = windowLargest(w);
        w.peak = int16_t(largest > 0 ? largest : 0);
        w.rescan = false;
    }
    return w.peak;
}
