// SPDX-License-Identifier: GPL-3.0-or-later
// The EPS page writer: page layout, lines, text, character sizes, line styles and markers.
#include "graphics/display_driver.h"
#include "graphics/graphics.h"
#include "tests/graphics/page_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace veska;

namespace {

// Compares the PostScript written by the graphics calls, and by the display drivers beneath them,
// with literal text. The page tests draw inside a callback given to drawPage and mostly look only
// at the part drawingOf returns; the driver tests take a driver from findDisplayDriver, call its
// functions directly and collect the output in memory. Expected coordinates are page units, four
// to a device unit. This constant is the complete page when nothing is drawn, matched byte for
// byte, so the trailing blanks and tabs inside it count.
const std::string kEmptyPage =
    "%!PS-Adobe-2.0 EPSF-2.0\n"
    "%%Title: stdin\n"
    "%%BoundingBox: 26.0 26.0 532.0 403.0\n"
    "%%Pages: 0 1\n"
    "%%EndComments\n"
    "\n"
    "save /ps4014sav exch def\n"
    "/inch{72 mul}def\n"
    "/xHome 0 def\n"
    "/yHome 3071 def\n"
    "/xLeftMarg 0 def\n"
    "/m /moveto load def\n"
    "/l /lineto load def\n"
    "/rl /rlineto load def\n"
    "/r /rmoveto load def\n"
    "/s /stroke load def\n"
    "/ml {/sychar exch def AryOfDxSpace sychar get neg 0 rmoveto} def\n"
    "/mr {/sychar exch def AryOfDxSpace sychar get 0 rmoveto} def\n"
    "/mu {/sychar exch def 0 AryOfDySpace sychar get rmoveto} def\n"
    "/md {/sychar exch def 0 AryOfDySpace sychar get neg rmoveto} def\n"
    "/cr1 {/sychar exch def \n"
    "      xLeftMarg currentpoint exch pop AryOfDySpace sychar get sub moveto} def\n"
    "/cr2 {xLeftMarg currentpoint exch pop moveto} def\n"
    "/sh /show load def\n"
    "/ScaleCoords {72 4096 dxWidInch div div 72 3120 dyHtInch div div scale} def\n"
    "/AryOfDxSpace [56 51 34 31] def\n"
    "/AryOfDySpace [90 81 53 48] def\n"
    "/AryOfDyBaseLine [ 0 0 0 0 ] def \n"
    "/SetCharStyle\n"
    "    {/sychar exch def typeface findfont\n"
    "    AryOfDySpace sychar get scalefont setfont\n"
    "    } def\n"
    "/AryOfDashSolid [] def\n"
    "/AryOfDashDotted [12 24] def\n"
    "/AryOfDashDotDash [12 24 96 24] def\n"
    "/AryOfDashShortDash [24 24] def\n"
    "/AryOfDashLongDash [144 24] def\n"
    "/AryOfAryOfDash \n"
    "  [AryOfDashSolid AryOfDashDotted AryOfDashDotDash \n"
    "   AryOfDashShortDash AryOfDashLongDash] def\n"
    "/SetLineStyle\n"
    "    {AryOfAryOfDash exch get dup length setdash } def\n"
    "/SetAryOfDyBaseLine\n"
    "    {/mxT matrix def \n"
    "    /fontT typeface findfont def\n"
    "    0 1 AryOfDyBaseLine length 1 sub\n"
    "        {/sycharT exch def         \n"
    "        AryOfDyBaseLine sycharT \n"
    "            0 fontT /FontBBox get 1 get\t\t\n"
    "                AryOfDySpace sycharT get dup mxT scale \n"
    "                fontT /FontMatrix get mxT concatmatrix\n"
    "            dtransform \n"
    "        exch pop put\n"
    "        } for\n"
    "    } def\n"
    "/typeface /Courier def\t\n"
    "SetAryOfDyBaseLine\n"
    "0.38 inch 0.35 inch translate /dxWidInch 7 def /dyHtInch 5.332031 def ScaleCoords 0 SetCharStyle "
    "0 SetLineStyle xHome yHome m\n"
    "1 SetCharStyle\n"
    "% stx_clear not yet implemented\n"
    "0 SetLineStyle\n"
    "0 0 m\n"
    "2 SetCharStyle\n"
    "% stx_clear not yet implemented\n"
    "% stx_clear not yet implemented\n"
    "showpage\n";

// Driver output collected in memory instead of a page.
struct CapturedOutput {
    // open_memstream allocates this buffer and may move it as it grows; pointer and size are valid
    // only after a flush or close.
    char *data = nullptr;
    size_t size = 0;
    PageStream stream;
    // The stream keeps the addresses of data and size, so the object must stay in place while the
    // stream is open.
    CapturedOutput() { stream.output = open_memstream(&data, &size); }
    ~CapturedOutput()
    {
        // Closing comes first because it still writes to the buffer and updates data; only then
        // does the buffer belong to the caller to free.
        fclose(stream.output);
        free(data);
    }
    std::string text()
    {
        // The flush brings data and size up to date. Nothing is reset, so each call returns
        // everything written since construction.
        fflush(stream.output);
        return std::string(data, size);
    }
};

// World units equal to device units on a new page (viewport: the whole NDC rectangle).
void useDeviceUnits(Page &page) { g_set_window(page, 0.0, 1024.0, 0.0, 768.0); }

}  // namespace

