// SPDX-License-Identifier: GPL-3.0-or-later
// The s_ketch core: clipping, views, error reports, text measures and state across pages.
#include "graphics/graphics.h"
#include "tests/graphics/page_support.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace veska;

namespace {

// World units equal to device units on a new page (viewport: the whole NDC rectangle).
void useDeviceUnits(Page &page) { g_set_window(page, 0.0, 1024.0, 0.0, 768.0); }

}  // namespace

// Page units are four times device units, so x 100 becomes 400 and the right edge at 1024 becomes
// 4096. A line that is cut starts at its cut end: from (100, 75) to (2048, 75) it is sent as 4096
// 300 to 400 300. When both ends are cut, the far one comes first: (-100, 300) to (300, -100)
// follows x + y = 200 and meets the edges at (200, 0) and (0, 200), sent as 800 0 to 0 800.
TEST(Sketch, LinesAreClippedToTheWindowClippedEndFirst)
{
    const struct {
        const char *what;
        double x0, y0, x1, y1;
        const char *drawing;
    } cases[] = {
        {"inside", 100, 75, 200, 75, "400 300 m 800 300 l s\n"},
        {"inside to outside", 100, 75, 2048, 75, "4096 300 m 400 300 l s\n"},
        {"outside to inside", -100, 75, 100, 75, "0 300 m 400 300 l s\n"},
        {"both ends clipped", -100, 300, 300, -100, "800 0 m 0 800 l s\n"},
        {"along the edges", 0, 0, 1024, 768, "0 0 m 4096 3072 l s\n"},
        {"both beyond the right edge", 1100, 10, 1200, 700, ""},
        {"both below", 10, -1, 1000, -50, ""},
        {"beyond two edges, missing the window", -100, 900, 1100, 1000, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string drawing = drawingOf(drawPage([&](Page &page) {
            useDeviceUnits(page);
            g_move_abs(page, 2000.0, 2000.0);  // outside: sends nothing
            // The relative move starts from a point outside the window, so it lands on (x0, y0)
            // only if the silent move before it was remembered.
            g_move_rel(page, c.x0 - 2000.0, c.y0 - 2000.0);
            g_draw_abs(page, c.x1, c.y1);
        }));
        // A move is sent just when its target lies in the window, edges included, so a start at
        // (100, 75) adds "400 300 m" ahead of the line.
        const std::string move = (c.x0 >= 0 && c.x0 <= 1024 && c.y0 >= 0 && c.y0 <= 768)
                                     ? std::to_string(int(4 * c.x0)) + " " + std::to_string(int(4 * c.y0)) + " m\n"
                                     : "";
        EXPECT_EQ(drawing, move + c.drawing);
    }
}

// The current point goes from 1100 to 2000 without any output and then back to 100, so the last
// line is cut at the right edge and runs from 4096 to 400. Had the unseen line left the point at
// 1100, the last one would have ended at -800.
TEST(Sketch, InvisibleLineStillMovesTheCurrentPoint)
{
    const std::string drawing = drawingOf(drawPage([](Page &page) {
        useDeviceUnits(page);
        g_move_abs(page, 1100.0, 100.0);
        g_draw_rel(page, 900.0, 0.0);     // both ends right of the window
        g_draw_rel(page, -1900.0, 0.0);  // from (2000, 100) back to (100, 100)
    }));
    EXPECT_EQ(drawing, "4096 400 m 400 400 l s\n");
}

TEST(Sketch, MovesAndMarkersOnlyInsideTheWindow)
{
    const std::string drawing = drawingOf(drawPage([](Page &page) {
        useDeviceUnits(page);
        g_set_marker(page, 0);
        g_move_abs(page, 1024.0, 768.0);       // corner: inside
        g_move_abs(page, 1024.5, 100.0);       // outside
        g_marker_abs(page, 0.0, 768.0);        // edge: inside
        g_marker_abs(page, -0.001, 100.0);     // outside
        g_move_abs(page, std::nan(""), 1.0);   // no place on the grid
        g_draw_abs(page, 100.0, 100.0);
        g_marker_abs(page, 1.0, INFINITY);
    }));
    // Two calls leave a trace: the move to the corner, and the marker on the edge, which type 0
    // draws as a line of no length. The draw to (100, 100) sends nothing because it starts from
    // the point that is not a number.
    EXPECT_EQ(drawing, "4096 3072 m\n0 3072 m 0 3072 l s\n");
}

// With x running from 1 to 0, no x is both at least 1 and at most 0, so each point counts as
// outside. Equal limits, by contrast, are refused with error 3, as
// WindowLimitsAreStoredInSinglePrecision checks.
TEST(Sketch, ReversedWindowIsAcceptedAndDrawsNothing)
{
    const std::string drawing = drawingOf(drawPage([](Page &page) {
        EXPECT_EQ(g_set_window(page, 1.0, 0.0, 0.0, 1.0), 0);
        g_move_abs(page, 0.5, 0.5);
        g_draw_abs(page, 0.25, 0.75);
        g_marker_abs(page, 0.5, 0.5);
    }));
    EXPECT_EQ(drawing, "");
}

// The limits' order is checked before their fit: x from 2 to 1.5 is both reversed and off screen,
// and gives error 1, not 2.
TEST(Sketch, ViewportIsCheckedAgainstTheNdcRectangle)
{
    const struct {
        const char *what;
        double x0, x1, y0, y1;  // a NaN x1 stands for the NDC maximum as inquired
        int error;
    } cases[] = {
        {"exactly the NDC rectangle", 0, std::nan(""), 0, 1, 0},
        {"inside", 0.25, 1.0, 0.125, 0.5, 0},
        {"x maximum 1.34", 0, 1.34, 0, 1, 2},
        {"y maximum above 1", 0, 1, 0, 1.01, 2},
        {"x minimum below 0", -0.1, 1, 0, 1, 2},
        {"y minimum below 0", 0, 1, -0.1, 1, 2},
        {"x limits equal", 0.5, 0.5, 0, 1, 1},
        {"y limits reversed", 0, 1, 0.6, 0.2, 1},
        {"x reversed and off screen", 2, 1.5, 0, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int result = -1;
        double stored[4];
        const std::string drawing = drawingOf(drawPage([&](Page &page) {
            double nx0, nx1, ny0, ny1;
            g_inquire_ndc(page, &nx0, &nx1, &ny0, &ny1);
            // The maximum is read back from the page because it is 4/3 in single precision; a
            // literal could differ from it in the last digits and miss the exact-fit case. The
            // 1.34 row lies just above it.
            result = g_set_viewport(page, c.x0, std::isnan(c.x1) ? nx1 : c.x1, c.y0, c.y1);
            g_inquire_viewport(page, &stored[0], &stored[1], &stored[2], &stored[3]);
        }));
        EXPECT_EQ(result, c.error);
        if (c.error == 0) {
            EXPECT_EQ(drawing, "");
            // Limits come back as the single-precision values they were stored as, so the expected
            // numbers take the same rounding.
            EXPECT_EQ(stored[0], double(float(c.x0)));
            EXPECT_EQ(stored[3], double(float(c.y1)));
        } else {
            const std::string text = c.error == 1 ? "Bad viewport limits" : "Viewport does not fit on screen";
            // A page is open, so the report is written into the page as a text and not to standard
            // error.
            EXPECT_EQ(drawing, "(ERROR in function g_set_viewport\n\t" + text + "\n)sh\n");
            EXPECT_EQ(stored[1], double(float(4.0 / 3.0)));  // unchanged: the page's whole NDC rectangle
        }
    }
}

TEST(Sketch, DefaultViewIsTheCentredSquareShowingTheUnitSquare)
{
    double ndc[4], viewport[4], window[4];
    drawPage([&](Page &page) {
        // Changes the window first, so that the checks below show g_init_view putting it back.
        g_set_window(page, -5.0, 5.0, -5.0, 5.0);
        g_init_view(page);
        g_inquire_ndc(page, &ndc[0], &ndc[1], &ndc[2], &ndc[3]);
        g_inquire_viewport(page, &viewport[0], &viewport[1], &viewport[2], &viewport[3]);
        g_inquire_window(page, &window[0], &window[1], &window[2], &window[3]);
    });
    const float r = 1024.0f / 768.0f;
    EXPECT_EQ(ndc[0], 0.0);
    EXPECT_EQ(ndc[1], double(r));
    EXPECT_EQ(ndc[2], 0.0);
    EXPECT_EQ(ndc[3], 1.0);
    // The square is 1 wide in a rectangle 4/3 wide, which leaves a margin of 1/6 on either side: x
    // runs from 1/6 to 7/6. The arithmetic is in float to match the stored value bit for bit.
    EXPECT_EQ(viewport[0], double((r - 1.0f) * 0.5f));
    EXPECT_NEAR(viewport[1], 7.0 / 6.0, 1e-6);
    EXPECT_EQ(viewport[2], 0.0);
    EXPECT_EQ(viewport[3], 1.0);
    EXPECT_EQ(window[0], 0.0);
    EXPECT_EQ(window[1], 1.0);
    EXPECT_EQ(window[2], 0.0);
    EXPECT_EQ(window[3], 1.0);
}

TEST(Sketch, WindowLimitsAreStoredInSinglePrecision)
{
    double window[4];
    int sameLimits = -1, sameAsFloats = -1;
    const std::string drawing = drawingOf(drawPage([&](Page &page) {
        g_set_window(page, 0.1, 1e6 + 0.3, -2.5, 7.7);
        g_inquire_window(page, &window[0], &window[1], &window[2], &window[3]);
        sameLimits = g_set_window(page, 0.0, 1.0, 3.0, 3.0);
        // Floats just above 1 are about 1.2e-7 apart, so 1 + 1e-12 rounds to 1 and the two limits
        // become equal.
        sameAsFloats = g_set_window(page, 1.0, 1.0 + 1e-12, 0.0, 1.0);  // one float: a window of no width
    }));
    EXPECT_EQ(window[0], double(0.1f));
    EXPECT_EQ(window[1], double(float(1e6 + 0.3)));
    EXPECT_EQ(window[2], -2.5);
    EXPECT_EQ(window[3], double(7.7f));
    EXPECT_EQ(sameLimits, 3);
    EXPECT_EQ(sameAsFloats, 3);
    const std::string report = "(ERROR in function g_set_window\n\tBad window limits\n)sh\n";
    // Each refused call leaves its own report in the page, hence the same text twice.
    EXPECT_EQ(drawing, report + report);
}

// Each row pairs a call with the name its report must carry. The names mostly match, but
// g_set_window reports itself as g_init_window, so the name cannot be derived from the call.
TEST(Sketch, OperationsWithoutADisplayReportErrorFiveUnderTheirOwnName)
{
    Page page;
    double a, b, c, d;
    std::string line;
    const struct {
        const char *name;
        std::function<int()> call;
    } cases[] = {
        {"g_terminate_display", [&] { return g_terminate_display(page, "selanar"); }},
        {"g_make_picture_current", [&] { return g_make_picture_current(page); }},
        {"g_new_frame", [&] { return g_new_frame(page); }},
        {"g_init_view", [&] { return g_init_view(page); }},
        {"g_set_viewport", [&] { return g_set_viewport(page, 0, 1, 0, 1); }},
        {"g_init_window", [&] { return g_set_window(page, 0, 1, 0, 1); }},
        {"g_inquire_ndc", [&] { return g_inquire_ndc(page, &a, &b, &c, &d); }},
        {"g_inquire_viewport", [&] { return g_inquire_viewport(page, &a, &b, &c, &d); }},
        {"g_inquire_window", [&] { return g_inquire_window(page, &a, &b, &c, &d); }},
        {"g_move_abs", [&] { return g_move_abs(page, 0, 0); }},
        {"g_move_rel", [&] { return g_move_rel(page, 0, 0); }},
        {"g_draw_abs", [&] { return g_draw_abs(page, 0, 0); }},
        {"g_draw_rel", [&] { return g_draw_rel(page, 0, 0); }},
        {"g_marker_abs", [&] { return g_marker_abs(page, 0, 0); }},
        {"g_set_linestyle", [&] { return g_set_linestyle(page, 0); }},
        {"g_set_line_thickness", [&] { return g_set_line_thickness(page, 1); }},
        {"g_set_marker", [&] { return g_set_marker(page, 0); }},
        {"g_set_textsize", [&] { return g_set_textsize(page, 100); }},
        {"g_text", [&] { return g_text(page, "x"); }},
        {"g_text_input", [&] { return g_text_input(page, &line); }},
    };
    // g_startup readies the page but opens no display, which is the state the calls below must
    // refuse.
    g_startup(page);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const int result = c.call();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("ERROR in function ") + c.name + "\n\tDisplay not initialized\n");
        // The error number is also the return value, so a caller can tell the refusal without
        // reading the report.
        EXPECT_EQ(result, 5);
    }
}

