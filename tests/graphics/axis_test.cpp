// SPDX-License-Identifier: GPL-3.0-or-later
// Axes: numbers with the letter O, field widths, layouts, and the misuse that ends the process.
#include "graphics/graphics.h"
#include "tests/graphics/page_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace veska;

namespace {

// Draws axes on a page and checks the PostScript that results: placedTexts gives each text with
// its position, and strokesIn counts the lines. The window of 1024 by 768 makes world units equal
// device units, and the page is written in quarters of these, hence the factors of 4 in the
// expected positions. Calls that end the process run in a child through EXPECT_EXIT, and the
// parent then reads the file the child left behind.
std::vector<std::string> textsOf(const std::vector<PlacedText> &placed)
{
    std::vector<std::string> texts;
    for (const auto &p : placed) texts.push_back(p.text);
    return texts;
}

// One number character at number size 1 (character size 40: 18 device units) in world units, with
// world units equal to device units and the page's viewport 4/3 wide.
const double kNumberWidth = 18.0 / double(float(4.0 / 3.0));

size_t strokesIn(const std::string &drawing)
{
    // Counts line ends that are stroked at once, so "400 400 m 2400 400 l s" counts as one and a
    // bare move as none.
    size_t strokes = 0;
    for (size_t at = drawing.find(" l s\n"); at != std::string::npos; at = drawing.find(" l s\n", at + 1)) ++strokes;
    return strokes;
}

}  // namespace

TEST(Axis, HorizontalNumbersUseTheLetterO)
{
    const struct {
        double first, step;
        int ticks, decimals;
        std::vector<std::string> numbers;
    } cases[] = {
        {0, 100, 6, 0, {"O", "1OO", "2OO", "3OO", "4OO", "5OO"}},
        {0, 0.5, 5, 1, {"O.O", "O.5", "1.O", "1.5", "2.O"}},
        {-10, 5, 5, 0, {"-1O", "-5", "O", "5", "1O"}},
        {0.25, 0.25, 3, 3, {"O.25O", "O.5OO", "O.75O"}},
        // More digits than asked for where the step or the first value needs them.
        {0, 1.25, 3, 1, {"O.OO", "1.25", "2.5O"}},
        {0.05, 0.5, 3, 1, {"O.O5", "O.55", "1.O5"}},
        {0, 0.0029025, 3, 3, {"O.OOOO", "O.OO29", "O.OO58"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.numbers[0]);
        const std::string drawing = drawingOf(drawPage([&](Page &page) {
            g_set_window(page, 0.0, 1024.0, 0.0, 768.0);
            g_axis(page, 100.0, 100.0, 500.0, "", 1, 1, 0, c.first, c.step, c.ticks, c.decimals);
        }));
        const std::vector<PlacedText> placed = placedTexts(drawing);
        EXPECT_EQ(textsOf(placed), c.numbers);
        // Each number is centred under its tick.
        for (size_t i = 0; i < placed.size(); ++i) {
            const double tick = 100.0 + 500.0 / (c.ticks - 1) * double(i);
            const double start = tick - 0.5 * double(placed[i].text.size()) * kNumberWidth;
            EXPECT_NEAR(placed[i].x, 4 * start, 4.0) << placed[i].text;
            // No tick runs through a number: the digits, 0.6 of the font's 90 page units tall, stand
            // below the lower end of the tick (1 % of the window's height under the axis).
            EXPECT_LT(placed[i].y + 0.6 * 90, 4 * (100.0 - 0.01 * 768.0)) << placed[i].text;
        }
    }
}

TEST(Axis, VerticalNumbersEndOneCharacterLeftOfTheAxis)
{
    const std::string drawing = drawingOf(drawPage([](Page &page) {
        g_set_window(page, 0.0, 1024.0, 0.0, 768.0);
        g_axis(page, 300.0, 100.0, 400.0, "", 1, 1, 90, -10.0, 5.0, 5, 0);
    }));
    const std::vector<PlacedText> placed = placedTexts(drawing);
    ASSERT_EQ(textsOf(placed), (std::vector<std::string>{"-1O", "-5", "O", "5", "1O"}));
    for (size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(placed[i].text);
        // Right-aligned in a field of 2: "-1O" is one character wider and starts one character early.
        const double end = placed[i].x / 4.0 + double(placed[i].text.size()) * kNumberWidth;
        EXPECT_NEAR(end, 300.0 - kNumberWidth, 1.0);
        if (i > 0) {
            EXPECT_NEAR(placed[i].y - placed[i - 1].y, 4 * 100.0, 4.0);
        }
    }
}

TEST(Axis, TitlesAndTicks)
{
    const struct {
        const char *what;
        const char *label;
        int theta;
        double step;
        std::vector<std::string> texts;
        const char *lastCharStyle;
    } cases[] = {
        {"horizontal title under the numbers", "time (s)", 0, 1.0, {"time \\(s\\)", "O", "1", "2"}, "0 SetCharStyle\n"},
        {"vertical title a letter at a time", "Hz", 90, 1.0, {"H", "z", "O", "1", "2"}, "0 SetCharStyle\n"},
        {"empty label", "", 0, 1.0, {"O", "1", "2"}, "0 SetCharStyle\n"},
        {"step 0: ticks only", "", 0, 0.0, {}, "2 SetCharStyle\n"},
        {"negative step: ticks only", "", 90, -1.0, {}, "2 SetCharStyle\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string drawing = drawingOf(drawPage([&](Page &page) {
            g_set_window(page, 0.0, 1024.0, 0.0, 768.0);
            g_axis(page, 200.0, 200.0, 400.0, c.label, 2, 3, c.theta, 0.0, c.step, 3, 0);
        }));
        const std::vector<PlacedText> placed = placedTexts(drawing);
        EXPECT_EQ(textsOf(placed), c.texts);
        EXPECT_EQ(strokesIn(drawing), 1u + 3u);  // the axis line and three ticks
        // Without a title or a number the character size stays at the number size (3 x 40: index 2).
        const size_t lastStyle = drawing.rfind("SetCharStyle\n");
        ASSERT_NE(lastStyle, std::string::npos);
        EXPECT_EQ(drawing.substr(lastStyle - 2, 15), c.lastCharStyle);
        if (c.theta == 90 && placed.size() >= 2 && !c.texts.empty() && c.texts[0] == "H") {
            EXPECT_EQ(placed[0].x, placed[1].x);
            EXPECT_GT(placed[0].y, placed[1].y);  // top to bottom
        }
    }
}

