// The peak of the magnitudes of the last W samples, followed sample by sample.
//
// The peak is kept the way notecut always kept it: it rises at once with a new magnitude, and is
// recomputed over the whole window (from 0) only when the value leaving the window was the peak
// (the flag stays set until a recomputation happens). The recomputation reads the front of a
// monotonic queue instead of scanning W values, so the cost per sample is O(1) amortised and the
// results are those of the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

struct PeakWindow {
    size_t length = 0;                // W
    std::unique_ptr<int16_t[]> ring;  // the last W magnitudes, zeros at the start
    size_t writeIndex = 0;
    int16_t peak = -1;
    bool rescan = false;
    // Monotonic queue of (magnitude, sample number): magnitudes strictly falling from the front,
    // held in a ring of W + 1 entries. The window's zeros at the start are one entry numbered -1.
    std::unique_ptr<int16_t[]> queueValue;
    std::unique_ptr<int64_t[]> queueIndex;
    size_t queueFront = 0;
    size_t queueSize = 0;
    int64_t count = 0;  // samples seen
};

// Sets up a window of length W >= 1; false when the memory for it cannot be had.
inline bool initPeakWindow(PeakWindow &w, size_t length)
{
    if (length == 0 || length > SIZE_MAX / sizeof(int64_t) - 1) return false;
    w.length = length;
    w.ring.reset(new (std::nothrow) int16_t[length]());
    w.queueValue.reset(new (std::nothrow) int16_t[length + 1]());
    w.queueIndex.reset(new (std::nothrow) int64_t[length + 1]);
    if (!w.ring || !w.queueValue || !w.queueIndex) return false;
    w.queueIndex[0] = -1;
    w.queueSize = 1;
    return true;
}

// The magnitude in 16 bits: -32768 stays -32768, so it counts as quiet.
inline int16_t sampleMagnitude(int16_t x) { return x > 0 ? x : int16_t(-x); }

// Adds the magnitude of sample x; returns the peak after it.
inline int16_t pushPeakWindow(PeakWindow &w, int16_t x)
{
    const size_t length = w.length;
    const size_t capacity = length + 1;
    if (w.ring[w.writeIndex] == w.peak) w.rescan = true;
    const int16_t m = sampleMagnitude(x);
    w.ring[w.writeIndex] = m;
    if (++w.writeIndex == length) w.writeIndex = 0;

    // The queue: drop what the new value outranks, add it, drop what left the window.
    while (w.queueSize > 0 && w.queueValue[(w.queueFront + w.queueSize - 1) % capacity] <= m) --w.queueSize;
    const size_t back = (w.queueFront + w.queueSize) % capacity;
    w.queueValue[back] = m;
    w.queueIndex[back] = w.count;
    ++w.queueSize;
    const int64_t oldest = w.count - int64_t(length) + 1;
    while (w.queueIndex[w.queueFront] < oldest) {
        w.queueFront = (w.queueFront + 1) % capacity;
        --w.queueSize;
    }
    ++w.count;

    if (m >= w.peak) {
        w.peak = m;
    } else if (w.rescan) {
        const int16_t largest = w.queueValue[w.queueFront];
        w.peak = largest > 0 ? largest : 0;
        w.rescan = false;
    }
    return w.peak;
}
