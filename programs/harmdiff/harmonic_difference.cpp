// SPDX-License-Identifier: GPL-3.0-or-later
// harmdiff's comparison of two harmonic analyses.
#include "programs/harmdiff/harmonic_difference.h"

#include <algorithm>
#include <cmath>

using namespace veska;

// Reduces each analysis to its matrices and one centroid per frame, then compares two of these
// frame by frame. compareForm runs once per file, and harmonicDifference sums three figures over
// the frames and harmonics of the pair. The amplitude and deviation figures are plain means over
// the frames, while the centroid figure is weighted by each frame's rms.
ComparedAnalysis compareForm(const HarmonicData &data, double brThreshold)
{
    ComparedAnalysis a;
    a.frameCount = data.frameCount;
    a.harmonicCount = data.harmonicCount;
    a.rowWidth = data.rowWidth;
    a.fundamental = data.header.fundamental;
    a.amplitude = data.amplitude;
    a.deviation = data.deviation;
    a.centroid.resize(size_t(a.frameCount));
    for (int j = 0; j < a.frameCount; ++j)
        a.centroid[size_t(j)] = frameCentroid(a.amplitude.data() + size_t(j) * size_t(a.rowWidth), a.harmonicCount, brThreshold);
    return a;
}

HarmonicDifference harmonicDifference(const ComparedAnalysis &first, const ComparedAnalysis &second)
{
    const int nf = first.frameCount;
    const int nh = first.harmonicCount;
    // The first file's row width also steps through the second's matrices, so both need the same
    // layout.
    const size_t width = size_t(first.rowWidth);
    double amplitudeSum = 0, deviationSum = 0;
    double centroidSum = 0, centroidSigned = 0, rmsSum = 0;
    for (int j = 0; j < nf; ++j) {
        const float *a1 = first.amplitude.data() + size_t(j) * width;
        const float *a2 = second.amplitude.data() + size_t(j) * width;
        const float *d1 = first.deviation.data() + size_t(j) * width;
        const float *d2 = second.deviation.data() + size_t(j) * width;
        double difference = 0, larger = 0, weightedDeviation = 0, energy = 0;
        for (int h = 1; h <= nh; ++h) {
            const double step = double(a2[h]) - a1[h];
            difference += step * step;
            // One harmonic with amplitudes 3 and 4 gives 1 over 16, so the frame adds 0.25.
            const double top = std::max(a1[h], a2[h]);
            larger += top * top;
            // Dividing by h brings the difference to the fundamental's scale: 10 Hz at harmonic 5
            // counts as 2 Hz.
            const double deviation = double(a1[h]) * (double(d1[h]) - d2[h]) / h;
            weightedDeviation += deviation * deviation;
            energy += double(a1[h]) * a1[h];
        }
        // Quiet frames are measured against 1 rather than their own small energy.
        amplitudeSum += std::sqrt(difference / std::max(larger, 1.0));
        deviationSum += std::sqrt(weightedDeviation / std::max(energy, 1.0));
        const double rms = a2[0];
        // A centroid going from 4 to 5 at rms 100 gives 25; opposite changes add up in centroidSum
        // but cancel in centroidSigned.
        const double change = rms * (double(second.centroid[size_t(j)]) / first.centroid[size_t(j)] - 1.0);
        centroidSum += std::fabs(change);
        centroidSigned += change;
        rmsSum += rms;
    }
    HarmonicDifference d;
    d.amplitude = amplitudeSum / nf;
    d.deviation = deviationSum / (double(nf) * second.fundamental);
    d.centroid = centroidSum / rmsSum;
    d.centroidTrendNegative = centroidSigned < 0;
    return d;
}
