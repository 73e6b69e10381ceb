// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures drawn from test-made partial-track files, read back from their EPS pages.
#include "trackplot/track_picture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <regex>


#include "analysis/header.h"
#include "tests/support/png_image.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"
#include "tests/trackplot/plot_test_support.h"
#include "trackplot/track_pager.h"

using namespace veska;

namespace {

constexpr float kRate = 44100;

// Pages go to the folder of the test; the viewer does nothing.
struct PageFolder {
    // Members are destroyed in reverse order, so the page goes before the folder it writes to.
    TempDir dir;
    Page page;
    PageFolder()
    {
        setenv("VESKA_TEMP", dir.path.c_str(), 1);
        setenv("VESKA_VIEWER", "true", 1);
    }
    // The folder path is dropped from the environment so that a later test in the same process
    // does not inherit it. The viewer setting stays.
    ~PageFolder() { unsetenv("VESKA_TEMP"); }
};

// Owns the descriptor, even after the source has been moved elsewhere, so it must outlive any user
// of that source. A copy would close the same descriptor twice.
struct OpenTrackFile {
    int fd = -1;
    AnalysisHeader header;
    TrackSource source;
    OpenTrackFile(const TempDir &dir, const std::vector<TrackFrameFields> &frames, float rate = kRate)
    {
        // The name is fixed, so a folder has room for one such file at a time.
        const std::string path = dir.file("tone.mq");
        writeBytes(path, trackFileBytes(trackHeaderFields(rate, 1024, int32_t(frames.size())), frames));
        fd = open(path.c_str(), O_RDONLY);
        // The header is read from the descriptor before the source is opened on it. Keep this
        // order.
        rdat(fd, header, path.c_str(), AnalysisKind::PartialTrack);
        source = openTrackSource(fd);
    }
    ~OpenTrackFile() { close(fd); }
};

// The rate and the FFT length of 1024 match the files OpenTrackFile writes. A test that changes
// one side must change the other, or times and base frequency no longer agree.
PlotSettings settings2D(int steps, int minf = 0, int maxf = 1000)
{
    PlotSettings s;
    s.kind = PlotKind::TwoD;
    s.minf = minf;
    s.maxf = maxf;
    s.steps = steps;
    s.sampleRateHz = kRate;
    s.threshold = 0.001;
    s.fileName = "tone.mq";
    s.instrument = "instrument";
    s.baseFrequencyHz = baseFrequencyHz(kRate, 1024);
    return s;
}

// Draws one picture from frame s.firstFrame and returns its page; every page renders in gs.
EpsPage drawOnePage(const std::vector<TrackFrameFields> &frames, const PlotSettings &s, const PlotVariant &v = {},
                    int *steps = nullptr)
{
    // The folder lives only as long as this call, so the page is checked and parsed into memory
    // before returning. Declared first, it also outlasts the open track file.
    PageFolder pages;
    OpenTrackFile file(pages.dir, frames);
    const int drawn = drawTrackPicture(pages.page, file.source, s, v, true);
    // The result is the number of steps drawn, which is 0 when the start frame is past the end.
    if (steps != nullptr) *steps = drawn;
    const std::vector<std::string> paths = epsPagePaths(pages.dir);
    EXPECT_EQ(paths.size(), 1u);
    // The expectation above does not stop the function, so an empty list must return here before
    // paths[0] is used.
    if (paths.empty()) return {};
    expectPagesRender(paths);
    return parseEpsPage(readWholeFile(paths[0]));
}

// World coordinates of the 2D plotting area back from page units (viewport 0.153846-1.17949 by
// 0.212-0.93 of a 4/3 by 1 screen of 1024 by 768 points, four page units a point).
double worldX(int pageX, const PlotSettings &s)
{
    // Page x 2048 is 512 points, or 0.6667 across the screen, which is halfway along the plot:
    // step 3 of 6.
    return ((pageX / 4.0) * (4.0 / 3.0) / 1024.0 - 0.153846) / (1.17949 - 0.153846) * s.steps;
}
double worldY(int pageY, const PlotSettings &s)
{
    // The plot is about 2206 page units high, so with a range of 1000 Hz one unit is about 0.45
    // Hz.
    return ((pageY / 4.0) / 768.0 - 0.212) / (0.93 - 0.212) * (s.maxf - s.minf) + s.minf;
}

struct Segment {
    double x0, f0, x1, f1;
};
// Relies on the grid being drawn before the tracks, and on there being a grid. With 25 steps or
// more no line matches and the axes would be returned as segments too, so callers keep to short
// stretches.
std::vector<Segment> trackSegments(const EpsPage &page, const PlotSettings &s)
{
    // The tracks are the lines after the last grid line (a dotted vertical line).
    size_t first = 0;
    for (size_t i = 0; i < page.lines.size(); ++i) {
        if (page.lines[i].style == 1 && page.lines[i].x0 == page.lines[i].x1) first = i + 1;
    }
    std::vector<Segment> segments;
    for (size_t i = first; i < page.lines.size(); ++i) {
        const EpsLine &l = page.lines[i];
        Segment g{worldX(l.x0, s), worldY(l.y0, s), worldX(l.x1, s), worldY(l.y1, s)};
        // A line may be drawn in either direction. Putting the left end first makes f0 the
        // frequency at the earlier frame.
        if (g.x0 > g.x1) {
            std::swap(g.x0, g.x1);
            std::swap(g.f0, g.f1);
        }
        segments.push_back(g);
    }
    return segments;
}

// The right end's position is not compared. The tolerances, 0.05 of a step and 5 Hz, absorb the
// rounding to whole page units.
bool hasSegment(const std::vector<Segment> &segments, double x0, double f0, double f1)
{
    for (const Segment &g : segments) {
        if (std::fabs(g.x0 - x0) < 0.05 && std::fabs(g.f0 - f0) < 5 && std::fabs(g.f1 - f1) < 5) return true;
    }
    return false;
}

// The whole text must match, so a number with more decimals than the pattern asks for is not
// counted.
int countMatching(const EpsPage &page, const std::regex &pattern)
{
    int n = 0;
    for (const std::string &t : page.texts) n += std::regex_match(t, pattern) ? 1 : 0;
    return n;
}

}  // namespace

