// SPDX-License-Identifier: GPL-3.0-or-later
// PNG pictures as Ghostscript and Chromium write them, decoded for the tests that look at pages.
#pragma once

#include "tests/support/bytes.h"

#include <cstdint>
#include <vector>

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<unsigned char> rgb;  // three bytes a pixel, rows from the top
};

// Decodes an 8-bit RGB or RGBA PNG without interlacing (alpha laid onto white). False when the
// bytes are no such PNG, or when the tests were built without zlib.
bool decodePng(const Bytes &png, PngImage *image);

// Pixels that are not pure white.
long inkedPixels(const PngImage &image);

// Ink: pixels darker than three quarters of white, as a width x height mask. Ghostscript's pages
// are black and white; a browser smooths its edges into greys, and its thin strokes stay lighter
// than mid grey.
std::vector<bool> darkPixels(const PngImage &image);
