// SPDX-License-Identifier: GPL-3.0-or-later
// s_ketch: world-to-device vector drawing onto EPS and SVG pages, the page cycle and plot axes.
//
// Every g_* operation draws on the Page it is given and returns 0 or the number of the error it has
// reported (see kGraphicsErrorTexts); errors never end the process. Reports go into the page while a
// display is open, to standard error otherwise. A program keeps one Page for all its pictures: the
// page files of a run share its base name and count on.
#pragma once

#include <cstdio>
#include <string>

#include "graphics/display_driver.h"

namespace veska {

// Limits are held in single precision: what the inquire operations return is what was stored.
struct ViewLimits {
    float xMin = 0.0f, xMax = 0.0f, width = 0.0f;
    float yMin = 0.0f, yMax = 0.0f, height = 0.0f;
};

// Why a page could not be drawn; pageOrExit words it and ends the run.
enum class PageFailure {
    None,
    UnknownFormat,  // VESKA_PAGE_FORMAT names no page format (PageCycle::formatName)
    Unopenable,     // no page file could be made (PageCycle::pagePath)
    AxisAngle,      // an axis neither horizontal nor vertical; the page says so
    AxisDecimals,   // axis numbers asked with digits outside 0-10
};

// The page files of a run: s_ketch, six characters the same for every page of the run, the page's
// number and the format's name.
struct PageCycle {
    const DisplayDriverRow *format = nullptr;  // the format of the page being drawn
    std::string formatName;                    // as VESKA_PAGE_FORMAT asked for it
    int pageCounter = 0;
    std::string baseName;
    std::string pagePath;
    FILE *file = nullptr;
};

// What the library keeps between operations: the display and its device, the views, the current
// point in world units, the marker, the driver's stream, the page files and a failure.
struct Page {
    bool isInitialised = false;
    bool isDisplayOpen = false;
    std::string displayName;
    const DisplayDriver *driver = nullptr;
    DeviceRecord device;
    ViewLimits ndc;
    ViewLimits viewport;
    ViewLimits window;  // world units
    double currentX = 0.0;
    double currentY = 0.0;
    int markerType = 1;
    PageStream stream;
    PageCycle cycle;
    PageFailure failure = PageFailure::None;
};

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
int g_error(Page &page, const char *function, int number);

// Library and display.
int g_startup(Page &page);
int g_initialize_display(Page &page, const char *name);  // "selanar" or "tek4014"
int g_terminate_display(Page &page, const char *name);
int g_make_picture_current(Page &page);
int g_new_frame(Page &page);

// Views: NDC limits, viewport (NDC) and window (world units).
int g_init_view(Page &page);
int g_set_viewport(Page &page, double xMin, double xMax, double yMin, double yMax);
int g_set_window(Page &page, double xMin, double xMax, double yMin, double yMax);
int g_inquire_ndc(Page &page, double *xMin, double *xMax, double *yMin, double *yMax);
int g_inquire_viewport(Page &page, double *xMin, double *xMax, double *yMin, double *yMax);
int g_inquire_window(Page &page, double *xMin, double *xMax, double *yMin, double *yMax);

// Drawing in world units; lines are clipped to the window, moves and markers outside it send nothing.
int g_move_abs(Page &page, double x, double y);
int g_move_rel(Page &page, double dx, double dy);
int g_draw_abs(Page &page, double x, double y);
int g_draw_rel(Page &page, double dx, double dy);
int g_marker_abs(Page &page, double x, double y);

// Attributes.
int g_set_linestyle(Page &page, int style);       // 0 solid, 1 dotted, 2 dot-dash, 3 short dash, 4 long dash
int g_set_line_thickness(Page &page, int width);  // PostScript units
int g_set_marker(Page &page, int type);           // 0 dot, 1 plus, 2 octagon
int g_set_textsize(Page &page, int size);         // nominal characters per line: larger is smaller

// Text at the current point; the current x advances by the text's width.
int g_text(Page &page, const char *text);
// World-unit width and height of `text` at the current character size; draws nothing.
int g_text_extent(Page &page, const char *text, double *width, double *height);
// One line typed on standard input, without its newline.
int g_text_input(Page &page, std::string *line);

// Page cycle: a new uniquely named page in $VESKA_TEMP (or "."), then closing and showing it. The
// format is EPS, or the one VESKA_PAGE_FORMAT names ("eps", "svg"). False when no page was made
// (any other format name: UnknownFormat; no file: Unopenable); page.failure says why.
bool g_open_eps(Page &page);
void g_close_eps(Page &page);
void g_temp_notice();
// The title the pages that follow carry where their format has one (the SVG <title>).
void g_set_page_title(Page &page, const char *title);

// Digits after the point for numbers first, first + step, ...: at least `decimals`, more where the
// step or the first value needs them (a step of 0.25 gets two), at most 10.
int axisDecimals(double first, double step, int decimals);

// Axes. theta is 0 (horizontal) or 90 (vertical); any other value writes its complaint on the page
// and fails with AxisAngle. The numbers carry the digits axisDecimals gives. False on a failure
// (page.failure), with the axis drawn as far as it got.
bool g_axis(Page &page, double x, double y, double length, const char *label, int labelSize, int numberSize,
            int theta, double first, double step, int ticks, int decimals);
// One axis number at the current point, zeros written as the letter O, right-aligned in a field of
// `width` characters of `advance` world units. decimals outside 0-10 fails with AxisDecimals.
bool nmbrs3(Page &page, int decimals, double value, int size, int width, double advance);

// Ends the run when the page has failed, wording the failure as the suite always has:
// UnknownFormat "VESKA_PAGE_FORMAT \"NAME\" is not a page format: eps or svg" on standard error,
// status 1; Unopenable "could not open PATH" on standard error, status 255; AxisAngle nothing more
// (the complaint is on the page), status 1; AxisDecimals "Error in s_ketch axis routine nmbrs3:
// decdig > 10 " on standard output, status 3. Nothing when the page has not failed.
void pageOrExit(const Page &page);

}  // namespace veska
