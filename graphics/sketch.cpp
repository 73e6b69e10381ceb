// SPDX-License-Identifier: GPL-3.0-or-later
// The s_ketch core: library state, error reports, views, world-to-device mapping, clipping and text.
#include "graphics/display_driver.h"
#include "graphics/graphics.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace veska {

// Turns drawing calls in world coordinates into integer calls on a display driver, with all state
// kept in the Page the caller passes in. g_startup must come first, then g_initialize_display,
// which picks the driver and sets a default view; drawing, setting and inquiry calls made while no
// display is open are reported and refused. Points are tested and lines clipped against the
// window, then mapped through the viewport onto the device grid. The current point stays in
// unclipped world units, apart from the driver's own pen. Failures go through g_error, which hands
// the error number back as the return value.
const char *const kGraphicsErrorTexts[kGraphicsErrorCount] = {
    "Unknown error number",
    "Bad viewport limits",
    "Viewport does not fit on screen",
    "Bad window limits",
    "Unknown display name",
    "Display not initialized",
    "Display already initialized",
    "S_ketch not initialized",
    "S_ketch already initialized",
    "Illegal marker type",
    "Illegal linestyle",
    "Illegal drawing mode",
    "Marker not available on display",
    "Linestyle not available on display",
    "Mode not available on display",
    "No locator-button device available",
};