TEST(EpsPage, WithoutDrawingIsHeaderPrologSetUpAndOpeningLines)
{
    EXPECT_EQ(drawPage([](Page &) {}), kEmptyPage);
}

TEST(EpsPage, BothDisplayNamesWriteTheSamePage)
{
    std::string pages[2];
    const char *names[] = {"selanar", "tek4014"};
    for (int i = 0; i < 2; ++i) {
        CapturedOutput out;
        Page page;
        g_startup(page);
        // Redirected after g_startup but before the display is initialized, so that the header
        // lands in memory too.
        page.stream.output = out.stream.output;
        ASSERT_EQ(g_initialize_display(page, names[i]), 0);
        g_move_abs(page, 0.5, 0.5);
        g_draw_abs(page, 0.75, 0.25);
        g_text(page, "x");
        ASSERT_EQ(g_terminate_display(page, names[i]), 0);
        pages[i] = out.text();
    }
    EXPECT_EQ(pages[0], pages[1]);
    // Two empty outputs would also be equal; this shows that a page was really written to its end.
    EXPECT_NE(pages[0].find("showpage\n"), std::string::npos);
}

TEST(EpsPage, LineIsWrittenInQuarterDevicePoints)
{
    const std::string drawing = drawingOf(drawPage([](Page &page) {
        useDeviceUnits(page);
        g_move_abs(page, 100.0, 75.0);
        g_draw_abs(page, 200.0, 75.0);
    }));
    // Device units times four: 100, 75 becomes 400 300 and x = 200 becomes 800. The move writes
    // its own line, and the draw then writes a complete segment that repeats the starting point.
    EXPECT_EQ(drawing, "400 300 m\n400 300 m 800 300 l s\n");
}

TEST(EpsPage, TextEscapesParenthesesAndBackslashes)
{
    const struct {
        const char *text;
        const char *line;
    } cases[] = {
        {"a(b)", "(a\\(b\\))sh\n"},
        {"a\\b", "(a\\\\b)sh\n"},
        {"x)", "(x\\))sh\n"},                     // would end the string early
        {"end\\", "(end\\\\)sh\n"},               // would escape the closing parenthesis
        {"tab\tand 100%", "(tab\tand 100%)sh\n"},  // everything else as it is
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string drawing = drawingOf(drawPage([&](Page &page) { g_text(page, c.text); }));
        EXPECT_EQ(drawing, c.line);
    }
}

TEST(EpsPage, LongTextIsWrittenWhole)
{
    const std::string text(2000, 'w');
    EXPECT_EQ(drawingOf(drawPage([&](Page &page) { g_text(page, text.c_str()); })), "(" + text + ")sh\n");
}

TEST(EpsPage, MarkerShapes)
{
    // The first move in each drawing comes from g_move_abs. Type 0 is a line of no length. Type 1
    // is a cross reaching 3 device units each way: 400 + 4 x 3 = 412 and 400 - 12 = 388. Type 2 is
    // an eight-cornered outline with corners 4 and 12 page units off the centre. Types 1 and 2
    // finish by moving back to the centre.
    const struct {
        int type;
        const char *drawing;
    } cases[] = {
        {0, "400 300 m\n400 300 m 400 300 l s\n"},
        {1, "400 300 m\n412 300 m 388 300 l s\n400 312 m 400 288 l s\n400 300 m\n"},
        {2, "400 300 m\n404 288 m 412 296 l 412 304 l 404 312 l 396 312 l 388 304 l 388 296 l 396 288 l "
            "404 288 l s\n400 300 m\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const std::string drawing = drawingOf(drawPage([&](Page &page) {
            useDeviceUnits(page);
            g_set_marker(page, c.type);
            g_move_abs(page, 100.0, 75.0);
            g_marker_abs(page, 100.0, 75.0);
        }));
        EXPECT_EQ(drawing, c.drawing);
    }
}

TEST(EpsPage, MarkersAreSolidWhateverTheLineStyle)
{
    const std::string drawing = drawingOf(drawPage([](Page &page) {
        useDeviceUnits(page);
        g_set_linestyle(page, 2);
        g_set_marker(page, 1);
        g_marker_abs(page, 100.0, 75.0);
        g_draw_abs(page, 200.0, 75.0);
    }));
    // The marker switches to style 0 and then restores style 2. The line after it starts at 400
    // 300 without any g_move_abs, so a marker also sets the current position.
    EXPECT_EQ(drawing,
              "2 SetLineStyle\n"
              "0 SetLineStyle\n"
              "412 300 m 388 300 l s\n400 312 m 400 288 l s\n400 300 m\n"
              "2 SetLineStyle\n"
              "400 300 m 800 300 l s\n");
}

