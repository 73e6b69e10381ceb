// SPDX-License-Identifier: GPL-3.0-or-later
// The table of display drivers, and what the page formats share: device grid, character sizes,
// the text line read from standard input.
#include "graphics/display_driver.h"

#include <cstring>

namespace veska {

namespace {

// A third page format is one more row here and a driver of its own.
const DisplayDriverRow kDriverRows[] = {
    {"selanar", "eps", &kSelanarDriver},
    {"tek4014", nullptr, &kTek4014Driver},
    {"svg", "svg", &kSvgDriver},
};

}  // namespace

const DisplayDriver *findDisplayDriver(const char *name)
{
    for (const DisplayDriverRow &row : kDriverRows) {
        if (strcmp(row.displayName, name) == 0) return row.driver;
    }
    return nullptr;
}

const DisplayDriverRow *findPageFormat(const char *format)
{
    for (const DisplayDriverRow &row : kDriverRows) {
        if (row.pageFormat != nullptr && strcmp(row.pageFormat, format) == 0) return &row;
    }
    return nullptr;
}

CharStyle charStyleFor(int size)
{
    if (size <= 74) return {0, 18, 24, 90};
    if (size <= 81) return {1, 17, 24, 81};
    if (size <= 121) return {2, 11, 18, 53};
    return {3, 10, 16, 48};
}

int pageDeviceInfo(DeviceRecord *record)
{
    record->xMax = 1024;
    record->xMin = 0;
    record->yMax = 768;
    record->yMin = 0;
    record->physicalWidth = 1024.0f;
    record->physicalHeight = 768.0f;
    return 0;
}

void readTextLine(std::string *line)
{
    line->clear();
    int c;
    while ((c = fgetc(stdin)) != EOF && c != '\n') line->push_back(char(c));
}

}  // namespace veska