TEST(TrackPicture, GridHasALinePerStepOnlyBelowTwentyFiveSteps)
{
    // The file has no frames, so no track lines can add to the count. In 3D the dotted back edge
    // stays when the grid goes, which is why 25 steps still give 1.
    const struct { PlotKind kind; int steps; int dotted; } cases[] = {
        {PlotKind::TwoD, 24, 25},
        {PlotKind::TwoD, 25, 0},
        {PlotKind::ThreeD, 24, 25 + 1},  // and the dotted back edge
        {PlotKind::ThreeD, 25, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.kind == PlotKind::TwoD ? "2D " : "3D ") << c.steps);
        PlotSettings s = settings2D(c.steps);
        s.kind = c.kind;
        const EpsPage page = drawOnePage({}, s);
        EXPECT_EQ(linesInStyle(page, 1), c.dotted);
    }
}

// The numbers carry the digits their step needs: a frame is 2.9 ms, twenty frames 58.0 ms, and a
// tick at 0.116 s must not read 0.1.
TEST(TrackPicture, TimeAxisNumbersEveryFrameBelowFortySteps)
{
    // Axis numbers show zero as the capital letter O, so the patterns accept O in place of 0. One
    // frame, 128 / 44100 = 0.0029 s, reads "O.OO29".
    const std::regex fourDecimals("[O1-9]+\\.[O0-9]{4}"), threeDecimals("[O1-9]+\\.[O0-9]{3}");
    EpsPage page = drawOnePage({}, settings2D(39));
    EXPECT_EQ(countMatching(page, fourDecimals), 40);
    EXPECT_EQ(countTexts(page, "O.OO29"), 1);
    page = drawOnePage({}, settings2D(40));
    // The three ticks are at 0, 0.058 and 0.116 s.
    EXPECT_EQ(countMatching(page, threeDecimals), 3);
    EXPECT_EQ(countTexts(page, "O.116"), 1);
}

