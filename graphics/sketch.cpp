// SPDX-License-Identifier: GPL-3.0-or-later
// The s_ketch core: library state, error reports, views, world-to-device mapping, clipping and text.
#include "graphics/display_driver.h"
#include "graphics/graphics.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace veska {

// Maps world coordinates onto the device grid and passes the results to a driver table, with
// everything held in one state record. The order of calls is g_startup, then g_initialize_display,
// which picks the driver, opens the page and sets the default view, then drawing, then
// g_terminate_display. Moves, lines and markers record the current point, test or clip against the
// window and hand integer grid points to the driver. Failures go through g_error, which returns
// its number so that the caller can pass it on.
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

// Limits are held in single precision: what the inquire operations return is what was stored.
struct Limits {
    // The width and height repeat max minus min for deviceOf and the text measures, so change them
    // together with the limits, as makeLimits does.
    float xMin = 0.0f, xMax = 0.0f, width = 0.0f;
    float yMin = 0.0f, yMax = 0.0f, height = 0.0f;
};

struct SketchState {
    bool isInitialised = false;
    bool isDisplayOpen = false;
    std::string displayName;
    // Stays set after g_terminate_display, so g_text_extent can still measure; isDisplayOpen, not
    // this pointer, tells whether drawing is allowed.
    const DisplayDriver *driver = nullptr;
    DeviceRecord device;
    Limits ndc;
    Limits viewport;
    Limits window;
    double currentX = 0.0;
    double currentY = 0.0;
    int markerType = 1;
};

SketchState state;

// Reports the error itself and fills the error argument only when it returns true, so callers must
// not read it otherwise.
bool displayMissing(const char *function, int *error)
{
    if (state.isDisplayOpen) return false;
    *error = g_error(function, kGraphicsDisplayNotInitialized);
    return true;
}

struct DevicePoint {
    int x, y;
};

// Truncation toward zero; the bound keeps a degenerate view from overflowing the page's numbers.
int toDevice(double value)
{
    // Leaves room for writePair, which multiplies by four: 4 * 268435456 is 1073741824, which
    // still fits a 32-bit int with a marker's arms added.
    constexpr double kBound = 1 << 28;
    // The negated test also catches NaN, which becomes 0.
    if (!(value > -kBound)) return value != value ? 0 : -int(kBound);
    if (value > kBound) return int(kBound);
    return int(value);
}

// Goes from window to viewport to NDC to grid. Dividing by the NDC maximum alone relies on NDC
// starting at 0, as g_init_view sets it. With the default view and unit window, (0.5, 0.5) gives x
// 1024 * (0.1667 + 0.5) / 1.3333 = 512 and y 768 * 0.5 = 384.
DevicePoint deviceOf(double x, double y)
{
    const Limits &w = state.window, &v = state.viewport, &n = state.ndc;
    const double dx = state.device.xMax * (v.xMin + (x - w.xMin) / w.width * v.width) / n.xMax;
    const double dy = state.device.yMax * (v.yMin + (y - w.yMin) / w.height * v.height) / n.yMax;
    return {toDevice(dx), toDevice(dy)};
}

// Outcode against the window: 1 left, 2 right, 4 below, 8 above; a point on an edge is inside.
int outcode(double x, double y)
{
    int code = 0;
    if (x < state.window.xMin) code += 1;
    if (x > state.window.xMax) code += 2;
    if (y < state.window.yMin) code += 4;
    if (y > state.window.yMax) code += 8;
    return code;
}

// A point whose coordinates are not finite is never drawn: it has no place on the grid.
bool isVisible(double x, double y) { return std::isfinite(x) && std::isfinite(y) && outcode(x, y) == 0; }

