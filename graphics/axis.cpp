// SPDX-License-Identifier: GPL-3.0-or-later
// Plot axes: line, ticks, numbers at the ticks and a title, built on the public drawing operations.
#include "graphics/graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace veska {

namespace {

// Characters before the decimal point of the largest number: values up to 1 count none.
int integerDigits(double first, double last)
{
    double largest = std::max(std::fabs(first), std::fabs(last));
    int digits = 0;
    // The bound stops an infinite value from counting forever; no finite double has more digits.
    while (largest > 1.0 && digits < 400) {
        largest *= 0.1;
        ++digits;
    }
    return digits;
}

void drawVerticalLabel(Page &page, double x, double y, double length, const char *label, int labelSize, int width,
                       double numberWidth, double labelHeight)
{
    const size_t count = strlen(label);
    g_move_abs(page, x - (width + 4) * numberWidth, y + 0.5 * length + 0.7 * double(count - 1) * labelHeight);
    g_set_textsize(page, 40 * labelSize);
    double charWidth, charHeight;
    g_text_extent(page, " ", &charWidth, &charHeight);
    for (size_t i = 0; i < count; ++i) {
        const char one[2] = {label[i], '\0'};
        g_text(page, one);
        g_move_rel(page, -charWidth, -1.4 * charHeight);
        g_make_picture_current(page);
    }
    g_set_textsize(page, 40);
}

}  // namespace

// A tick at 1.25 s under one decimal would read "1.2", a value it does not have: the labels get the
// digits that write the first value and the step to within a fiftieth of a step.
int axisDecimals(double first, double step, int decimals)
{
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(first) || decimals < 0) return decimals;
    int needed = decimals;
    for (; needed < 10; ++needed) {
        const double scale = std::pow(10.0, needed);
        const double tolerance = 0.02 * step * scale;
        if (std::fabs(step * scale - std::round(step * scale)) <= tolerance &&
            std::fabs(first * scale - std::round(first * scale)) <= tolerance) {
            break;
        }
    }
    return needed;
}

bool g_axis(Page &page, double x, double y, double length, const char *label, int labelSize, int numberSize,
            int theta, double first, double step, int ticks, int askedDecimals)
{
    const int decimals = axisDecimals(first, step, askedDecimals);
    double vxMin, vxMax, vyMin, vyMax, wxMin, wxMax, wyMin, wyMax;
    g_inquire_viewport(page, &vxMin, &vxMax, &vyMin, &vyMax);
    g_inquire_window(page, &wxMin, &wxMax, &wyMin, &wyMax);
    // Divided by the viewport's upper limit, not its size.
    const double tickX = (wxMax - wxMin) * 0.01 / vxMax;
    const double tickY = (wyMax - wyMin) * 0.01 / vyMax;

    double labelWidth, labelHeight, numberWidth, numberHeight;
    g_set_textsize(page, 40 * labelSize);
    g_text_extent(page, " ", &labelWidth, &labelHeight);
    g_set_textsize(page, 40 * numberSize);
    g_text_extent(page, " ", &numberWidth, &numberHeight);
    g_make_picture_current(page);

    const double n = double(ticks) - 1.0;  // as a double: no overflow for any tick count
    const size_t labelLength = strlen(label);
    g_move_abs(page, x, y);
    const double span = step * n;
    const double last = first + span;
    int width = integerDigits(first, last) + decimals;
    if (decimals > 0) ++width;
    if (first < 0 || last < 0) ++width;

    if (theta == 0) {
        g_draw_rel(page, length, 0.0);
        if (labelLength > 0) {
            g_set_textsize(page, 40 * labelSize);
            g_move_rel(page, -(length + double(labelLength) * labelWidth) / 2, -1.5 * numberHeight - labelHeight);
            g_text(page, label);
            g_set_textsize(page, 40);
        }
    } else if (theta == 90) {
        g_draw_rel(page, 0.0, length);
        if (labelLength > 0) drawVerticalLabel(page, x, y, length, label, labelSize, width, numberWidth, labelHeight);
    } else {
        g_text(page, "Error in s_ketch axis routine g_axis: theta unspecified");
        page.failure = PageFailure::AxisAngle;
        return false;
    }
    g_make_picture_current(page);

    const double spacing = length / n;
    // No axis has more numbers than ticks; the count also ends the loops when the step is lost in
    // rounding against a much larger first value.
    if (theta == 0) {
        g_move_abs(page, x, y - tickY);
        for (int i = 0; i < ticks; ++i) {
            g_draw_rel(page, 0.0, 2 * tickY);
            g_move_rel(page, spacing, -2 * tickY);
        }
        g_make_picture_current(page);
        if (step <= 0) return true;
        // Below the ticks' lower ends, so that no tick runs through a number.
        const double startX = x - 0.5 * width * numberWidth, numberY = y - tickY - 0.7 * numberHeight;
        g_move_abs(page, startX, numberY);
        const double limit = first + 1.00000001 * span;
        double value = first;
        for (int i = 1; value < limit && i <= ticks; ++i) {
            if (!nmbrs3(page, decimals, value, numberSize, width, 0.5 * numberWidth)) return false;
            g_move_abs(page, startX + i * spacing, numberY);
            value += step;
        }
    } else {
        g_move_abs(page, x - tickX, y);
        for (int i = 0; i < ticks; ++i) {
            g_draw_rel(page, 2 * tickX, 0.0);
            g_move_rel(page, -2 * tickX, spacing);
        }
        g_make_picture_current(page);
        if (step <= 0) return true;
        const double numberX = x - (width + 1) * numberWidth;
        double numberY = y + 0.3 * numberHeight;
        double value = first;
        for (int i = 0; value <= last && i < ticks; ++i) {
            g_move_abs(page, numberX, numberY);
            if (!nmbrs3(page, decimals, value, numberSize, width, numberWidth)) return false;
            numberY += spacing;
            value += step;
        }
    }
    g_make_picture_current(page);
    return true;
}

bool nmbrs3(Page &page, int decimals, double value, int size, int width, double advance)
{
    if (decimals < 0 || decimals > 10) {
        page.failure = PageFailure::AxisDecimals;
        return false;
    }
    // Room for the largest double with ten decimals.
    char text[400];
    const int length = snprintf(text, sizeof text, "%.*f", decimals, value);
    std::replace(text, text + length, '0', 'O');
    g_move_rel(page, (width - length) * advance, 0.0);
    g_set_textsize(page, 40 * size);
    g_text(page, text);
    g_set_textsize(page, 40);
    return true;
}

}  // namespace veska
