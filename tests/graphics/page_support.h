// SPDX-License-Identifier: GPL-3.0-or-later
// Pages drawn inside the test process, what is on them, and how Ghostscript takes them.
#pragma once

#include "graphics/graphics.h"
#include "tests/support/temp_dir.h"

#include <functional>
#include <string>
#include <vector>

// Draws on one fresh page (VESKA_TEMP a new folder, VESKA_VIEWER=true) and returns the page's text.
// The page must be the folder's only file and must render in Ghostscript.
std::string drawPage(const std::function<void(veska::Page &)> &draw);
// The same on a page that has drawn before: what a page keeps from one picture to the next.
std::string drawPageOn(veska::Page &page, const std::function<void(veska::Page &)> &draw);

// The text between a page's opening lines and its closing ones: the drawing alone.
std::string drawingOf(const std::string &page);

std::string readText(const std::string &path);

// Renders a page with gs on the null device; true when it renders without an error. Skips the
// calling test when gs is missing.
void expectRendersInGhostscript(const std::string &path);
bool ghostscriptAvailable();

// A text on the page at the point of the last move before it, in page units.
struct PlacedText {
    int x = 0;
    int y = 0;
    std::string text;
};
std::vector<PlacedText> placedTexts(const std::string &drawing);

// Sets (or, with a null value, unsets) an environment variable for the life of the object.
struct ScopedEnv {
    std::string name;
    bool hadValue = false;
    std::string oldValue;
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
};