TEST(EpsPage, MarkerAtTheGridEdgeReachesBelowZero)
{
    const std::string drawing = drawingOf(drawPage([](Page &page) {
        useDeviceUnits(page);
        g_set_marker(page, 1);
        g_marker_abs(page, 0.0, 0.0);
    }));
    // The arms reach 12 page units past the origin and are written with negative coordinates, not
    // clipped.
    EXPECT_EQ(drawing, "12 0 m -12 0 l s\n0 12 m 0 -12 l s\n0 0 m\n");
}

TEST(EpsPage, LineStylesAndWidths)
{
    const std::string drawing = drawingOf(drawPage([](Page &page) {
        // Styles 0 to 4 match the five dash arrays of the prolog. Style 0 is written even though
        // the set-up has already chosen it.
        for (int style = 0; style <= 4; ++style) g_set_linestyle(page, style);
        g_set_line_thickness(page, 0);
        g_set_line_thickness(page, 5);
    }));
    EXPECT_EQ(drawing,
              "0 SetLineStyle\n1 SetLineStyle\n2 SetLineStyle\n3 SetLineStyle\n4 SetLineStyle\n"
              "0 setlinewidth\n5 setlinewidth\n");
}

TEST(EpsDriver, CharacterSizeIndexAndMeasures)
{
    // The pairs 74/75, 81/82 and 121/122 sit on either side of each change of index; -5 and 1000
    // fall into the first and last class. A larger size gives a higher index and smaller
    // characters: at size 81, index 1, "abc" measures 3 x 17 = 51 by 24.
    const struct {
        int size, index, width, height;
    } cases[] = {
        {-5, 0, 18, 24}, {40, 0, 18, 24},  {74, 0, 18, 24},  {75, 1, 17, 24},  {81, 1, 17, 24},
        {82, 2, 11, 18}, {121, 2, 11, 18}, {122, 3, 10, 16}, {1000, 3, 10, 16},
    };
    const DisplayDriver *driver = findDisplayDriver("selanar");
    ASSERT_NE(driver, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        CapturedOutput out;
        // The size has to be set first, because text_size measures with the size in force.
        driver->set_charsize(out.stream, c.size);
        EXPECT_EQ(out.text(), std::to_string(c.index) + " SetCharStyle\n");
        int width = 0, height = 0;
        driver->text_size(out.stream, "abc", &width, &height);
        EXPECT_EQ(width, 3 * c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST(EpsDriver, RefusesStylesAndMarkersOutOfRange)
{
    const DisplayDriver *driver = findDisplayDriver("selanar");
    ASSERT_NE(driver, nullptr);
    CapturedOutput out;
    EXPECT_EQ(driver->set_linestyle(out.stream, 0), 0);
    EXPECT_EQ(driver->set_linestyle(out.stream, 5), 1);
    EXPECT_EQ(driver->set_linestyle(out.stream, -1), 1);
    EXPECT_EQ(driver->marker(out.stream, 10, 10, 3), 1);
    // The refused calls wrote nothing: with the solid style in force, a marker has no style to
    // switch or restore.
    EXPECT_EQ(out.text(), "0 SetLineStyle\n");
    // With a dashed style in force the refused marker still restores the style.
    EXPECT_EQ(driver->set_linestyle(out.stream, 3), 0);
    EXPECT_EQ(driver->marker(out.stream, 10, 10, -1), 1);
    // The text is cumulative, so the first line is from the check above. Then come the accepted
    // style 3 and the switch to 0 and back to 3 around the refused marker.
    EXPECT_EQ(out.text(), "0 SetLineStyle\n3 SetLineStyle\n0 SetLineStyle\n3 SetLineStyle\n");
    driver->set_linestyle(out.stream, 0);
}

TEST(EpsDriver, DisplayNamesAreExact)
{
    EXPECT_NE(findDisplayDriver("selanar"), nullptr);
    EXPECT_NE(findDisplayDriver("tek4014"), nullptr);
    EXPECT_EQ(findDisplayDriver("Selanar"), nullptr);
    EXPECT_EQ(findDisplayDriver("selanar "), nullptr);
    EXPECT_EQ(findDisplayDriver(""), nullptr);
    // Only selanar reads typed text; both show errors as page text.
    EXPECT_NE(findDisplayDriver("selanar")->read_text, nullptr);
    EXPECT_EQ(findDisplayDriver("tek4014")->read_text, nullptr);
    CapturedOutput out;
    findDisplayDriver("tek4014")->show_error(out.stream, "ERROR (x)\n");
    findDisplayDriver("selanar")->show_error(out.stream, "ERROR (x)\n");
    // Parentheses are escaped, but the newline stays inside the string, so the closing parenthesis
    // lands on the next line.
    EXPECT_EQ(out.text(), "(ERROR \\(x\\)\n)sh\n(ERROR \\(x\\)\n)sh\n");
}
