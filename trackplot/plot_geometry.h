// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of a track picture: frame counts from times, the 3D projection, the time axis,
// the grid, the de-emphasis of amplitudes and the threshold rules. No drawing happens here.
#pragma once

#include <string>

namespace veska {

// Frames are 128 samples apart; every time label of the pictures is 128 × frame / sample rate.
constexpr double kDegreesToRadians = 0.017453292519943295;

// A double truncated toward zero into an int, clamped to the int range, NaN as 0.
int clampToInt(double value);

// How a segment's two amplitudes are held against the threshold: the segment is left out when
// both fall below it.
enum class ThresholdRule {
    Below,               // amp < threshold
    MagnitudeBelow,      // |amp| < threshold
    WholeMagnitudeBelow  // |amp| truncated to a whole number < threshold
};
bool belowThreshold(ThresholdRule rule, double amp, double threshold);
bool segmentBelowThreshold(ThresholdRule rule, double ampP, double ampQ, double threshold);

// Both ends at or beyond the same edge of the frequency range.
bool segmentOutsideFrequencies(double freqP, double freqQ, double minf, double maxf);

// Dotted grid lines, one per frame step and one more, only for short stretches.
constexpr int kGridBelowSteps = 25;
int gridLineCount(int steps);

// The 2D time axis: numbers at every frame for short stretches, three otherwise.
struct TimeAxis {
    std::string label;
    double first = 0;
    double step = 0;
    int ticks = 0;
    int decimals = 0;
};
constexpr int kEveryFrameTicksBelow = 40;
TimeAxis timeAxisFor(int firstFrame, int steps, bool inSeconds, double sampleRateHz);

// The 3D view: frequency runs across the floor at angle alpha, time along it at angle beta, and
// amplitude rises so that maxamp reaches height 2 at the low-frequency edge.
struct View3D {
    double sinAlpha = 0, cosAlpha = 1, sinBeta = 0, cosBeta = 1;
    double minf = 0, maxf = 1;
    int steps = 1;      // frame steps across the picture
    double maxamp = 1;  // amplitude drawn at full height
};
struct PlotPoint {
    double x = 0, y = 0;
};
View3D makeView3D(double alphaRadians, double betaRadians, double minf, double maxf, int steps, double maxamp);
// Position across the frequency range: 0 at minf, 1 at maxf (0 for an empty range).
double frequencyFraction(const View3D &view, double freqHz);
PlotPoint projectPoint(const View3D &view, double freqHz, double time, double amp);
PlotPoint floorPoint(const View3D &view, double freqHz, double time);
PlotPoint backWallPoint(const View3D &view, double time, double amp);
// The grid line of constant time k across the floor.
void gridLine3D(const View3D &view, int k, PlotPoint *from, PlotPoint *to);

// The spacing of the analysis's FFT bins, shown in the captions; infinite for an FFT length of 0.
double baseFrequencyHz(float sampleRateHz, int fftLength);

}  // namespace veska