// Cohen-Sutherland on copies of the ends. An end that had to be moved comes back first.
bool clipToWindow(double *x0, double *y0, double *x1, double *y1)
{
    // Tested first because outcode would call NaN inside: its comparisons with NaN are all false.
    if (!std::isfinite(*x0) || !std::isfinite(*y0) || !std::isfinite(*x1) || !std::isfinite(*y1)) return false;
    const Limits &w = state.window;
    int c0 = outcode(*x0, *y0), c1 = outcode(*x1, *y1);
    // Each pass settles one edge of one end, so a finite segment needs at most eight.
    for (int pass = 0; pass < 16; ++pass) {
        if (c0 == 0 && c1 == 0) return true;
        // A shared bit puts both ends beyond the same edge, so the segment cannot cross the
        // window.
        if ((c0 & c1) != 0) return false;
        if (c0 == 0) {
            std::swap(*x0, *x1);
            std::swap(*y0, *y1);
            std::swap(c0, c1);
        }
        // The divisor cannot be 0: the other end lacks this bit, or the shared-bit test would have
        // returned. In the unit window, (-1, 0) to (1, 1) gets y0 = 0 + 1 * 1 / 2 = 0.5, so the
        // first end becomes (0, 0.5).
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
        // Recomputed because an end moved to one edge may still lie beyond another.
        c0 = outcode(*x0, *y0);
    }
    return false;
}

int moveTo(const char *function, double x, double y)
{
    int error;
    if (displayMissing(function, &error)) return error;
    // Stored before the visibility test, so a later draw can start outside the window and still
    // show the part that is inside.
    state.currentX = x;
    state.currentY = y;
    if (isVisible(x, y)) {
        const DevicePoint p = deviceOf(x, y);
        state.driver->move(p.x, p.y);
    }
    return 0;
}

int drawTo(const char *function, double x, double y)
{
    int error;
    if (displayMissing(function, &error)) return error;
    // Copies, because clipping changes and may swap them, while the current point keeps the end
    // the caller asked for. Drawing from (0, 0) to (2, 0) in the unit window stops the line at x 1
    // but leaves the current point at (2, 0).
    double x0 = state.currentX, y0 = state.currentY, x1 = x, y1 = y;
    state.currentX = x;
    state.currentY = y;
    if (clipToWindow(&x0, &y0, &x1, &y1)) {
        const DevicePoint p0 = deviceOf(x0, y0), p1 = deviceOf(x1, y1);
        state.driver->line(p0.x, p0.y, p1.x, p1.y);
    }
    return 0;
}

int inquire(const char *function, const Limits &limits, double *xMin, double *xMax, double *yMin, double *yMax)
{
    int error;
    if (displayMissing(function, &error)) return error;
    *xMin = limits.xMin;
    *xMax = limits.xMax;
    *yMin = limits.yMin;
    *yMax = limits.yMax;
    return 0;
}

Limits makeLimits(float xMin, float xMax, float yMin, float yMax)
{
    return {xMin, xMax, xMax - xMin, yMin, yMax, yMax - yMin};
}

// Text measures in world units: device units over the grid, scaled by window over viewport.
double worldWidth(int deviceWidth)
{
    return double(deviceWidth) / (state.device.xMax - state.device.xMin) * state.window.width /
           state.viewport.width;
}

double worldHeight(int deviceHeight)
{
    return double(deviceHeight) / (state.device.yMax - state.device.yMin) * state.window.height /
           state.viewport.height;
}

}  // namespace

int g_error(const char *function, int number)
{
    char report[512];
    if (number >= 0 && number < kGraphicsErrorCount) {
        snprintf(report, sizeof report, "ERROR in function %s\n\t%s\n", function, kGraphicsErrorTexts[number]);
    } else {
        snprintf(report, sizeof report, "ERROR %s %d from function %s\n", kGraphicsErrorTexts[0], number, function);
    }
    if (state.isDisplayOpen) {
        state.driver->show_error(report);
    } else {
        fputs(report, stderr);
    }
    return number;
}

int g_startup()
{
    state.isInitialised = true;
    // Points output at stdout on each call, so a page stream has to be set after this and before
    // g_initialize_display, which writes the page header.
    setGraphicsOutput(stdout);
    return 0;
}