TEST(TrackPicture, AFrameWithNoRecordsStillAdvancesTheTime)
{
    // A record starts with amplitude and frequency and ends with its link, the number of the
    // record it joins in the next frame. Records count from 1, and 0 ends the track.
    const std::vector<TrackFrameFields> frames = {
        {{0, 300, 0, 1}}, {{500, 300, 0, 1}}, {{0, 300, 0, 0}},  // a track that ends
        {},                                                       // silence
        {{0, 600, 0, 1}}, {{400, 600, 0, 1}}, {{0, 600, 0, 0}},  // a track after it
    };
    const PlotSettings s = settings2D(6);
    const std::vector<Segment> segments = trackSegments(drawOnePage(frames, s), s);
    EXPECT_TRUE(hasSegment(segments, 0, 300, 300));
    // The second track is born in frame 4. If the silent frame were skipped it would start at step
    // 3, which the last check rules out.
    EXPECT_TRUE(hasSegment(segments, 4, 600, 600));
    EXPECT_TRUE(hasSegment(segments, 5, 600, 600));
    EXPECT_FALSE(hasSegment(segments, 3, 600, 600));
}

TEST(TrackPicture, LinksThatDoNotGrowJoinTheRecordTheyName)
{
    // Links 3, 2, 4 join records 3, 2 and 4, whatever the order of the links.
    const std::vector<TrackFrameFields> frames = {
        {{100, 100, 0, 3}, {100, 200, 0, 2}, {100, 300, 0, 4}},
        {{100, 400, 0, 0}, {100, 500, 0, 0}, {100, 600, 0, 0}, {100, 700, 0, 0}, {100, 800, 0, 0}},
    };
    const PlotSettings s = settings2D(1);
    const std::vector<Segment> segments = trackSegments(drawOnePage(frames, s), s);
    // Exactly three segments also shows that the records at 400 and 800 Hz, which no link names,
    // are joined to nothing.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_TRUE(hasSegment(segments, 0, 100, 600));
    EXPECT_TRUE(hasSegment(segments, 0, 200, 500));
    EXPECT_TRUE(hasSegment(segments, 0, 300, 700));
}

// Link 7 is cut to 2, the last record of the next frame, so the line runs from 100 to 500 Hz.
TEST(TrackPicture, ALinkPastTheNextFrameStopsAtItsLastRecordWhenNotFatal)
{
    const std::vector<TrackFrameFields> frames = {{{100, 100, 0, 7}}, {{100, 400, 0, 0}, {100, 500, 0, 0}}};
    const PlotSettings s = settings2D(1);
    PlotVariant v;
    v.linkPastEndIsFatal = false;
    const std::vector<Segment> segments = trackSegments(drawOnePage(frames, s, v), s);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_TRUE(hasSegment(segments, 0, 100, 500));
}

// Where the link is fatal the drawing stops with the page unfinished and the source failed, for the
// program to say so; nothing more is read or drawn from that source.
TEST(TrackPicture, AFatalLinkPastTheNextFrameFailsTheSource)
{
    PageFolder pages;
    OpenTrackFile file(pages.dir, {{{100, 100, 0, 7}}, {{100, 400, 0, 0}, {100, 500, 0, 0}}});
    const PlotSettings s = settings2D(1);
    // The default variant treats the link as fatal. The failure comes within the first step, so no
    // step counts as drawn.
    EXPECT_EQ(drawTrackPicture(pages.page, file.source, s, {}, true), 0);
    EXPECT_EQ(file.source.failure, TrackSourceFailure::LinkPastEnd);
    EXPECT_TRUE(file.source.ended);
    EXPECT_EQ(drawTrackPicture(pages.page, file.source, s, {}, true), 0);
    // The exit check reads only standard error, so the child process first points standard output
    // there. The anchored pattern allows no other output, and the test's own streams are
    // untouched.
    EXPECT_EXIT((::dup2(2, 1), trackSourceOrExit(file.source)), testing::ExitedWithCode(1),
                "^NULL current peak when matching to previous frame!\n$");
}

TEST(TrackPicture, AStartFramePastTheEndDrawsAxesAndGridOnly)
{
    PlotSettings s = settings2D(5);
    const EpsPage empty = drawOnePage({}, s);
    s.firstFrame = 100;
    // Starts at a value no drawing returns, so the 0 below must come from the call.
    int steps = -1;
    const EpsPage pastEnd = drawOnePage(harmonicTone(10, 200, 3), s, {}, &steps);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(linesInStyle(pastEnd, 1), 6);
    // The same lines as a picture of a file without frames (only the time numbers differ).
    EXPECT_EQ(pastEnd.lines.size(), empty.lines.size());
}

