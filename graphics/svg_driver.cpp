// SPDX-License-Identifier: GPL-3.0-or-later
// The SVG page writer: the EPS page's geometry, text and line styles as an SVG document that a
// browser shows without a PostScript interpreter.
#include "graphics/display_driver.h"

#include <cstring>
#include <string>

namespace veska {

namespace {

// The EPS page's box in points (26 26 532 403) and its drawing transform: page units (a quarter
// device point) scaled onto 7 x 5.332031 inches from an origin 0.38 x 0.35 inch up the paper. SVG's
// y runs downwards, so the transform flips it inside the box.
constexpr const char *kSvgOpening =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"506pt\" height=\"377pt\" "
    "viewBox=\"0 0 506 377\" xml:space=\"preserve\">\n";
constexpr const char *kDrawingGroup =
    "<style>text{fill:black;stroke:none;white-space:pre;font-variant-ligatures:none;font-kerning:none}</style>\n"
    "<rect width=\"506\" height=\"377\" fill=\"white\"/>\n"
    "<g transform=\"matrix(0.123046875 0 0 -0.1230468692 1.36 377.8)\" fill=\"none\" stroke=\"black\" "
    "stroke-linecap=\"butt\" stroke-linejoin=\"miter\" "
    "font-family=\"'Nimbus Mono PS', Courier, 'Courier New', monospace\">\n";

// PostScript strokes any line thinner than a device pixel one pixel wide; a browser would draw it
// faint grey instead. Six page units (0.74 pt, a CSS pixel at the page's own size) keep the page's
// default width-1 lines as dark as Ghostscript shows them.
constexpr int kThinnestStroke = 6;

// Dash patterns in page units, with PostScript's offset of the pattern's length.
struct DashPattern {
    const char *array;
    int offset;
};
constexpr DashPattern kDashPatterns[] = {
    {nullptr, 0}, {"12 24", 2}, {"12 24 96 24", 4}, {"24 24", 2}, {"144 24", 2},
};

void closeStrokeGroup(PageStream &s)
{
    if (s.svg.isStrokeGroupOpen) fputs("</g>\n", s.output);
    s.svg.isStrokeGroupOpen = false;
}

// Strokes share a group while style and width stay; markers are solid whatever the style.
void openStrokeGroup(PageStream &s, int style)
{
    if (s.svg.isStrokeGroupOpen) return;
    FILE *out = s.output;
    const int width = s.svg.lineWidth < kThinnestStroke ? kThinnestStroke : s.svg.lineWidth;
    fprintf(out, "<g stroke-width=\"%d\"", width);
    const DashPattern &dash = kDashPatterns[style];
    if (dash.array != nullptr) fprintf(out, " stroke-dasharray=\"%s\" stroke-dashoffset=\"%d\"", dash.array, dash.offset);
    fputs(">\n", out);
    s.svg.isStrokeGroupOpen = true;
}

// A text's bytes as XML character data. Characters XML cannot hold (controls other than tab and
// newline) and bytes that are not UTF-8 become U+FFFD, so that a file name of any bytes still gives
// a well-formed page. Returns the characters, as a browser counts them.
size_t escapeText(const char *text, std::string *escaped)
{
    size_t characters = 0;
    const unsigned char *c = reinterpret_cast<const unsigned char *>(text);
    for (; *c != '\0'; ++characters) {
        if (*c == '<') {
            *escaped += "&lt;";
        } else if (*c == '>') {
            *escaped += "&gt;";
        } else if (*c == '&') {
            *escaped += "&amp;";
        } else if (*c == '"') {
            *escaped += "&quot;";
        } else if (*c == '\t' || *c == '\n') {
            *escaped += char(*c);
        } else if (*c < 0x20 || *c == 0x7f) {
            *escaped += "&#xFFFD;";
        } else if (*c < 0x80) {
            *escaped += char(*c);
        } else {
            int length = 0;
            unsigned minimum = 0;
            unsigned code = 0;
            if ((*c & 0xE0) == 0xC0) length = 2, code = *c & 0x1Fu, minimum = 0x80;
            if ((*c & 0xF0) == 0xE0) length = 3, code = *c & 0x0Fu, minimum = 0x800;
            if ((*c & 0xF8) == 0xF0) length = 4, code = *c & 0x07u, minimum = 0x10000;
            int i = 1;
            for (; i < length && (c[i] & 0xC0) == 0x80; ++i) code = (code << 6) | (c[i] & 0x3Fu);
            const bool isValid = length > 0 && i == length && code >= minimum && code <= 0x10FFFF &&
                                 !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF;
            if (isValid) {
                escaped->append(reinterpret_cast<const char *>(c), size_t(length));
                c += length;
                continue;
            }
            *escaped += "&#xFFFD;";
        }
        ++c;
    }
    return characters;
}

void svgClear(PageStream &) {}

void writeLine(PageStream &s, int x0, int y0, int x1, int y1)
{
    fprintf(s.output, "<path d=\"M%d %dL%d %d\"/>\n", 4 * x0, 4 * y0, 4 * x1, 4 * y1);
    s.svg.x = 4 * x1;
    s.svg.y = 4 * y1;
}

void svgLine(PageStream &s, int x0, int y0, int x1, int y1)
{
    openStrokeGroup(s, s.svg.lineStyle);
    writeLine(s, x0, y0, x1, y1);
}

void svgMove(PageStream &s, int x, int y)
{
    s.svg.x = 4 * x;
    s.svg.y = 4 * y;
}

int svgSetLinestyle(PageStream &s, int style)
{
    if (style < 0 || style > 4) return 1;
    if (style != s.svg.lineStyle) closeStrokeGroup(s);
    s.svg.lineStyle = style;
    return 0;
}

int svgSetLinewidth(PageStream &s, int width)
{
    if (width != s.svg.lineWidth) closeStrokeGroup(s);
    s.svg.lineWidth = width;
    return 0;
}

void svgSetCharsize(PageStream &s, int size) { s.svg.charStyle = charStyleFor(size); }

void svgOpenPage(PageStream &s)
{
    s.svg = SvgPen();
    FILE *out = s.output;
    fputs(kSvgOpening, out);
    std::string title;
    escapeText(s.title.c_str(), &title);
    fprintf(out, "<title>%s</title>\n", title.c_str());
    fputs(kDrawingGroup, out);
    svgSetCharsize(s, 81);
    svgSetLinestyle(s, 0);
    svgMove(s, 0, 0);
}

void svgFlush(PageStream &s) { fflush(s.output); }

int svgMarker(PageStream &s, int x, int y, int type)
{
    if (type < 0 || type > 2) return 1;
    if (s.svg.lineStyle != 0) closeStrokeGroup(s);
    openStrokeGroup(s, 0);
    FILE *out = s.output;
    if (type == 0) {
        writeLine(s, x, y, x, y);
    } else if (type == 1) {
        writeLine(s, x + 3, y, x - 3, y);
        writeLine(s, x, y + 3, x, y - 3);
    } else {
        fprintf(out, "<path d=\"M%d %d", 4 * (x + kOctagonCorners[0][0]), 4 * (y + kOctagonCorners[0][1]));
        for (int i = 1; i < kOctagonCornerCount; ++i) {
            fprintf(out, "L%d %d", 4 * (x + kOctagonCorners[i][0]), 4 * (y + kOctagonCorners[i][1]));
        }
        fputs("\"/>\n", out);
    }
    if (s.svg.lineStyle != 0) closeStrokeGroup(s);
    svgMove(s, x, y);
    return 0;
}

// Courier advances 0.6 of its size a character, and the point moves on as PostScript's show moves
// it. A browser rounds each advance to its pixels, which puts the end of a long caption pixels away
// from where Ghostscript ends it: textLength holds every text to its Courier width.
void svgText(PageStream &s, const char *text)
{
    closeStrokeGroup(s);
    FILE *out = s.output;
    std::string escaped;
    const size_t characters = escapeText(text, &escaped);
    const int width = int(0.6 * s.svg.charStyle.fontSize * double(characters) + 0.5);
    fprintf(out, "<text transform=\"matrix(1 0 0 -1 %d %d)\" font-size=\"%d\"", s.svg.x, s.svg.y,
            s.svg.charStyle.fontSize);
    if (width > 0) fprintf(out, " textLength=\"%d\" lengthAdjust=\"spacing\"", width);
    fprintf(out, ">%s</text>\n", escaped.c_str());
    s.svg.x += width;
}

void svgClosePage(PageStream &s)
{
    closeStrokeGroup(s);
    fputs("</g>\n</svg>\n", s.output);
    fflush(s.output);
}

void svgTextSize(PageStream &s, const char *text, int *width, int *height)
{
    *width = int(strlen(text)) * s.svg.charStyle.width;
    *height = s.svg.charStyle.height;
}

}  // namespace

const DisplayDriver kSvgDriver = {svgClear, svgLine, svgOpenPage, pageDeviceInfo, svgFlush,
                                  svgSetLinestyle, svgSetLinewidth, svgMarker, svgMove, svgClosePage,
                                  svgText, svgSetCharsize, svgTextSize, readTextLine, svgText};

}  // namespace veska