int g_initialize_display(const char *name)
{
    constexpr const char *kFunction = "g_initialize_display";
    if (!state.isInitialised) return g_error(kFunction, kGraphicsNotInitialized);
    if (state.isDisplayOpen) return g_error(kFunction, kGraphicsDisplayAlreadyInitialized);
    const DisplayDriver *driver = findDisplayDriver(name);
    if (driver == nullptr) return g_error(kFunction, kGraphicsUnknownDisplay);
    state.driver = driver;
    state.displayName = name;
    // Set before the calls below because g_init_view and g_set_textsize refuse to work without an
    // open display. The device record must be filled before g_init_view reads its sizes, and the
    // text size comes after open_page, which sets its own.
    state.isDisplayOpen = true;
    driver->device_info(&state.device);
    driver->open_page();
    g_init_view();
    g_set_textsize(100);
    return 0;
}

int g_terminate_display(const char *name)
{
    constexpr const char *kFunction = "g_terminate_display";
    int error;
    if (displayMissing(kFunction, &error)) return error;
    if (state.displayName != name) return g_error(kFunction, kGraphicsUnknownDisplay);
    state.isDisplayOpen = false;
    state.driver->close_page();
    return 0;
}

int g_make_picture_current()
{
    int error;
    if (displayMissing("g_make_picture_current", &error)) return error;
    state.driver->flush();
    return 0;
}

int g_new_frame()
{
    int error;
    if (displayMissing("g_new_frame", &error)) return error;
    state.driver->clear();
    return 0;
}

// The largest square centred in the NDC rectangle, showing the unit square.
int g_init_view()
{
    int error;
    if (displayMissing("g_init_view", &error)) return error;
    const float w = state.device.physicalWidth, h = state.device.physicalHeight;
    if (w >= h) {
        // For 1024 by 768, r is 1.3333 and margin 0.1667, so the viewport runs from 0.1667 to
        // 1.1667 across and from 0 to 1 up.
        const float r = w / h;
        const float margin = (r - 1.0f) * 0.5f;
        state.ndc = makeLimits(0.0f, r, 0.0f, 1.0f);
        state.viewport = makeLimits(margin, r - margin, 0.0f, 1.0f);
    } else {
        const float r = h / w;
        const float margin = (r - 1.0f) * 0.5f;
        state.ndc = makeLimits(0.0f, 1.0f, 0.0f, r);
        state.viewport = makeLimits(0.0f, 1.0f, margin, r - margin);
    }
    // Set outright because subtracting rounded limits can miss 1 slightly.
    state.viewport.width = 1.0f;
    state.viewport.height = 1.0f;
    return g_set_window(0.0, 1.0, 0.0, 1.0);
}

int g_set_viewport(double xMin, double xMax, double yMin, double yMax)
{
    constexpr const char *kFunction = "g_set_viewport";
    int error;
    if (displayMissing(kFunction, &error)) return error;
    // Compared as stored: limits that meet in single precision would leave a viewport of no size.
    const Limits limits = makeLimits(float(xMin), float(xMax), float(yMin), float(yMax));
    // Written as negated less-than so that NaN is refused along with equal or reversed limits.
    if (!(limits.xMin < limits.xMax) || !(limits.yMin < limits.yMax)) return g_error(kFunction, kGraphicsBadViewport);
    if (xMax > state.ndc.xMax || yMax > state.ndc.yMax || xMin < state.ndc.xMin || yMin < state.ndc.yMin) {
        return g_error(kFunction, kGraphicsViewportOffScreen);
    }
    state.viewport = limits;
    return 0;
}

int g_set_window(double xMin, double xMax, double yMin, double yMax)
{
    int error;
    if (displayMissing("g_init_window", &error)) return error;
    // Compared as stored, so the mapping never divides by a window of no size.
    const Limits limits = makeLimits(float(xMin), float(xMax), float(yMin), float(yMax));
    // Near 100000000 floats are 8 apart, so limits of 100000000 and 100000001 are equal once
    // stored and are refused.
    if (limits.xMin == limits.xMax || limits.yMin == limits.yMax) return g_error("g_set_window", kGraphicsBadWindow);
    state.window = limits;
    return 0;
}

int g_inquire_ndc(double *xMin, double *xMax, double *yMin, double *yMax)
{
    return inquire("g_inquire_ndc", state.ndc, xMin, xMax, yMin, yMax);
}

int g_inquire_viewport(double *xMin, double *xMax, double *yMin, double *yMax)
{
    return inquire("g_inquire_viewport", state.viewport, xMin, xMax, yMin, yMax);
}

