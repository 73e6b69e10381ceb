// SPDX-License-Identifier: GPL-3.0-or-later
// The display driver table the s_ketch core draws through, and what a driver writes to and keeps
// between its operations on one page.
#pragma once

#include <cstdio>
#include <string>

namespace veska {

// Device grid and physical size of a display.
struct DeviceRecord {
    int xMax = 0;
    int xMin = 0;
    int yMax = 0;
    int yMin = 0;
    float physicalWidth = 0.0f;
    float physicalHeight = 0.0f;
};

// A character size (nominal characters per line) as the drivers measure and show it: the size
// index, the width and height in device units the library measures text with, and the font size
// in page units (a quarter device point) the page shows it at.
struct CharStyle {
    int index;
    int width;
    int height;
    int fontSize;
};
CharStyle charStyleFor(int size);

// The EPS writer's memory, in device units; the style is the one last written to the page.
struct EpsPen {
    int charWidth = 0;
    int charHeight = 0;
    int lineStyle = 0;
};

// The SVG writer's memory: the current point in page units, and the stroke group strokes share
// while style and width stay.
struct SvgPen {
    int x = 0;
    int y = 0;
    int lineStyle = 0;
    int lineWidth = 1;
    CharStyle charStyle = charStyleFor(81);
    bool isStrokeGroupOpen = false;
};

// Where a driver writes (standard output after g_startup, the page file while a page is open),
// the title of the page being drawn (the analysis file's name) for formats that carry one, and
// each writer's memory.
struct PageStream {
    FILE *output = nullptr;
    std::string title;
    EpsPen eps;
    SvgPen svg;
};

// Device-level operations, all coordinates on the device grid, each on the stream of the page it
// draws. Operations that return int return non-zero to refuse a value.
struct DisplayDriver {
    void (*clear)(PageStream &stream);
    void (*line)(PageStream &stream, int x0, int y0, int x1, int y1);
    void (*open_page)(PageStream &stream);
    int (*device_info)(DeviceRecord *record);
    void (*flush)(PageStream &stream);
    int (*set_linestyle)(PageStream &stream, int style);
    int (*set_linewidth)(PageStream &stream, int width);
    int (*marker)(PageStream &stream, int x, int y, int type);
    void (*move)(PageStream &stream, int x, int y);
    void (*close_page)(PageStream &stream);
    void (*text)(PageStream &stream, const char *text);
    void (*set_charsize)(PageStream &stream, int size);
    void (*text_size)(PageStream &stream, const char *text, int *width, int *height);
    void (*read_text)(std::string *line);  // null where the display cannot read text
    void (*show_error)(PageStream &stream, const char *report);
};

// The drivers, one row each: the display name g_initialize_display takes (compared exactly), and
// the page format that VESKA_PAGE_FORMAT names and page files end in (null: no page cycle opens it).
struct DisplayDriverRow {
    const char *displayName;
    const char *pageFormat;
    const DisplayDriver *driver;
};

// The driver for a display name ("selanar", "tek4014" or "svg"), or null.
const DisplayDriver *findDisplayDriver(const char *name);
// The row whose page format is `format` ("eps" or "svg"), or null.
const DisplayDriverRow *findPageFormat(const char *format);

extern const DisplayDriver kSelanarDriver;
extern const DisplayDriver kTek4014Driver;
extern const DisplayDriver kSvgDriver;

// What both page formats share: the device record (a 1024 x 768 grid), one line of standard input
// for read_text, and the octagon marker's corners around its centre, in device units, closed.
int pageDeviceInfo(DeviceRecord *record);
void readTextLine(std::string *line);
constexpr int kOctagonCornerCount = 9;
constexpr int kOctagonCorners[kOctagonCornerCount][2] = {{1, -3}, {3, -1}, {3, 1},   {1, 3}, {-1, 3},
                                                         {-3, 1}, {-3, -1}, {-1, -3}, {1, -3}};

}  // namespace veska