namespace {

// Guard for the calls that need an open display. It writes *error only when it returns true, so
// callers may leave theirs uninitialised and must not read it otherwise.
bool displayMissing(Page &page, const char *function, int *error)
{
    if (page.isDisplayOpen) return false;
    *error = g_error(page, function, kGraphicsDisplayNotInitialized);
    return true;
}

struct DevicePoint {
    int x, y;
};

// Truncation toward zero; the bound keeps a degenerate view from overflowing the page's numbers.
int toDevice(double value)
{
    constexpr double kBound = 1 << 28;
    // The negated test also catches NaN, which fails every comparison; NaN becomes 0 and anything
    // at or below the bound becomes -2^28. The SVG driver multiplies coordinates by 4, and 2^28 *
    // 4 = 2^30 still fits a 32-bit int.
    if (!(value > -kBound)) return value != value ? 0 : -int(kBound);
    if (value > kBound) return int(kBound);
    return int(value);
}

// Maps window to viewport to the fraction of the NDC range to device units. With window 0..1,
// viewport 0.25..1.25, ndc.xMax 1.5 and device.xMax 3000, x = 0.5 gives 0.25 + 0.5 = 0.75, then
// 3000 * 0.75 / 1.5 = 1500. It counts on NDC starting at 0, as g_init_view sets it, and on a
// window of nonzero size, as g_set_window enforces.
DevicePoint deviceOf(const Page &page, double x, double y)
{
    const ViewLimits &w = page.window, &v = page.viewport, &n = page.ndc;
    const double dx = page.device.xMax * (v.xMin + (x - w.xMin) / w.width * v.width) / n.xMax;
    const double dy = page.device.yMax * (v.yMin + (y - w.yMin) / w.height * v.height) / n.yMax;
    return {toDevice(dx), toDevice(dy)};
}

// Outcode against the window: 1 left, 2 right, 4 below, 8 above; a point on an edge is inside.
int outcode(const Page &page, double x, double y)
{
    // The bits add up for corner regions: a point both left of and above the window gives 1 + 8 =
    // 9.
    int code = 0;
    if (x < page.window.xMin) code += 1;
    if (x > page.window.xMax) code += 2;
    if (y < page.window.yMin) code += 4;
    if (y > page.window.yMax) code += 8;
    return code;
}

// A point whose coordinates are not finite is never drawn: it has no place on the grid.
bool isVisible(const Page &page, double x, double y)
{
    return std::isfinite(x) && std::isfinite(y) && outcode(page, x, y) == 0;
}

// Cohen-Sutherland on copies of the ends. An end that had to be moved comes back first.
bool clipToWindow(const Page &page, double *x0, double *y0, double *x1, double *y1)
{
    // NaN fails every comparison in outcode and would pass for a point inside the window, so such
    // ends are refused before any code is computed.
    if (!std::isfinite(*x0) || !std::isfinite(*y0) || !std::isfinite(*x1) || !std::isfinite(*y1)) return false;
    const ViewLimits &w = page.window;
    int c0 = outcode(page, *x0, *y0), c1 = outcode(page, *x1, *y1);
    // Each pass settles one edge of one end, so a finite segment needs at most eight.
    for (int pass = 0; pass < 16; ++pass) {
        if (c0 == 0 && c1 == 0) return true;
        // A shared bit means both ends lie beyond the same edge, so no part of the segment can
        // cross the window.
        if ((c0 & c1) != 0) return false;
        // The steps below move only the first end, so an outside end is swapped into that place.
        // With window 0..1, a line from (0.5, 0.5) to (2, 0.5) comes back as (1, 0.5) to (0.5,
        // 0.5).
        if (c0 == 0) {
            std::swap(*x0, *x1);
            std::swap(*y0, *y1);
            std::swap(c0, c1);
        }
        // The divisor cannot be zero: this end has the bit and the other end does not, so their
        // coordinates differ. With window 0..1, a line from (-1, 0) to (1, 1) gets y0 = 0 + 1 * 1
        // / 2 = 0.5 and now starts at (0, 0.5). The edge value is assigned rather than computed,
        // so rounding cannot leave the end outside that edge.
        if (c0 & 1) {
            *y0 = *y0 + (*y1 - *y0) * (w.xMin - *x0) / (*x1 - *x0);
            *x0 = w.xMin;
        } else if (c0 & 2) {
            *y0 = *y0 + (*y1 - *y0) * (w.xMax - *x0) / (*x1 - *x0);
            *x0 = w.xMax;
        } else if (c0 & 4) {
            *x0 = *x0 + (*x1 - *x0) * (w.yMin - *y0) / (*y1 - *y0);
            *y0 = w.yMin;
        } else {
            *x0 = *x0 + (*x1 - *x0) * (w.yMax - *y0) / (*y1 - *y0);
            *y0 = w.yMax;
        }
        // An end moved onto one edge may still lie beyond another, so its code is taken afresh for
        // the next pass.
        c0 = outcode(page, *x0, *y0);
    }
    return false;
}

// Records the position even when it is outside the window, so that a later draw is clipped from
// the true starting point. The driver hears only of visible positions.
int moveTo(Page &page, const char *function, double x, double y)
{
    int error;
    if (displayMissing(page, function, &error)) return error;
    page.currentX = x;
    page.currentY = y;
    if (isVisible(page, x, y)) {
        const DevicePoint p = deviceOf(page, x, y);
        page.driver->move(page.stream, p.x, p.y);
    }
    return 0;
}

int drawTo(Page &page, const char *function, double x, double y)
{
    int error;
    if (displayMissing(page, function, &error)) return error;
    double x0 = page.currentX, y0 = page.currentY, x1 = x, y1 = y;
    // The current point becomes the requested end, not the clipped one; otherwise a path that
    // leaves the window would come back in at the wrong place. The old point has to be copied out
    // first.
    page.currentX = x;
    page.currentY = y;
    if (clipToWindow(page, &x0, &y0, &x1, &y1)) {
        const DevicePoint p0 = deviceOf(page, x0, y0), p1 = deviceOf(page, x1, y1);
        page.driver->line(page.stream, p0.x, p0.y, p1.x, p1.y);
    }
    return 0;
}

// Shared body of the three inquiry calls. On error the four outputs are left untouched. The limits
// are stored in single precision, so a limit set as 0.1 reads back as about 0.1000000015.
int inquire(Page &page, const char *function, const ViewLimits &limits, double *xMin, double *xMax, double *yMin,
            double *yMax)
{
    int error;
    if (displayMissing(page, function, &error)) return error;
    *xMin = limits.xMin;
    *xMax = limits.xMax;
    *yMin = limits.yMin;
    *yMax = limits.yMax;
    return 0;
}

// Builds the width and height from the limits, so the two cannot disagree. Float parameters let
// callers check exactly the values that will be stored.
ViewLimits makeViewLimits(float xMin, float xMax, float yMin, float yMax)
{
    return {xMin, xMax, xMax - xMin, yMin, yMax, yMax - yMin};
}

// Text measures in world units: device units over the grid, scaled by window over viewport.
double worldWidth(const Page &page, int deviceWidth)
{
    return double(deviceWidth) / (page.device.xMax - page.device.xMin) * page.window.width /
           page.viewport.width;
}

double worldHeight(const Page &page, int deviceHeight)
{
    return double(deviceHeight) / (page.device.yMax - page.device.yMin) * page.window.height /
           page.viewport.height;
}

}  // namespace