TEST(TrackPicture, CaptionNamesFileInstrumentAndBaseFrequency)
{
    // The search needs these texts next to each other in this order. 44100 / 1024 gives 43.07 Hz,
    // and the caption keeps the digit 0 where the axis numbers use the letter O.
    const EpsPage page = drawOnePage({}, settings2D(5));
    const std::vector<std::string> caption = {"file ", "tone.mq", "  ", "instrument", "  ", "base freq =  43.07 Hz", "  "};
    const auto at = std::search(page.texts.begin(), page.texts.end(), caption.begin(), caption.end());
    EXPECT_NE(at, page.texts.end());
}

TEST(TrackPicture, BirthMarkersOnlyInsideThePlotAndBelowMaxfWhereAsked)
{
    // Births at 100 (below minf), 500 and 1000 (= maxf, falling to 900).
    std::vector<TrackFrameFields> frames = {
        {{0, 100, 0, 1}, {0, 500, 0, 2}, {0, 1000, 0, 3}},
        {{50, 100, 0, 1}, {50, 500, 0, 2}, {50, 900, 0, 3}},
        {{0, 100, 0, 0}, {0, 500, 0, 0}, {0, 900, 0, 0}},
    };
    // The range starts at 200, so the birth at 100 Hz is out for both variants and the one at 500
    // Hz is in for both. Only the one at exactly maxf tells them apart. It falls to 900 because a
    // segment staying at 1000 would count as outside the plot.
    PlotSettings s = settings2D(2, 200, 1000);
    s.markers = true;
    PlotVariant trackview;
    PlotVariant trackchart;
    trackchart.markersBelowMaxfOnly = false;
    EXPECT_EQ(countTexts(drawOnePage(frames, s, trackview), "B"), 1);
    EXPECT_EQ(countTexts(drawOnePage(frames, s, trackchart), "B"), 2);
    s.markers = false;
    EXPECT_EQ(countTexts(drawOnePage(frames, s, trackchart), "B"), 0);
}

TEST(TrackPicture, TheNextPageContinuesTheTracksOfTheLast)
{
    PageFolder pages;
    OpenTrackFile file(pages.dir, harmonicTone(12, 200, 2));
    TrackPager pager;
    // The file keeps the descriptor and closes it. It is declared before the pager, so the pager
    // is gone by then.
    pager.source = std::move(file.source);
    PlotSettings s = settings2D(4);
    s.markers = true;
    drawPageFrom(pages.page, pager, s, 0);
    // The start moves on by the four steps drawn, so frame 4 is both the right edge of this page
    // and the left edge of the next. With 12 frames neither page reaches the deaths in frame 11.
    EXPECT_EQ(pager.currentStart, 4);
    drawNextPage(pages.page, pager, s);
    EXPECT_EQ(pager.currentStart, 8);
    expectPagesRender(epsPagePaths(pages.dir));
    const std::vector<EpsPage> drawn = readEpsPages(pages.dir);
    ASSERT_EQ(drawn.size(), 2u);
    // Only a picture that starts afresh sees its first frame as the start of every track.
    EXPECT_EQ(countTexts(drawn[0], "B"), 2);
    EXPECT_EQ(countTexts(drawn[1], "B"), 0);
    // Steps count from 0 again on each page. Segments at 0 show that the records of frame 4 were
    // still at hand when the second page began.
    const std::vector<Segment> second = trackSegments(drawn[1], s);
    EXPECT_TRUE(hasSegment(second, 0, 200, 200));
    EXPECT_TRUE(hasSegment(second, 0, 400, 400));
    // Its time axis starts at frame 4.
    EXPECT_EQ(countTexts(drawn[1], "O.O116"), 1);  // 4 × 128 / 44100 = 0.01161
}