TEST(Axis, SingleTickAndNoTicks)
{
    const std::string one = drawingOf(drawPage([](Page &page) {
        g_set_window(page, 0.0, 1024.0, 0.0, 768.0);
        g_axis(page, 100.0, 100.0, 500.0, "", 1, 1, 0, 0.0, 1.0, 1, 0);
    }));
    const std::string none = drawingOf(drawPage([](Page &page) {
        g_set_window(page, 0.0, 1024.0, 0.0, 768.0);
        g_axis(page, 100.0, 100.0, 500.0, "", 1, 1, 0, 0.0, 1.0, 0, 0);
    }));
    // The axis line, then one tick crossing it at the origin, and no numbers either way.
    EXPECT_TRUE(placedTexts(one).empty());
    EXPECT_TRUE(placedTexts(none).empty());
    EXPECT_NE(one.find("400 400 m 2400 400 l s\n400 368 m\n400 368 m 400 428 l s\n"), std::string::npos);
    EXPECT_EQ(strokesIn(one), 2u);
    EXPECT_NE(none.find("400 400 m 2400 400 l s\n"), std::string::npos);
    EXPECT_EQ(strokesIn(none), 1u);
}

TEST(Axis, StepLostAgainstTheFirstValueEnds)
{
    const std::string drawing = drawingOf(drawPage([](Page &page) {
        g_set_window(page, 0.0, 1024.0, 0.0, 768.0);
        g_axis(page, 100.0, 100.0, 500.0, "", 1, 1, 0, 1e16, 1.0, 6, 0);
    }));
    EXPECT_LE(placedTexts(drawing).size(), 6u);
}

TEST(Axis, ThetaOtherThanZeroOrNinetyEndsWithStatusOne)
{
    TempDir dir;
    EXPECT_EXIT(
        {
            ScopedEnv temp("VESKA_TEMP", dir.path.c_str());
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(99);
            Page page;
            g_open_eps(page);
            if (!g_axis(page, 0.1, 0.1, 0.5, "x", 1, 1, 45, 0.0, 1.0, 3, 0)) pageOrExit(page);
        },
        testing::ExitedWithCode(1), "");
    const std::vector<std::string> names = dir.names();
    ASSERT_EQ(names.size(), 1u);
    const std::string page = readText(dir.file(names[0]));
    EXPECT_NE(page.find("(Error in s_ketch axis routine g_axis: theta unspecified)sh\n"), std::string::npos);
}

TEST(Axis, DecimalsOutsideZeroToTenEndWithStatusThree)
{
    for (const int decimals : {11, -1}) {
        SCOPED_TRACE(decimals);
        TempDir dir;
        const std::string out = dir.file("stdout");
        EXPECT_EXIT(
            {
                if (freopen(out.c_str(), "w", stdout) == nullptr) _exit(99);
                Page page;
                if (!nmbrs3(page, decimals, 1.0, 1, 3, 1.0)) pageOrExit(page);
            },
            testing::ExitedWithCode(3), "");
        EXPECT_EQ(readText(out), "Error in s_ketch axis routine nmbrs3: decdig > 10 ");
    }
}

TEST(Axis, NumberIsRightAlignedInItsFieldAtItsOwnSize)
{
    const std::string drawing = drawingOf(drawPage([](Page &page) {
        g_set_window(page, 0.0, 1024.0, 0.0, 768.0);
        g_move_abs(page, 100.0, 100.0);
        nmbrs3(page, 2, 3.14159, 3, 6, 10.0);  // "3.14" in a field of 6: two advances of 10 to the right
        g_move_abs(page, 500.0, 100.0);
        nmbrs3(page, 10, -0.5, 1, 0, 0.0);
    }));
    EXPECT_EQ(drawing,
              "400 400 m\n480 400 m\n2 SetCharStyle\n(3.14)sh\n0 SetCharStyle\n"
              "2000 400 m\n2000 400 m\n0 SetCharStyle\n(-O.5OOOOOOOOO)sh\n0 SetCharStyle\n");
}
