// SPDX-License-Identifier: GPL-3.0-or-later
// PNG decoding for the page tests: chunks, zlib, and the five row filters.
#include "tests/support/png_image.h"

#include <cstdlib>
#include <string>

#ifdef VESKA_HAVE_ZLIB
#include <zlib.h>
#endif

// Turns a PNG held in memory into plain RGB rows and measures the ink on them. Decoding walks the
// chunks for the size, channel count and compressed data, inflates that data in one go, then
// undoes each row's filter and blends the row onto white. The image is written only after
// inflation has succeeded, so a false result leaves it untouched. darkPixels needs three bytes in
// rgb for each of width x height pixels.
bool decodePng(const Bytes &png, PngImage *image)
{
#ifdef VESKA_HAVE_ZLIB
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin())) return false;
    uint32_t width = 0, height = 0;
    size_t channels = 0;
    Bytes compressed;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32At(png, at);
        // The loop condition keeps this subtraction from wrapping; 12 is the length, type and
        // checksum around a body.
        if (length > png.size() - at - 12) return false;
        const std::string type(png.begin() + long(at) + 4, png.begin() + long(at) + 8);
        const size_t data = at + 8;
        if (type == "IHDR") {
            if (length < 13) return false;
            width = be32At(png, data);
            height = be32At(png, data + 4);
            const unsigned char depth = png[data + 8], colour = png[data + 9], interlace = png[data + 12];
            if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6)) return false;
            channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // The bodies form a single zlib stream that may be split anywhere, so they are joined
            // before inflating.
            compressed.insert(compressed.end(), png.begin() + long(data), png.begin() + long(data + length));
        }
        at = data + length + 4;
    }
    // Zero also means that no IHDR was met.
    if (width == 0 || height == 0 || width > 20000 || height > 20000) return false;
    const size_t stride = size_t(width) * channels;
    // Each row has a filter byte before its pixels: two RGB pixels take 7 bytes.
    Bytes raw((stride + 1) * height);
    uLongf rawSize = uLongf(raw.size());
    if (uncompress(raw.data(), &rawSize, compressed.data(), uLong(compressed.size())) != Z_OK || rawSize != raw.size()) {
        return false;
    }
    image->width = width;
    image->height = height;
    image->rgb.assign(size_t(width) * height * 3, 255);
    // The row above the first counts as zeros.
    Bytes previous(stride, 0), row(stride);
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char filter = raw[y * (stride + 1)];
        const unsigned char *in = &raw[y * (stride + 1) + 1];
        for (size_t i = 0; i < stride; ++i) {
            // Neighbours are the same channel of the pixel to the left, above, and above left, all
            // already unfiltered.
            const int a = i >= channels ? row[i - channels] : 0, b = previous[i];
            const int c = i >= channels ? previous[i - channels] : 0;
            int predictor = 0;
            if (filter == 1) predictor = a;
            if (filter == 2) predictor = b;
            if (filter == 3) predictor = (a + b) / 2;
            if (filter == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // The neighbour nearest to a + b - c wins, ties going to a, then b: a = 10, b =
                // 20, c = 10 aims at 20 and picks b.
                predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The sum wraps modulo 256, as the filters require: 200 + 100 gives 44.
            row[i] = (unsigned char)(in[i] + predictor);
        }
        for (size_t x = 0; x < width; ++x) {
            const unsigned char *pixel = &row[x * channels];
            const int alpha = channels == 4 ? pixel[3] : 255;
            for (int k = 0; k < 3; ++k) {
                // Adding 127 rounds to nearest; black at alpha 128 becomes 127, and opaque pixels
                // keep their value.
                image->rgb[(size_t(y) * width + x) * 3 + size_t(k)] =
                    (unsigned char)((pixel[k] * alpha + 255 * (255 - alpha) + 127) / 255);
            }
        }
        previous = row;
    }
    return true;
#else
    (void)png;
    (void)image;
    return false;
#endif
}

long inkedPixels(const PngImage &image)
{
    long inked = 0;
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
        if (image.rgb[i] != 255 || image.rgb[i + 1] != 255 || image.rgb[i + 2] != 255) ++inked;
    }
    return inked;
}

std::vector<bool> darkPixels(const PngImage &image)
{
    std::vector<bool> dark(size_t(image.width) * image.height);
    for (size_t i = 0; i < dark.size(); ++i) {
        const unsigned char *p = &image.rgb[3 * i];
        // The mean of the three channels must be below 192: grey 191 is dark, 192 is not.
        dark[i] = p[0] + p[1] + p[2] < 3 * 192;
    }
    return dark;
}
