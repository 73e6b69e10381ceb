// SPDX-License-Identifier: GPL-3.0-or-later
// One picture of a partial-track file: a stretch of frames read from the file, each frame joined
// to the next through the links, drawn in 2D (time across, frequency up) or 3D (frequency and time
// on a tilted floor, amplitude up) onto a fresh EPS page. trackview, trackscape and trackchart
// draw through here; what they do differently is a PlotVariant.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fileio/buffered_reader.h"
#include "graphics/graphics.h"
#include "trackplot/plot_geometry.h"

namespace veska {

constexpr const char *kSeekDataMessage = "Error seeking in file.\n";
constexpr const char *kSeekFrameMessage = "Error seeking into file.\n";
constexpr const char *kLinkPastEndMessage = "NULL current peak when matching to previous frame!\n";
constexpr const char *kUnexpectedEndMessage = "\nWARNING: unexpected End  of File\n";
constexpr const char *kReadErrorMessage = "\nError reading data file\n";
constexpr const char *kNegativeFramelenMessage = "\nWARNING: negative frame length, the file ends here\n";

// A record of a frame being joined, with what the drawing needs to know about its track.
struct PlotPeak {
    float amp = 0;  // as drawn: de-emphasised where the picture asks for it
    float freq = 0;
    int16_t link = 0;
    bool continuesTrack = false;  // a record of the frame before links to it
    float backAmp = 0;            // amplitude of that record
};

// What stopped a source for good: a read or seek the system refused, or a link past the end of the
// frame it points into (where the variant makes that fatal).
enum class TrackSourceFailure { None, ReadError, SeekData, SeekFrame, LinkPastEnd };

// The open file and the last frame read, which the next frame is joined to. Kept between
// pictures, so that a picture can go on where the previous one stopped.
struct TrackSource {
    BufferedReader reader;
    off_t dataOffset = 0;  // where frame 0 starts
    std::vector<PlotPeak> previous;
    bool hasPrevious = false;
    bool ended = false;  // the file ended, cleanly or in damage: nothing more is read
    TrackSourceFailure failure = TrackSourceFailure::None;  // set, the source is ended
};

// fd is positioned just after the header. Where it is cannot be known: failure SeekData.
TrackSource openTrackSource(int fd);

// Seeks to frame 0, skips startFrame frames (stopping at the end of the file) and forgets the
// previous frame. A failed seek is the source's failure.
void rewindTrackSource(TrackSource &source, int startFrame);

// The message of the source's failure and the end of the process with status 1: kReadErrorMessage
// on standard error, the others on standard output. Nothing when the source has not failed.
void trackSourceOrExit(const TrackSource &source);

enum class PlotKind { TwoD, ThreeD };

// What a program draws differently. The defaults are trackview's 2D picture.
struct PlotVariant {
    // Opening and closing the page.
    bool solidLineFirst = true;       // line style 0 as soon as the page is open
    bool thickLines = true;           // line thickness 5
    bool newFrame = true;             // g_new_frame after that
    bool setOctagonMarker = true;     // marker type 2 after the axes
    bool dottedEachGridLine = false;  // line style 1 before every grid line, not once
    bool solidAfterGrid = true;
    bool makeCurrentBeforeClose = true;
    // 3D axes.
    int endLabelSize = 80;    // time labels at both ends of the time edge
    int limitLabelSize = 80;  // the minf and maxf numbers
    int titleSize = 40;
    int amplitudeLabelSize = 1;
    int amplitudeNumberSize = 2;
    double amplitudeStepFraction = 0.25;  // of maxamp
    int amplitudeTicks = 5;
    const char *frequencyTitle = " FREQUENCY    HZ";
    const char *timeTitle = " TIME   (sec)";
    const char *frameTitle = " Analysis Frames";
    // Segments.
    ThresholdRule threshold = ThresholdRule::Below;
    bool deEmphasise = false;
    bool markersBelowMaxfOnly = true;  // 2D markers also need freq < maxf
    // Damaged files.
    bool linkPastEndIsFatal = true;  // else such a link continues on the last record
    bool warnShortRecord = false;    // a frame cut short by the end of the file is reported
};

struct PlotSettings {
    PlotKind kind = PlotKind::TwoD;
    int minf = 0, maxf = 0;  // Hz
    int firstFrame = 0;      // the frame the time labels start at
    int steps = 0;           // frame steps per picture
    bool timeInSeconds = true;
    double sampleRateHz = 44100;
    double threshold = 0;
    bool markers = false;  // 2D: birth and end markers
    double alphaRadians = 60 * kDegreesToRadians, betaRadians = 10 * kDegreesToRadians;
    double maxamp = 1;
    bool frequencyTrace = false, amplitudeTrace = false;
    // Caption.
    std::string fileName;
    std::string instrument;
    double baseFrequencyHz = 0;  // sample rate / FFT length
};

// Draws a picture on a new page of `page` from the source's current position: each frame read is
// joined to the one before (also the last frame of the previous picture, when the source still
// holds it) until settings.steps frame steps are drawn or the file ends. Returns the steps drawn.
// rewind: rewindTrackSource(source, settings.firstFrame) once the page is open. When the source or
// the page fails the drawing stops where it is and the page is left unfinished, for
// trackSourceOrExit and pageOrExit.
int drawTrackPicture(Page &page, TrackSource &source, const PlotSettings &settings, const PlotVariant &variant,
                     bool rewind);

// The largest amplitude (de-emphasised when asked) of frames firstFrame to firstFrame + steps;
// 1 when there is none above 0. Leaves the source rewound to firstFrame, or failed.
double largestAmplitude(TrackSource &source, int firstFrame, int steps, double sampleRateHz, bool deEmphasise);

}  // namespace veska
