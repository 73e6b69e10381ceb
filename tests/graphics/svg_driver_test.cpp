// SPDX-License-Identifier: GPL-3.0-or-later
// SVG pages: what the driver writes for lines, styles, markers and texts, and the format's choice.
#include "graphics/graphics.h"
#include "tests/graphics/page_support.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace veska;

namespace {

// Draws small pages through the g_ calls and checks the SVG text they leave behind. drawSvgPage is
// the path for the passing cases: it points the page settings at a fresh folder, sets the title
// before the page is opened, runs the caller's drawing, closes the page and returns the one file
// found there. The tests then look for exact fragments of that text, so coordinates and attribute
// order count. With these windows one window unit is four page units, as 100 becoming 400 shows. A
// format without a driver is tried in a child process instead.
std::string drawSvgPage(const char *title, void (*draw)(Page &))
{
    TempDir dir;
    Page page;
    {
        ScopedEnv temp("VESKA_TEMP", dir.path.c_str());
        ScopedEnv format("VESKA_PAGE_FORMAT", "svg");
        ScopedEnv viewer("VESKA_VIEWER", "true");
        testing::internal::CaptureStdout();
        g_set_page_title(page, title);
        g_open_eps(page);
        draw(page);
        g_close_eps(page);
        testing::internal::GetCapturedStdout();
    }
    const std::vector<std::string> names = dir.names();
    EXPECT_EQ(names.size(), 1u);
    // EXPECT_EQ does not stop the function, so this return keeps names[0] from being read when no
    // file was made.
    if (names.size() != 1) return "";
    EXPECT_EQ(names[0].substr(names[0].size() - 4), ".svg");
    const std::string text = readText(dir.file(names[0]));
    // The well-formedness check runs only where xmllint is installed; the fragment checks in the
    // tests do not depend on it.
    if (commandAvailable("xmllint")) {
        const auto [status, complaint] = runShell("xmllint --noout --nonet '" + dir.file(names[0]) + "' 2>&1");
        EXPECT_EQ(status, 0) << complaint;
    }
    return text;
}

bool contains(const std::string &page, const std::string &part) { return page.find(part) != std::string::npos; }

}  // namespace

TEST(SvgDriver, TextsOfAnyBytesStayWellFormed)
{
    const std::string page = drawSvgPage("a<b>&\"c\xff.mq", [](Page &page) {
        g_set_window(page, 0.0, 1024.0, 0.0, 768.0);
        g_move_abs(page, 100.0, 100.0);
        g_text(page, "x<&>\x01 \xc3\xa9 \xe2\x82");
        g_text(page, "y");
    });
    // The lone byte 0xFF is not valid UTF-8 and comes out as one U+FFFD, and the quotation mark is
    // escaped in the title too.
    EXPECT_TRUE(contains(page, "<title>a&lt;b&gt;&amp;&quot;c&#xFFFD;.mq</title>\n"));
    // A control character and a cut sequence become U+FFFD; whole UTF-8 passes as it is. The next
    // text follows at Courier's advance, 0.6 of the font size (53 page units at the opening size
    // 100) for each of the ten characters shown.
    EXPECT_TRUE(contains(page, "<text transform=\"matrix(1 0 0 -1 400 400)\" font-size=\"53\" textLength=\"318\" "
                               "lengthAdjust=\"spacing\">x&lt;&amp;&gt;&#xFFFD; "
                               "\xc3\xa9 &#xFFFD;&#xFFFD;</text>\n"));
    EXPECT_TRUE(contains(page, "<text transform=\"matrix(1 0 0 -1 718 400)\" font-size=\"53\" textLength=\"32\" "
                               "lengthAdjust=\"spacing\">y</text>\n"));
}

TEST(SvgDriver, LinesKeepTheirStyleAndMarkersAreSolid)
{
    const std::string page = drawSvgPage("t", [](Page &page) {
        g_set_window(page, 0.0, 1024.0, 0.0, 768.0);
        g_move_abs(page, 100.0, 75.0);
        g_draw_abs(page, 200.0, 75.0);
        g_set_linestyle(page, 2);
        g_draw_abs(page, 200.0, 175.0);
        g_set_marker(page, 1);
        g_marker_abs(page, 300.0, 300.0);
        g_set_line_thickness(page, 20);
        g_draw_abs(page, 400.0, 300.0);
    });
    EXPECT_TRUE(contains(page, "<g stroke-width=\"6\">\n<path d=\"M400 300L800 300\"/>\n</g>\n"));
    EXPECT_TRUE(contains(page, "<g stroke-width=\"6\" stroke-dasharray=\"12 24 96 24\" stroke-dashoffset=\"4\">\n"
                               "<path d=\"M800 300L800 700\"/>\n</g>\n"));
    // The marker at (300, 300) is a cross about (1200, 1200) with arms of 12 units. Its group has
    // no dash attributes although style 2 is set, and the next line has them again and starts at
    // the marker's centre.
    EXPECT_TRUE(contains(page, "<g stroke-width=\"6\">\n<path d=\"M1212 1200L1188 1200\"/>\n"
                               "<path d=\"M1200 1212L1200 1188\"/>\n</g>\n"));
    EXPECT_TRUE(contains(page, "<g stroke-width=\"20\" stroke-dasharray=\"12 24 96 24\" stroke-dashoffset=\"4\">\n"
                               "<path d=\"M1200 1200L1600 1200\"/>\n</g>\n"));
    // The size test comes first because drawSvgPage may return an empty string, for which size() -
    // 7 would wrap round.
    EXPECT_TRUE(page.size() > 7 && page.compare(page.size() - 7, 7, "</svg>\n") == 0);
}

TEST(SvgDriver, AFormatNoDriverWritesEndsBeforeAPageIsMade)
{
    TempDir dir;
    // The statement runs in a child process, so its environment and its redirected stdout do not
    // reach the other tests.
    EXPECT_EXIT(
        {
            ScopedEnv temp("VESKA_TEMP", dir.path.c_str());
            ScopedEnv format("VESKA_PAGE_FORMAT", "pdf");
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(99);
            Page page;
            if (!g_open_eps(page)) pageOrExit(page);
        },
        testing::ExitedWithCode(1), "^VESKA_PAGE_FORMAT \"pdf\" is not a page format: eps or svg\n$");
    // The child was given this same folder, so a page it had made would show here.
    EXPECT_TRUE(dir.names().empty());
}
