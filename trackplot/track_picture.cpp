// SPDX-License-Identifier: GPL-3.0-or-later
// One picture of a partial-track file: reading and joining the frames, axes, grid and segments.
#include "trackplot/track_picture.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/track_emphasis.h"
#include "analysis/track_frame.h"
#include "base/errors.h"
#include "fileio/descriptor.h"
#include "graphics/graphics.h"

namespace veska {

namespace {

// Draws one picture of a track file as an EPS page: axes, grid, then line segments joining each
// linked peak of a frame to its target in the next. The TrackSource carries the reader, the
// previous frame and any failure from picture to picture, so a call without rewind continues the
// tracks of the last one. Failures are recorded and stop the drawing; the caller then runs
// trackSourceOrExit. Where amplitudes must be scaled first, largestAmplitude scans the same
// stretch and leaves the source rewound to its start.
[[gnu::format(printf, 1, 2)]] std::string formatText(const char *format, ...)
{
    char small[64];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) return std::string();
    if (size_t(length) < sizeof small) return std::string(small, size_t(length));
    // Text of 64 characters or more needs a second pass. The extra byte holds the terminator, and
    // the resize below removes it.
    std::string text(size_t(length) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again.
    va_start(args, format);
    vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(size_t(length));
    return text;
}

bool isFinitePoint(const PlotPoint &p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Damaged values (a NaN frequency, an amplitude over a maxamp of nearly 0) give points that cannot
// be placed on the page: such a line is left out.
void drawLine(Page &page, const PlotPoint &from, const PlotPoint &to)
{
    if (!isFinitePoint(from) || !isFinitePoint(to)) return;
    g_move_abs(page, from.x, from.y);
    g_draw_abs(page, to.x, to.y);
}

// A text needs a place on the page to start from: a move outside the window reaches no page, so
// a text there is left out instead of being shown at no point.
bool placeText(Page &page, double x, double y)
{
    double x0, x1, y0, y1;
    g_inquire_window(page, &x0, &x1, &y0, &y1);
    if (!(std::isfinite(x) && std::isfinite(y) && x >= x0 && x <= x1 && y >= y0 && y <= y1)) return false;
    g_move_abs(page, x, y);
    return true;
}

void textAt(Page &page, double x, double y, const char *text)
{
    if (placeText(page, x, y)) g_text(page, text);
}

void drawCaption(Page &page, const PlotSettings &settings, double x, double y)
{
    // One placement serves the whole caption, since the pieces below set no position of their own.
    // If the start is off the page, the caption is dropped entirely.
    if (!placeText(page, x, y)) return;
    g_text(page, "file ");
    g_text(page, settings.fileName.c_str());
    g_text(page, "  ");
    g_text(page, settings.instrument.c_str());
    g_text(page, "  ");
    g_text(page, formatText("base freq = %6.2f Hz", settings.baseFrequencyHz).c_str());
    g_text(page, "  ");
}

// The title of a 3D edge, one character at a time along the edge.
void drawEdgeTitle(Page &page, const char *title, double x0, double dx, double y0, double dy)
{
    const size_t length = strlen(title);
    for (size_t i = 0; i < length; ++i) {
        // Characters are placed separately, so one that falls outside the window is lost without
        // the rest. In a title of 10, index 5 sits halfway along.
        const char one[2] = {title[i], '\0'};
        textAt(page, x0 + dx * double(i) / double(length), y0 + dy * double(i) / double(length), one);
    }
}

bool draw2DAxes(Page &page, const PlotSettings &s)
{
    const double minf = s.minf, maxf = s.maxf;
    const double f = maxf - minf;
    const double t = s.steps;
    g_set_linestyle(page, 0);
    g_set_viewport(page, 0, 1.3333, 0, 1);
    // The window is 1.3 t wide and 1.4 f high, which leaves margins around the plot for the axis
    // numbers, titles and caption.
    g_set_window(page, -0.15 * t, 1.15 * t, minf - 0.3 * f, maxf + 0.1 * f);
    if (!g_axis(page, 0, minf, f, "FREQUENCY  (HZ)", 2, 3, 90, minf, 0.1 * f, 11, 0)) return false;
    const TimeAxis axis = timeAxisFor(s.firstFrame, s.steps, s.timeInSeconds, s.sampleRateHz);
    if (!g_axis(page, 0, minf, t, axis.label.c_str(), 2, 3, 0, axis.first, axis.step, axis.ticks, axis.decimals)) {
        return false;
    }
    drawCaption(page, s, 0, minf - 0.15 * f);
    // The tracks and the grid are clipped to the frequency range.
    g_set_viewport(page, 0.153846, 1.17949, 0.212, 0.93);
    // The window shrinks together with the viewport, so the tracks still line up with the axes:
    // frame 0 was at 0.15 / 1.3 of a width of 1.3333, which is the new left edge 0.1538.
    g_set_window(page, 0, t, minf, maxf);
    return true;
}

bool draw3DAxes(Page &page, const PlotSettings &s, const PlotVariant &v, const View3D &view)
{
    const double d = s.steps;
    // The floor's full width: the frequency edge plus the time edge. At 60 and 10 degrees, 100
    // steps give about 50 + 98.5 = 148.5.
    const double w = d * (view.cosAlpha + view.cosBeta);
    const double sa = view.sinAlpha, ca = view.cosAlpha, sb = view.sinBeta, cb = view.cosBeta;
    g_set_linestyle(page, 0);
    g_set_viewport(page, 0, 1.3333, 0, 1);
    g_set_window(page, -0.2 * w, 1.15 * w, -0.4, 2.4);
    // Outlines the near floor edges: from minf at the first frame to maxf at the first frame, then
    // along maxf to the last frame.
    g_move_abs(page, 0, sa);
    g_draw_abs(page, d * ca, 0);
    g_draw_abs(page, w, sb);

    // long long, because the start frame plus the steps may exceed an int.
    const long long t0 = s.firstFrame, t1 = t0 + s.steps;
    std::string startLabel, endLabel;
    if (s.timeInSeconds) {
        const double start = double(kTrackHopSamples) * double(t0) / s.sampleRateHz;
        const double end = double(kTrackHopSamples) * double(t1) / s.sampleRateHz;
        // One count of decimals serves both ends, so the two labels match in form.
        const int decimals = axisDecimals(start, end - start, 1);
        startLabel = formatText("%0.*f", decimals, start);
        endLabel = formatText("%0.*f", decimals, end);
    } else {
        startLabel = formatText("%-lld", t0);
        endLabel = formatText("%-lld", t1);
    }
    g_set_textsize(page, v.endLabelSize);
    textAt(page, d * ca - 0.02 * w, -0.1, startLabel.c_str());
    textAt(page, 0.98 * w, sb - 0.1, endLabel.c_str());

    g_set_linestyle(page, 1);
    // The floor's far edge, along minf, is dotted.
    g_move_abs(page, 0, sa);
    g_draw_abs(page, d * cb, sa + sb);
    g_set_linestyle(page, 0);

    // The axis rises from the floor's corner at sa to height 2, the height projectPoint gives to
    // maxamp at minf, so its numbers fit the tracks.
    if (!g_axis(page, 0, sa, 2 - sa, "AMPLITUDE", v.amplitudeLabelSize, v.amplitudeNumberSize, 90, 0,
                v.amplitudeStepFraction * s.maxamp, v.amplitudeTicks, 0)) {
        return false;
    }

    g_set_textsize(page, v.limitLabelSize);
    textAt(page, -0.05 * w, sa - 0.1 * ca, formatText("%6.0f", double(s.minf)).c_str());
    textAt(page, d * ca - 0.1 * w, -0.1 * ca, formatText("%6.0f", double(s.maxf)).c_str());
    g_set_textsize(page, v.titleSize);

    // The title starts a tenth of the way along the edge and is spread over 80 percent of it,
    // shifted off the line.
    drawEdgeTitle(page, v.frequencyTitle, 0.1 * d * ca - 0.05 * w, 0.8 * d * ca, 0.9 * sa - 0.1 * ca, -0.8 * sa);
    const char *timeTitle = s.timeInSeconds ? v.timeTitle : v.frameTitle;
    drawEdgeTitle(page, timeTitle, d * ca + 0.1 * d * cb, 0.8 * d * cb, -0.1, 0.8 * sb);
    drawCaption(page, s, 0, -0.2);
    return true;
}

void drawGrid(Page &page, const PlotSettings &s, const PlotVariant &v, const View3D &view)
{
    const int lines = gridLineCount(s.steps);
    // Without grid lines the line style stays as it was, which matters to what is drawn next.
    if (lines > 0 && !v.dottedEachGridLine) g_set_linestyle(page, 1);
    for (int k = 0; k < lines; ++k) {
        if (v.dottedEachGridLine) g_set_linestyle(page, 1);
        PlotPoint from, to;
        if (s.kind == PlotKind::ThreeD) {
            gridLine3D(view, k, &from, &to);
        } else {
            from = {double(k), double(s.minf)};
            to = {double(k), double(s.maxf)};
        }
        drawLine(page, from, to);
    }
}

struct Window {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

void draw2DSegment(Page &page, const PlotSettings &s, const PlotVariant &v, const Window &window, const PlotPeak &p,
                   const PlotPeak &q, int position)
{
    // A segment with an end of amplitude 0 is dotted. The style returns to solid below whether or
    // not the segment is drawn.
    g_set_linestyle(page, p.amp == 0 || q.amp == 0 ? 1 : 0);
    const bool hidden = (p.amp == 0 && q.amp == 0) || segmentOutsideFrequencies(p.freq, q.freq, s.minf, s.maxf) ||
                        segmentBelowThreshold(v.threshold, p.amp, q.amp, s.threshold);
    if (!hidden) drawLine(page, {double(position), p.freq}, {double(position + 1), q.freq});
    g_set_linestyle(page, 0);
    if (hidden || !s.markers) return;
    // Written as a negation so that a NaN frequency gets no marker either.
    if (v.markersBelowMaxfOnly && !(p.freq < s.maxf)) return;
    const double x = position, y = p.freq;
    if (!window.contains(x, y)) return;
    // No link reached this peak, so its track begins here. After a rewind that holds for the peaks
    // of the first frame, whatever came before them in the file.
    if (!p.continuesTrack) {
        g_set_textsize(page, 133);
        g_move_abs(page, x, y);
        g_text(page, "B");
        g_set_marker(page, 2);
        g_marker_abs(page, x, y);
    }
    // The track fades to 0 in the next frame, so its last sounding peak is marked.
    if (p.amp != 0 && q.amp == 0) g_marker_abs(page, x, y);
    // backAmp was set one step earlier, when this peak was the target of a link. With amplitudes
    // 0, 40, 0 the middle peak meets both this test and the one above.
    if (p.amp != 0 && p.continuesTrack && p.backAmp == 0) g_marker_abs(page, x, y);
}

void draw3DSegment(Page &page, const PlotSettings &s, const PlotVariant &v, const View3D &view, const PlotPeak &p,
                   const PlotPeak &q, int position)
{
    // Unlike in 2D, two zero amplitudes do not hide a segment by themselves: with a threshold of 0
    // it is drawn along the floor.
    if (segmentBelowThreshold(v.threshold, p.amp, q.amp, s.threshold)) return;
    if (segmentOutsideFrequencies(p.freq, q.freq, s.minf, s.maxf)) return;
    const double tp = position, tq = position + 1;
    const PlotPoint pointP = projectPoint(view, p.freq, tp, p.amp);
    const PlotPoint pointQ = projectPoint(view, q.freq, tq, q.amp);
    const PlotPoint floorP = floorPoint(view, p.freq, tp), floorQ = floorPoint(view, q.freq, tq);
    // The first frame's points get an upright from the floor, as the last step's do below, closing
    // the shape at both ends.
    if (position == 0) {
        g_set_linestyle(page, 1);
        drawLine(page, floorP, pointP);
    }
    g_set_linestyle(page, p.amp == 0 || q.amp == 0 ? 1 : 0);
    drawLine(page, pointP, pointQ);
    g_set_linestyle(page, 1);
    // Tested against the steps asked for, so a picture cut short by the end of the file has no
    // closing uprights.
    if (position + 1 >= s.steps) drawLine(page, pointQ, floorQ);
    if (s.frequencyTrace) drawLine(page, floorP, floorQ);
    // The back wall is the plane of minf, so this trace shows amplitude over time with the
    // frequency left out.
    if (s.amplitudeTrace) drawLine(page, backWallPoint(view, tp, p.amp), backWallPoint(view, tq, q.amp));
    g_set_linestyle(page, 0);
}

// Reads the next frame into peaks. False when the file has ended (now or before).
bool readPlotFrame(TrackSource &source, const PlotSettings &s, const PlotVariant &v, bool report,
                   std::vector<PlotPeak> &peaks)
{
    // Cleared before anything can fail, so the caller never sees the peaks of an older frame.
    peaks.clear();
    if (source.ended) return false;
    TrackFrame frame;
    const TrackFrameStatus status = readTrackFrame(source.reader, frame);
    switch (status) {
    case TrackFrameStatus::Ok: break;
    case TrackFrameStatus::Truncated:
        source.ended = true;
        // When the count was read but the peaks were cut off, the peaks that did arrive still form
        // a frame; the next call then reports the end.
        if (frame.framelen == 0) return false;  // the file ends inside the count
        if (report && v.warnShortRecord) fputs(kUnexpectedEndMessage, stderr);
        break;
    case TrackFrameStatus::NegativeCount:
        source.ended = true;
        if (report) fputs(kNegativeFramelenMessage, stderr);
        return false;
    case TrackFrameStatus::ReadError:
        source.ended = true;
        source.failure = TrackSourceFailure::ReadError;
        return false;
    default: source.ended = true; return false;
    }
    const bool deEmphasise = v.deEmphasise;
    peaks.reserve(frame.peaks.size());
    for (const PeakRecord &r : frame.peaks) {
        PlotPeak peak;
        peak.amp = deEmphasise ? float(deEmphasisedAmplitude(r.amp, r.freq, s.sampleRateHz)) : r.amp;
        peak.freq = r.freq;
        peak.link = r.link;
        peaks.push_back(peak);
    }
    return true;
}

}  // namespace

static void failSource(TrackSource &source, TrackSourceFailure failure)
{
    source.ended = true;
    source.failure = failure;
}

TrackSource openTrackSource(int fd)
{
    TrackSource source;
    source.dataOffset = currentOffset(fd);
    // Without a start offset no rewind is possible, so the source counts as failed from the
    // outset.
    if (source.dataOffset < 0) failSource(source, TrackSourceFailure::SeekData);
    source.reader = makeReader(fd);
    return source;
}

void rewindTrackSource(TrackSource &source, int startFrame)
{
    // A failure is permanent: rewinding clears the end of the file, not this.
    if (source.failure != TrackSourceFailure::None) return;
    // Forgetting the previous frame keeps the new first frame from being joined to one from
    // elsewhere in the file.
    source.previous.clear();
    source.hasPrevious = false;
    source.ended = false;
    if (!readerSeek(source.reader, source.dataOffset)) return failSource(source, TrackSourceFailure::SeekData);
    // Frames hold varying numbers of peaks, so their offsets cannot be computed and the frames
    // before the start are passed one by one. A negative start skips none.
    for (int i = 0; i < startFrame; ++i) {
        const TrackFrameStatus status = skipTrackFrame(source.reader);
        if (status == TrackFrameStatus::Ok) continue;
        if (status == TrackFrameStatus::ReadError) return failSource(source, TrackSourceFailure::SeekFrame);
        if (status == TrackFrameStatus::NegativeCount) fputs(kNegativeFramelenMessage, stderr);
        // A start beyond the last frame is not a failure: the picture then has its axes but no
        // tracks.
        source.ended = true;
        break;
    }
}

void trackSourceOrExit(const TrackSource &source)
{
    // The failing cases need no break, because each ends the program.
    switch (source.failure) {
    case TrackSourceFailure::None: return;
    case TrackSourceFailure::ReadError: errorExitAsIs(kReadErrorMessage);
    case TrackSourceFailure::SeekData: failf("%s", kSeekDataMessage);
    case TrackSourceFailure::SeekFrame: failf("%s", kSeekFrameMessage);
    case TrackSourceFailure::LinkPastEnd: failf("%s", kLinkPastEndMessage);
    }
}

int drawTrackPicture(Page &page, TrackSource &source, const PlotSettings &s, const PlotVariant &v, bool rewind)
{
    if (source.failure != TrackSourceFailure::None) return 0;
    g_set_page_title(page, s.fileName.c_str());
    if (!g_open_eps(page)) return 0;
    if (v.solidLineFirst) g_set_linestyle(page, 0);
    if (v.thickLines) g_set_line_thickness(page, 5);
    if (v.newFrame) g_new_frame(page);
    if (rewind) rewindTrackSource(source, s.firstFrame);
    if (source.failure != TrackSourceFailure::None) return 0;

    const View3D view = makeView3D(s.alphaRadians, s.betaRadians, s.minf, s.maxf, s.steps, s.maxamp);
    const bool hasAxes = s.kind == PlotKind::ThreeD ? draw3DAxes(page, s, v, view) : draw2DAxes(page, s);
    if (!hasAxes) return 0;
    if (v.setOctagonMarker) g_set_marker(page, 2);
    drawGrid(page, s, v, view);
    if (v.solidAfterGrid) g_set_linestyle(page, 0);

    // Read after the axes are drawn, since draw2DAxes narrows the window to the frequency range
    // and markers are checked against that.
    Window window;
    g_inquire_window(page, &window.x0, &window.x1, &window.y0, &window.y1);
    int position = 0;
    std::vector<PlotPeak> current;
    // The position is tested first, so no frame is read that the next page needs. After a rewind
    // 10 steps read 11 frames; a page that continues reads 10, as it already holds the previous
    // one.
    while (position < s.steps && readPlotFrame(source, s, v, true, current)) {
        if (source.hasPrevious) {
            for (const PlotPeak &p : source.previous) {
                if (p.link == 0) continue;
                const LinkTarget target = linkTarget(p.link, current.size());
                if (target.pastEnd && v.linkPastEndIsFatal) {
                    failSource(source, TrackSourceFailure::LinkPastEnd);
                    return position;
                }
                // Positions count from 1, and 0 means there is no peak to join, hence the
                // subtraction below.
                if (target.position == 0) continue;
                // A reference, so the marks set here survive the swap and are seen when this peak
                // is the starting end in the next step. If two peaks link to it, the later one's
                // amplitude stays in backAmp.
                PlotPeak &q = current[size_t(target.position) - 1];
                q.continuesTrack = true;
                q.backAmp = p.amp;
                if (s.kind == PlotKind::ThreeD) {
                    draw3DSegment(page, s, v, view, p, q, position);
                } else {
                    draw2DSegment(page, s, v, window, p, q, position);
                }
            }
            // A step counts even when none of its segments was visible; the first frame after a
            // rewind makes no step.
            ++position;
        }
        // Swapping avoids copying the peaks; what lands in current is cleared by the next read.
        source.previous.swap(current);
        source.hasPrevious = true;
    }
    if (source.failure != TrackSourceFailure::None) return position;

    if (v.makeCurrentBeforeClose) g_make_picture_current(page);
    g_close_eps(page);
    // Fewer than s.steps when the file ended early, which is how the pager knows that the page was
    // not full.
    return position;
}

double largestAmplitude(TrackSource &source, int firstFrame, int steps, double sampleRateHz, bool deEmphasise)
{
    PlotSettings settings;
    settings.sampleRateHz = sampleRateHz;
    PlotVariant variant;
    variant.deEmphasise = deEmphasise;
    rewindTrackSource(source, firstFrame);
    double largest = 0;
    std::vector<PlotPeak> peaks;
    // The bound is inclusive because 10 steps join 11 frames, and long long keeps the counter from
    // overflowing at the largest int. Reporting is off, so the drawing pass gives the messages.
    for (long long frame = 0; frame <= steps && readPlotFrame(source, settings, variant, false, peaks); ++frame) {
        for (const PlotPeak &peak : peaks) {
            if (std::isfinite(peak.amp) && peak.amp > largest) largest = peak.amp;
        }
    }
    rewindTrackSource(source, firstFrame);
    // A stretch without a positive amplitude gives 1, since the result is meant as a divisor in
    // the projection.
    return largest > 0 ? largest : 1.0;
}

}  // namespace veska
