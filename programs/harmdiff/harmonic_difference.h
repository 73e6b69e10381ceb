// SPDX-License-Identifier: GPL-3.0-or-later
// The three figures by which harmdiff compares two harmonic analyses of the same shape.
#pragma once

#include <vector>

#include "analysis/harmonic_loader.h"

// One file's part in the comparison: its matrices (column 0 of amplitude holds the frame's rms
// amplitude) and its centroids computed with the BR threshold.
struct ComparedAnalysis {
    int frameCount = 0;
    int harmonicCount = 0;
    int rowWidth = 1;
    float fundamental = 0;
    std::vector<float> amplitude;
    std::vector<float> deviation;
    std::vector<float> centroid;  // frameCount values
};

ComparedAnalysis compareForm(const veska::HarmonicData &data, double brThreshold);

struct HarmonicDifference {
    double amplitude = 0;        // relative amplitude difference
    double deviation = 0;        // relative frequency deviation difference
    double centroid = 0;         // relative centroid difference
    bool centroidTrendNegative = false;
};

// Both analyses have the same frame and harmonic counts; the deviation figure is relative to the
// second file's fundamental.
HarmonicDifference harmonicDifference(const ComparedAnalysis &first, const ComparedAnalysis &second);