TEST(TrackPicture, LargestAmplitudeIsDeEmphasisedAndOneWithoutRecords)
{
    PageFolder pages;
    // 11025 Hz is a quarter of the sample rate. De-emphasis lowers the 1000 there to about 725.
    OpenTrackFile file(pages.dir, {{{0, 0, 0, 1}}, {{1000, 11025, 0, 0}}});
    EXPECT_NEAR(largestAmplitude(file.source, 0, 1, kRate, true), 1000 / std::sqrt(1.9025), 0.01);
    // The same source is read again from frame 0, so an earlier scan must not leave it stuck at
    // the end.
    EXPECT_DOUBLE_EQ(largestAmplitude(file.source, 0, 1, kRate, false), 1000);
    // Frame 5 is past the two frames of the file. The answer is 1 and not 0, which keeps it usable
    // as a divisor when amplitudes are scaled.
    EXPECT_DOUBLE_EQ(largestAmplitude(file.source, 5, 1, kRate, true), 1);
}

TEST(TrackPicture, DamagedValuesNeverReachThePage)
{
    // NaN and infinite values and a zero maxamp give no line that cannot be placed.
    const std::vector<TrackFrameFields> frames = {
        {{NAN, 300, 0, 1}, {1e30f, NAN, 0, 2}, {INFINITY, 400, 0, 3}},
        {{100, 300, 0, 1}, {100, 350, 0, 2}, {100, 400, 0, 3}},
        {{100, 300, 0, 0}, {100, 350, 0, 0}, {100, 400, 0, 0}},
    };
    // Both kinds are tried because only the 3D projection scales heights by maxamp, which is 0
    // here.
    for (PlotKind kind : {PlotKind::TwoD, PlotKind::ThreeD}) {
        PlotSettings s = settings2D(2);
        s.kind = kind;
        s.maxamp = 0;
        s.frequencyTrace = s.amplitudeTrace = true;
        const EpsPage page = drawOnePage(frames, s);
        for (const EpsLine &l : page.lines) {
            // The page is 1024 by 768 points at four units a point, hence 4096 by 3072.
            EXPECT_TRUE(l.x0 >= 0 && l.x0 <= 4096 && l.y0 >= 0 && l.y0 <= 3072);
            EXPECT_TRUE(l.x1 >= 0 && l.x1 <= 4096 && l.y1 >= 0 && l.y1 <= 3072);
        }
    }
}

#ifdef VESKA_HAVE_ZLIB
TEST(TrackPicture, HarmonicTonePagesRenderToPicturesThatAreNotBlank)
{
    if (!commandAvailable("gs")) GTEST_SKIP() << "gs not installed";
    for (PlotKind kind : {PlotKind::TwoD, PlotKind::ThreeD}) {
        SCOPED_TRACE(kind == PlotKind::TwoD ? "2D" : "3D");
        PageFolder pages;
        // The 30 frames outlast the 28 steps, and the eighth harmonic at 1760 Hz stays below maxf.
        // The first has amplitude 3000, equal to maxamp, so it uses the full height.
        OpenTrackFile file(pages.dir, harmonicTone(30, 220, 8));
        PlotSettings s = settings2D(28, 0, 2000);
        s.kind = kind;
        s.maxamp = 3000;
        s.frequencyTrace = s.amplitudeTrace = true;
        drawTrackPicture(pages.page, file.source, s, {}, true);
        const std::vector<std::string> paths = epsPagePaths(pages.dir);
        ASSERT_EQ(paths.size(), 1u);
        const std::string png = pages.dir.file("page.png");
        // Error output is joined to standard output so that a failed run can show its message in
        // the assertion below.
        const auto [status, output] = runShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r40 -sOutputFile='" +
                                               png + "' '" + paths[0] + "' 2>&1");
        ASSERT_EQ(status, 0) << output;
        PngImage image;
        ASSERT_TRUE(decodePng(readBytes(png), &image));
        // A page can render without an error and still be empty, so the ink is counted too.
        EXPECT_GT(inkedPixels(image), 500);
    }
}
#else
// Keeps the same test name without zlib, so the run reports it as skipped instead of dropping it
// from the list.
TEST(TrackPicture, HarmonicTonePagesRenderToPicturesThatAreNotBlank)
{
    GTEST_SKIP() << "zlib not available to read the rendered PNG";
}
#endif
