// SPDX-License-Identifier: GPL-3.0-or-later
// The display driver table the s_ketch core draws through, and the stream the driver writes to.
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

// Device-level operations, all coordinates on the device grid. Operations that return int return
// non-zero to refuse a value.
struct DisplayDriver {
    void (*clear)();
    void (*line)(int x0, int y0, int x1, int y1);
    void (*open_page)();
    int (*device_info)(DeviceRecord *record);
    void (*flush)();
    int (*set_linestyle)(int style);
    int (*set_linewidth)(int width);
    int (*marker)(int x, int y, int type);
    void (*move)(int x, int y);
    void (*close_page)();
    void (*text)(const char *text);
    void (*set_charsize)(int size);
    void (*text_size)(const char *text, int *width, int *height);
    void (*read_text)(std::string *line);  // null where the display cannot read text
    void (*show_error)(const char *report);
};

// The driver for a display name ("selanar" or "tek4014", compared exactly), or null.
const DisplayDriver *findDisplayDriver(const char *name);

// The stream every driver writes to; standard output after g_startup, the page file while a page is open.
void setGraphicsOutput(FILE *stream);
FILE *graphicsOutput();

}  // namespace veska
