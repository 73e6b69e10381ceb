// SPDX-License-Identifier: GPL-3.0-or-later
// A page with lines, markers of every type, text and two axes; the tests run it as a program.
// Usage: graphics_example [pages]
#include "graphics/graphics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace veska;

static void drawExamplePage(Page &page)
{
    g_set_window(page, 0.0, 100.0, 0.0, 100.0);
    g_set_linestyle(page, 0);
    g_set_line_thickness(page, 3);
    g_axis(page, 15.0, 15.0, 70.0, "time (s)", 1, 1, 0, 0.0, 0.5, 5, 1);
    g_axis(page, 15.0, 15.0, 70.0, "Hz", 1, 1, 90, 0.0, 100.0, 6, 0);

    g_move_abs(page, 15.0, 50.0);
    for (int i = 1; i <= 70; ++i) g_draw_abs(page, 15.0 + i, 50.0 + 30.0 * std::sin(i * 0.15));

    g_set_linestyle(page, 2);
    g_move_abs(page, 15.0, 20.0);
    g_draw_abs(page, 120.0, 95.0);  // leaves the window: drawn up to its edge
    for (int type = 0; type <= 2; ++type) {
        g_set_marker(page, type);
        for (int i = 0; i < 5; ++i) g_marker_abs(page, 25.0 + 10.0 * i + 2.0 * type, 25.0 + 5.0 * type);
    }
    g_set_linestyle(page, 0);
    g_set_textsize(page, 80);
    g_move_abs(page, 40.0, 90.0);
    g_text(page, "a(b) \\ c)");
}

int main(int argc, char **argv)
{
    long pages = 1;
    if (argc == 2) {
        char *end;
        pages = strtol(argv[1], &end, 10);
        if (*end != '\0' || pages < 1) pages = 1;
    }
    Page page;
    for (long i = 0; i < pages; ++i) {
        if (!g_open_eps(page)) pageOrExit(page);
        drawExamplePage(page);
        g_close_eps(page);
    }
    g_temp_notice();
    return 0;
}