int g_inquire_window(double *xMin, double *xMax, double *yMin, double *yMax)
{
    return inquire("g_inquire_window", state.window, xMin, xMax, yMin, yMax);
}

int g_move_abs(double x, double y) { return moveTo("g_move_abs", x, y); }

// Works from the stored point, even one outside the window. Once that point is NaN or infinite,
// relative moves and draws show nothing until an absolute call sets a finite one.
int g_move_rel(double dx, double dy) { return moveTo("g_move_rel", state.currentX + dx, state.currentY + dy); }

int g_draw_abs(double x, double y) { return drawTo("g_draw_abs", x, y); }

int g_draw_rel(double dx, double dy) { return drawTo("g_draw_rel", state.currentX + dx, state.currentY + dy); }

int g_marker_abs(double x, double y)
{
    constexpr const char *kFunction = "g_marker_abs";
    int error;
    if (displayMissing(kFunction, &error)) return error;
    state.currentX = x;
    state.currentY = y;
    if (!isVisible(x, y)) return 0;
    const DevicePoint p = deviceOf(x, y);
    if (state.driver->marker(p.x, p.y, state.markerType) != 0) return g_error(kFunction, kGraphicsIllegalMarker);
    return 0;
}

int g_set_linestyle(int style)
{
    constexpr const char *kFunction = "g_set_linestyle";
    int error;
    if (displayMissing(kFunction, &error)) return error;
    if (style < 0 || style > 4) return g_error(kFunction, kGraphicsIllegalLinestyle);
    if (state.driver->set_linestyle(style) != 0) return g_error(kFunction, kGraphicsLinestyleNotAvailable);
    return 0;
}

int g_set_line_thickness(int width)
{
    constexpr const char *kFunction = "g_set_line_thickness";
    int error;
    if (displayMissing(kFunction, &error)) return error;
    // Zero is allowed: in PostScript it means the thinnest line the device can draw.
    if (width < 0) return g_error(kFunction, kGraphicsIllegalLinestyle);
    if (state.driver->set_linewidth(width) != 0) return g_error(kFunction, kGraphicsLinestyleNotAvailable);
    return 0;
}

int g_set_marker(int type)
{
    constexpr const char *kFunction = "g_set_marker";
    int error;
    if (displayMissing(kFunction, &error)) return error;
    if (type < 0 || type > 2) return g_error(kFunction, kGraphicsIllegalMarker);
    // Kept for later g_marker_abs calls; nothing is sent to the page, and the choice outlasts the
    // display.
    state.markerType = type;
    return 0;
}

int g_set_textsize(int size)
{
    int error;
    if (displayMissing("g_set_textsize", &error)) return error;
    // Not range-checked here: the driver sorts the number into one of its four sizes, so 100 and
    // 121 look the same.
    state.driver->set_charsize(size);
    return 0;
}

int g_text(const char *text)
{
    int error;
    if (displayMissing("g_text", &error)) return error;
    int width = 0, height = 0;
    state.driver->text_size(text, &width, &height);
    state.driver->text(text);
    // Just the stored x moves on, and no move is sent, since show has already advanced the page's
    // own point. The text is neither clipped nor tested against the window.
    state.currentX += worldWidth(width);
    return 0;
}

int g_text_extent(const char *text, double *width, double *height)
{
    // Before any display has opened there is no character size to measure with.
    if (state.driver == nullptr) {
        *width = 0.0;
        *height = 0.0;
        return 0;
    }
    // Uses the last display's character size and view, even after that display has closed.
    int deviceWidth = 0, deviceHeight = 0;
    state.driver->text_size(text, &deviceWidth, &deviceHeight);
    *width = worldWidth(deviceWidth);
    *height = worldHeight(deviceHeight);
    return 0;
}

int g_text_input(std::string *line)
{
    int error;
    if (displayMissing("g_text_input", &error)) return error;
    // Cleared first so that a display without a reader yields an empty line rather than the
    // caller's old text.
    line->clear();
    if (state.driver->read_text != nullptr) state.driver->read_text(line);
    return 0;
}

}  // namespace veska
