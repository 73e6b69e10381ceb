// SPDX-License-Identifier: GPL-3.0-or-later
// s_ketch: world-to-device vector drawing onto EPS pages, the page cycle and plot axes.
//
// Every g_* operation returns 0 or the number of the error it has reported (see kGraphicsErrorTexts);
// errors never end the process. Reports go into the page while a display is open, to standard error
// otherwise. There is one library state per process.
#pragma once

#include <string>

namespace veska {

// Error numbers; the index into kGraphicsErrorTexts.
enum GraphicsError {
    kGraphicsUnknownError = 0,
    kGraphicsBadViewport = 1,
    kGraphicsViewportOffScreen = 2,
    kGraphicsBadWindow = 3,
    kGraphicsUnknownDisplay = 4,
    kGraphicsDisplayNotInitialized = 5,
    kGraphicsDisplayAlreadyInitialized = 6,
    kGraphicsNotInitialized = 7,
    kGraphicsAlreadyInitialized = 8,
    kGraphicsIllegalMarker = 9,
    kGraphicsIllegalLinestyle = 10,
    kGraphicsIllegalMode = 11,
    kGraphicsMarkerNotAvailable = 12,
    kGraphicsLinestyleNotAvailable = 13,
    kGraphicsModeNotAvailable = 14,
    kGraphicsNoLocator = 15,
};
constexpr int kGraphicsErrorCount = 16;
extern const char *const kGraphicsErrorTexts[kGraphicsErrorCount];

// Reports error `number` raised by `function` and returns `number`.
int g_error(const char *function, int number);

// Library and display.
int g_startup();
int g_initialize_display(const char *name);  // "selanar" or "tek4014"
int g_terminate_display(const char *name);
int g_make_picture_current();
int g_new_frame();

// Views: NDC limits, viewport (NDC) and window (world units).
int g_init_view();
int g_set_viewport(double xMin, double xMax, double yMin, double yMax);
int g_set_window(double xMin, double xMax, double yMin, double yMax);
int g_inquire_ndc(double *xMin, double *xMax, double *yMin, double *yMax);
int g_inquire_viewport(double *xMin, double *xMax, double *yMin, double *yMax);
int g_inquire_window(double *xMin, double *xMax, double *yMin, double *yMax);

// Drawing in world units; lines are clipped to the window, moves and markers outside it send nothing.
int g_move_abs(double x, double y);
int g_move_rel(double dx, double dy);
int g_draw_abs(double x, double y);
int g_draw_rel(double dx, double dy);
int g_marker_abs(double x, double y);

// Attributes.
int g_set_linestyle(int style);       // 0 solid, 1 dotted, 2 dot-dash, 3 short dash, 4 long dash
int g_set_line_thickness(int width);  // PostScript units
int g_set_marker(int type);           // 0 dot, 1 plus, 2 octagon
int g_set_textsize(int size);         // nominal characters per line: larger is smaller

// Text at the current point; the current x advances by the text's width.
int g_text(const char *text);
// World-unit width and height of `text` at the current character size; draws nothing.
int g_text_extent(const char *text, double *width, double *height);
// One line typed on standard input, without its newline.
int g_text_input(std::string *line);

// Page cycle: a new uniquely named page in $VESKA_TEMP (or "."), then closing and showing it. The
// format is EPS, or the one VESKA_PAGE_FORMAT names ("eps", "svg"); any other name ends the process
// with status 1 before the page is made.
void g_open_eps();
void g_close_eps();
void g_temp_notice();
// The title the pages that follow carry where their format has one (the SVG <title>).
void g_set_page_title(const char *title);

// Digits after the point for numbers first, first + step, ...: at least `decimals`, more where the
// step or the first value needs them (a step of 0.25 gets two), at most 10.
int axisDecimals(double first, double step, int decimals);

// Axes. theta is 0 (horizontal) or 90 (vertical); any other value ends the process with status 1.
// The numbers carry the digits axisDecimals gives.
void g_axis(double x, double y, double length, const char *label, int labelSize, int numberSize, int theta,
            double first, double step, int ticks, int decimals);
// One axis number at the current point, zeros written as the letter O, right-aligned in a field of
// `width` characters of `advance` world units. decimals outside 0-10 ends the process with status 3.
void nmbrs3(int decimals, double value, int size, int width, double advance);

}  // namespace veska