// Reports on the display while one is open, otherwise on stderr. A number outside the table uses
// entry 0 and prints the number itself. Reports longer than 511 characters are cut. Returning the
// number lets callers report and return in one statement.
int g_error(Page &page, const char *function, int number)
{
    char report[512];
    if (number >= 0 && number < kGraphicsErrorCount) {
        snprintf(report, sizeof report, "ERROR in function %s\n\t%s\n", function, kGraphicsErrorTexts[number]);
    } else {
        snprintf(report, sizeof report, "ERROR %s %d from function %s\n", kGraphicsErrorTexts[0], number, function);
    }
    if (page.isDisplayOpen) {
        page.driver->show_error(page.stream, report);
    } else {
        fputs(report, stderr);
    }
    return number;
}

// Output starts as stdout; calling this again sets it back to stdout.
int g_startup(Page &page)
{
    page.isInitialised = true;
    page.stream.output = stdout;
    return 0;
}

// Each refusal comes before the page is changed, so a failed call leaves it as it was.
int g_initialize_display(Page &page, const char *name)
{
    constexpr const char *kFunction = "g_initialize_display";
    if (!page.isInitialised) return g_error(page, kFunction, kGraphicsNotInitialized);
    if (page.isDisplayOpen) return g_error(page, kFunction, kGraphicsDisplayAlreadyInitialized);
    const DisplayDriver *driver = findDisplayDriver(name);
    if (driver == nullptr) return g_error(page, kFunction, kGraphicsUnknownDisplay);
    page.driver = driver;
    page.displayName = name;
    // Must be set before g_init_view and g_set_textsize, which both refuse a closed display.
    page.isDisplayOpen = true;
    // g_init_view takes the page proportions from this data, so it has to be filled in first.
    driver->device_info(&page.device);
    driver->open_page(page.stream);
    g_init_view(page);
    // Comes after open_page because a driver may choose a size of its own there; the SVG driver
    // does, and would overwrite this one.
    g_set_textsize(page, 100);
    return 0;
}

// A name other than the stored one is refused and the display stays open. The driver pointer is
// kept after closing, so g_text_extent can still measure.
int g_terminate_display(Page &page, const char *name)
{
    constexpr const char *kFunction = "g_terminate_display";
    int error;
    if (displayMissing(page, kFunction, &error)) return error;
    if (page.displayName != name) return g_error(page, kFunction, kGraphicsUnknownDisplay);
    page.isDisplayOpen = false;
    page.driver->close_page(page.stream);
    return 0;
}

int g_make_picture_current(Page &page)
{
    int error;
    if (displayMissing(page, "g_make_picture_current", &error)) return error;
    page.driver->flush(page.stream);
    return 0;
}

int g_new_frame(Page &page)
{
    int error;
    if (displayMissing(page, "g_new_frame", &error)) return error;
    page.driver->clear(page.stream);
    return 0;
}