// The rows sit on both sides of the range's ends: 0 and 15 get the two-line form with a message,
// while -1 and 16 fall outside and are named by number in a single line. g_error hands the number
// back in either case, and it works here on a Page that has not been through g_startup.
TEST(Sketch, ErrorReportsOutsideAPage)
{
    Page page;
    const struct {
        const char *function;
        int number;
        const char *report;
    } cases[] = {
        {"g_foo", 16, "ERROR Unknown error number 16 from function g_foo\n"},
        {"g_foo", -1, "ERROR Unknown error number -1 from function g_foo\n"},
        {"g_bar", 0, "ERROR in function g_bar\n\tUnknown error number\n"},
        {"g_bar", 15, "ERROR in function g_bar\n\tNo locator-button device available\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        testing::internal::CaptureStderr();
        EXPECT_EQ(g_error(page, c.function, c.number), c.number);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
    }
    g_startup(page);
    testing::internal::CaptureStderr();
    EXPECT_EQ(g_initialize_display(page, "Selanar"), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR in function g_initialize_display\n\tUnknown display name\n");
}

TEST(Sketch, ErrorsWhileAPageIsOpenAreWrittenIntoIt)
{
    int results[6];
    const std::string drawing = drawingOf(drawPage([&](Page &page) {
        useDeviceUnits(page);
        // Sets a valid type first, so that the marker drawn at the end shows whether the refused
        // type 3 replaced it.
        g_set_marker(page, 2);
        results[0] = g_set_marker(page, 3);
        results[1] = g_set_linestyle(page, -1);
        results[2] = g_set_line_thickness(page, -1);
        results[3] = g_initialize_display(page, "selanar");
        results[4] = g_terminate_display(page, "tek4014");  // the page stays open
        results[5] = g_error(page, "g_foo", 99);
        g_marker_abs(page, 100.0, 75.0);  // still an octagon
    }));
    EXPECT_EQ(results[0], 9);
    EXPECT_EQ(results[1], 10);
    EXPECT_EQ(results[2], 10);
    EXPECT_EQ(results[3], 6);
    EXPECT_EQ(results[4], 4);
    EXPECT_EQ(results[5], 99);
    // The reports stand in the page in call order, each as one text with its line breaks and tab
    // inside the parentheses. The octagon's corners lie 4 and 12 page units from its centre (400,
    // 300), the first being 404 288, and a move back to the centre follows it.
    EXPECT_EQ(drawing,
              "(ERROR in function g_set_marker\n\tIllegal marker type\n)sh\n"
              "(ERROR in function g_set_linestyle\n\tIllegal linestyle\n)sh\n"
              "(ERROR in function g_set_line_thickness\n\tIllegal linestyle\n)sh\n"
              "(ERROR in function g_initialize_display\n\tDisplay already initialized\n)sh\n"
              "(ERROR in function g_terminate_display\n\tUnknown display name\n)sh\n"
              "(ERROR Unknown error number 99 from function g_foo\n)sh\n"
              "404 288 m 412 296 l 412 304 l 404 312 l 396 312 l 388 304 l 388 296 l 396 288 l 404 288 l s\n"
              "400 300 m\n");
}

// Three characters of 11 device units make 33, or 33/1024 of the NDC unit. Times the window width
// 1024 and divided by the viewport width 4/3, that is an advance of about 24.75 world units. The
// height comes out as 18 because the viewport is 1 high and the window 768.
TEST(Sketch, TextAdvancesByItsWidthOverTheViewportWidth)
{
    double width = 0, height = 0;
    const std::string drawing = drawingOf(drawPage([&](Page &page) {
        useDeviceUnits(page);
        g_text_extent(page, "abc", &width, &height);
        g_move_abs(page, 100.0, 75.0);
        g_text(page, "abc");
        g_draw_rel(page, 0.0, 100.0);
    }));
    // Size 100: 11 x 18 device units a character; the viewport is 4/3 wide, the NDC maxima play no part.
    const double advance = 33.0 / 1024.0 * 1024.0 / double(float(4.0 / 3.0));
    EXPECT_DOUBLE_EQ(width, advance);
    EXPECT_DOUBLE_EQ(height, 18.0);
    // The device coordinate is cut to a whole number before it is scaled by four: 124.75 becomes
    // 124, and the line after the text stands at x 496, not 499.
    const int x = 4 * int(100.0 + advance);
    EXPECT_EQ(drawing, "400 300 m\n(abc)sh\n" + std::to_string(x) + " 300 m " + std::to_string(x) + " 700 l s\n");
}

// A larger size number means smaller characters: size 40 gives 18 x 24 device units a character
// and size 133 gives 10 x 16. The extent is then scaled by window over viewport, separately for
// width and height. For "ab" at size 40 the width is 36/1024 * 2 = 0.0703125 and the height 24/768
// * 10 / 0.5 = 0.625.
TEST(Sketch, TextExtentFollowsTheCharacterSizeAndWindow)
{
    double big[2], small[2];
    drawPage([&](Page &page) {
        g_set_window(page, 0.0, 2.0, 0.0, 10.0);
        g_set_viewport(page, 0.0, 1.0, 0.0, 0.5);
        g_set_textsize(page, 40);
        g_text_extent(page, "ab", &big[0], &big[1]);
        g_set_textsize(page, 133);
        g_text_extent(page, "ab", &small[0], &small[1]);
    });
    EXPECT_DOUBLE_EQ(big[0], 36.0 / 1024.0 * 2.0 / 1.0);
    EXPECT_DOUBLE_EQ(big[1], 24.0 / 768.0 * 10.0 / 0.5);
    EXPECT_DOUBLE_EQ(small[0], 20.0 / 1024.0 * 2.0 / 1.0);
    EXPECT_DOUBLE_EQ(small[1], 16.0 / 768.0 * 10.0 / 0.5);
}

// Both pictures are drawn on one Page object, so what the second shows without setting it must
// have been kept from the first.
TEST(Sketch, NewPageKeepsCurrentPointAndMarkerButResetsTheView)
{
    Page pictures;
    drawPageOn(pictures, [](Page &page) {
        useDeviceUnits(page);
        g_set_marker(page, 0);
        g_move_abs(page, 0.25, 0.5);
    });
    const std::string drawing = drawingOf(drawPageOn(pictures, [](Page &page) {
        double window[4];
        g_inquire_window(page, &window[0], &window[1], &window[2], &window[3]);
        EXPECT_EQ(window[1], 1.0);
        g_draw_rel(page, 0.25, 0.0);  // from (0.25, 0.5) in the unit square
        g_marker_abs(page, 0.5, 0.5);
    }));
    // The window is the unit square again, but the viewport is the whole rectangle and not the
    // centred square of g_init_view: x 0.25 becomes 0.25 * 1024 * 4 = 1024 and y 0.5 becomes 0.5 *
    // 768 * 4 = 1536. The second line is the type 0 marker chosen on the first page.
    EXPECT_EQ(drawing, "1024 1536 m 2048 1536 l s\n2048 1536 m 2048 1536 l s\n");
}

// Two pages open at once, one an EPS and one an SVG page, drawn in turns: each is the page it
// would be drawn alone, so nothing of one page's view, pen or stream reaches the other.
TEST(Sketch, PagesDrawnInTurnsKeepTheirOwnState)
{
    // Each page's drawing is split in two, and the second half leans on what the first half set.
    // The relative line in moreA starts from the point left by drawA, so a current point shared
    // with the other page would shift it.
    const auto drawA = [](Page &page) {
        useDeviceUnits(page);
        g_set_linestyle(page, 3);
        g_move_abs(page, 100.0, 100.0);
    };
    const auto moreA = [](Page &page) {
        g_draw_rel(page, 200.0, 0.0);
        g_set_textsize(page, 133);
        g_text(page, "a");
    };
    const auto drawB = [](Page &page) {
        g_set_marker(page, 0);
        g_move_abs(page, 0.75, 0.25);
    };
    const auto moreB = [](Page &page) {
        g_draw_abs(page, 0.25, 0.75);
        g_marker_abs(page, 0.5, 0.5);
        g_text(page, "b");
    };
    TempDir dir;
    ScopedEnv temp("VESKA_TEMP", dir.path.c_str());
    ScopedEnv viewer("VESKA_VIEWER", "true");
    testing::internal::CaptureStdout();
    // The format is in the environment only while g_open_eps runs; it has to be picked up there,
    // since two pages of different formats are open together later.
    const auto open = [](Page &page, const char *format) {
        ScopedEnv pageFormat("VESKA_PAGE_FORMAT", format);
        EXPECT_TRUE(g_open_eps(page));
    };
    // These two pages are drawn one after the other and serve as the reference for the pair drawn
    // in turns.
    Page aloneA, aloneB;
    open(aloneA, "eps");
    drawA(aloneA);
    moreA(aloneA);
    g_close_eps(aloneA);
    open(aloneB, "svg");
    drawB(aloneB);
    moreB(aloneB);
    g_close_eps(aloneB);

    Page a, b;
    open(a, "eps");
    open(b, "svg");
    drawA(a);
    drawB(b);
    moreA(a);
    moreB(b);
    g_close_eps(a);
    g_close_eps(b);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readText(a.cycle.pagePath), readText(aloneA.cycle.pagePath));
    EXPECT_EQ(readText(b.cycle.pagePath), readText(aloneB.cycle.pagePath));
    // readText gives an empty string for a file it cannot read, and two empty strings would
    // compare equal above; finding the text proves that there was a page to compare.
    EXPECT_NE(readText(a.cycle.pagePath).find("(a)sh\n"), std::string::npos);
}

TEST(Sketch, TextInputReadsOneTypedLine)
{
    TempDir dir;
    writeText(dir.file("typed"), "first answer\nsecond\n");
    // Replaces standard input for the whole test process, because g_text_input takes no stream of
    // its own.
    ASSERT_NE(freopen(dir.file("typed").c_str(), "r", stdin), nullptr);
    // The starting "x" shows up a call that leaves its line untouched.
    std::string lines[3] = {"x", "x", "x"};
    // The input is read inside drawPage because g_text_input refuses with error 5 when no display
    // is open.
    drawPage([&](Page &page) {
        g_text_input(page, &lines[0]);
        g_text_input(page, &lines[1]);
        g_text_input(page, &lines[2]);  // the input has ended
    });
    EXPECT_EQ(lines[0], "first answer");
    EXPECT_EQ(lines[1], "second");
    EXPECT_EQ(lines[2], "");
    // Moves standard input off the temporary file, so later tests in this process do not go on
    // reading from it.
    ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
}