// The largest square centred in the NDC rectangle, showing the unit square.
int g_init_view(Page &page)
{
    int error;
    if (displayMissing(page, "g_init_view", &error)) return error;
    const float w = page.device.physicalWidth, h = page.device.physicalHeight;
    // The shorter side spans 0..1 and the longer side 0..r. A 400 by 300 page gives r = 1.333 and
    // margin 0.167, so the viewport runs from 0.167 to 1.167 across.
    if (w >= h) {
        const float r = w / h;
        const float margin = (r - 1.0f) * 0.5f;
        page.ndc = makeViewLimits(0.0f, r, 0.0f, 1.0f);
        page.viewport = makeViewLimits(margin, r - margin, 0.0f, 1.0f);
    } else {
        const float r = h / w;
        const float margin = (r - 1.0f) * 0.5f;
        page.ndc = makeViewLimits(0.0f, 1.0f, 0.0f, r);
        page.viewport = makeViewLimits(0.0f, 1.0f, margin, r - margin);
    }
    // Subtracting the rounded margins can miss 1 by a little, so both sides are set to exactly 1.
    page.viewport.width = 1.0f;
    page.viewport.height = 1.0f;
    return g_set_window(page, 0.0, 1.0, 0.0, 1.0);
}

int g_set_viewport(Page &page, double xMin, double xMax, double yMin, double yMax)
{
    constexpr const char *kFunction = "g_set_viewport";
    int error;
    if (displayMissing(page, kFunction, &error)) return error;
    // Compared as stored: limits that meet in single precision would leave a viewport of no size.
    const ViewLimits limits = makeViewLimits(float(xMin), float(xMax), float(yMin), float(yMax));
    // Written as negated comparisons so that NaN limits are refused too. 0.5 and 0.500000001 both
    // store as 0.5 and are refused.
    if (!(limits.xMin < limits.xMax) || !(limits.yMin < limits.yMax)) {
        return g_error(page, kFunction, kGraphicsBadViewport);
    }
    if (xMax > page.ndc.xMax || yMax > page.ndc.yMax || xMin < page.ndc.xMin || yMin < page.ndc.yMin) {
        return g_error(page, kFunction, kGraphicsViewportOffScreen);
    }
    page.viewport = limits;
    return 0;
}

int g_set_window(Page &page, double xMin, double xMax, double yMin, double yMax)
{
    int error;
    if (displayMissing(page, "g_init_window", &error)) return error;
    // Compared as stored, so the mapping never divides by a window of no size.
    const ViewLimits limits = makeViewLimits(float(xMin), float(xMax), float(yMin), float(yMax));
    if (limits.xMin == limits.xMax || limits.yMin == limits.yMax) {
        return g_error(page, "g_set_window", kGraphicsBadWindow);
    }
    // Reached only after the check, so a refused call keeps the previous window.
    page.window = limits;
    return 0;
}

int g_inquire_ndc(Page &page, double *xMin, double *xMax, double *yMin, double *yMax)
{
    return inquire(page, "g_inquire_ndc", page.ndc, xMin, xMax, yMin, yMax);
}

int g_inquire_viewport(Page &page, double *xMin, double *xMax, double *yMin, double *yMax)
{
    return inquire(page, "g_inquire_viewport", page.viewport, xMin, xMax, yMin, yMax);
}

int g_inquire_window(Page &page, double *xMin, double *xMax, double *yMin, double *yMax)
{
    return inquire(page, "g_inquire_window", page.window, xMin, xMax, yMin, yMax);
}

int g_move_abs(Page &page, double x, double y) { return moveTo(page, "g_move_abs", x, y); }

// Adds to the unclipped current point, so steps taken outside the window still count.
int g_move_rel(Page &page, double dx, double dy)
{
    return moveTo(page, "g_move_rel", page.currentX + dx, page.currentY + dy);
}

int g_draw_abs(Page &page, double x, double y) { return drawTo(page, "g_draw_abs", x, y); }

int g_draw_rel(Page &page, double dx, double dy)
{
    return drawTo(page, "g_draw_rel", page.currentX + dx, page.currentY + dy);
}

int g_marker_abs(Page &page, double x, double y)
{
    constexpr const char *kFunction = "g_marker_abs";
    int error;
    if (displayMissing(page, kFunction, &error)) return error;
    page.currentX = x;
    page.currentY = y;
    // Only the centre is tested: a marker near an edge may reach past the window, and one centred
    // outside is skipped without an error, though the current point has moved.
    if (!isVisible(page, x, y)) return 0;
    const DevicePoint p = deviceOf(page, x, y);
    if (page.driver->marker(page.stream, p.x, p.y, page.markerType) != 0) {
        return g_error(page, kFunction, kGraphicsIllegalMarker);
    }
    return 0;
}

int g_set_linestyle(Page &page, int style)
{
    constexpr const char *kFunction = "g_set_linestyle";
    int error;
    if (displayMissing(page, kFunction, &error)) return error;
    // A style outside 0..4 is illegal everywhere; one inside the range that the driver turns down
    // is reported as not available.
    if (style < 0 || style > 4) return g_error(page, kFunction, kGraphicsIllegalLinestyle);
    if (page.driver->set_linestyle(page.stream, style) != 0) {
        return g_error(page, kFunction, kGraphicsLinestyleNotAvailable);
    }
    return 0;
}

int g_set_line_thickness(Page &page, int width)
{
    constexpr const char *kFunction = "g_set_line_thickness";
    int error;
    if (displayMissing(page, kFunction, &error)) return error;
    // Negative widths share the linestyle error, as the table has no text for thickness. Zero is
    // passed on to the driver.
    if (width < 0) return g_error(page, kFunction, kGraphicsIllegalLinestyle);
    if (page.driver->set_linewidth(page.stream, width) != 0) {
        return g_error(page, kFunction, kGraphicsLinestyleNotAvailable);
    }
    return 0;
}

int g_set_marker(Page &page, int type)
{
    constexpr const char *kFunction = "g_set_marker";
    int error;
    if (displayMissing(page, kFunction, &error)) return error;
    if (type < 0 || type > 2) return g_error(page, kFunction, kGraphicsIllegalMarker);
    // Only stored here; the driver first sees the type in g_marker_abs, which reports it if the
    // driver refuses.
    page.markerType = type;
    return 0;
}

int g_set_textsize(Page &page, int size)
{
    int error;
    if (displayMissing(page, "g_set_textsize", &error)) return error;
    page.driver->set_charsize(page.stream, size);
    return 0;
}

// The driver gets no position and writes at its own pen, so the caller moves there first. Only the
// x of the current point advances, by the measured width in world units.
int g_text(Page &page, const char *text)
{
    int error;
    if (displayMissing(page, "g_text", &error)) return error;
    int width = 0, height = 0;
    page.driver->text_size(page.stream, text, &width, &height);
    page.driver->text(page.stream, text);
    page.currentX += worldWidth(page, width);
    return 0;
}

// Needs no open display: it measures with the driver last opened, even after that display has
// closed.
int g_text_extent(Page &page, const char *text, double *width, double *height)
{
    // Before any display has opened there is no character size to measure with.
    if (page.driver == nullptr) {
        *width = 0.0;
        *height = 0.0;
        return 0;
    }
    int deviceWidth = 0, deviceHeight = 0;
    page.driver->text_size(page.stream, text, &deviceWidth, &deviceHeight);
    *width = worldWidth(page, deviceWidth);
    *height = worldHeight(page, deviceHeight);
    return 0;
}

int g_text_input(Page &page, std::string *line)
{
    int error;
    if (displayMissing(page, "g_text_input", &error)) return error;
    line->clear();
    // A display without text input gives an empty line and still returns 0.
    if (page.driver->read_text != nullptr) page.driver->read_text(line);
    return 0;
}

}  // namespace veska
