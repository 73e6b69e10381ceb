// SPDX-License-Identifier: GPL-3.0-or-later
// The PostScript page writer behind both display names: a Tektronix 4014 style page in quarter device
// points, scaled by a fixed prolog onto 7 x 5.332031 inches of paper.
#include "graphics/display_driver.h"

#include <cstring>

namespace veska {

namespace {

// Turns drawing calls on the device grid into PostScript text on the page's stream. Opening a page
// writes the header, a prolog that defines short operators such as m, l, s and sh, and a set-up
// line for scale, font and dash; later operations rely on those definitions, so opening comes
// first. The stream's EPS memory carries the character cell to text measuring and the line style
// to markers. A stroke uses up the current point, so text needs a move after a line.
constexpr const char *kPageHeader =
    "%!PS-Adobe-2.0 EPSF-2.0\n%%Title: stdin\n%%BoundingBox: 26.0 26.0 532.0 403.0\n%%Pages: 0 1\n"
    "%%EndComments\n\n";

// Trailing blanks and tabs are part of the page layout.
constexpr const char *kProlog =
    "save /ps4014sav exch def\n"
    "/inch{72 mul}def\n"
    "/xHome 0 def\n"
    "/yHome 3071 def\n"
    "/xLeftMarg 0 def\n"
    "/m /moveto load def\n"
    "/l /lineto load def\n"
    "/rl /rlineto load def\n"
    "/r /rmoveto load def\n"
    "/s /stroke load def\n"
    "/ml {/sychar exch def AryOfDxSpace sychar get neg 0 rmoveto} def\n"
    "/mr {/sychar exch def AryOfDxSpace sychar get 0 rmoveto} def\n"
    "/mu {/sychar exch def 0 AryOfDySpace sychar get rmoveto} def\n"
    "/md {/sychar exch def 0 AryOfDySpace sychar get neg rmoveto} def\n"
    "/cr1 {/sychar exch def \n"
    "      xLeftMarg currentpoint exch pop AryOfDySpace sychar get sub moveto} def\n"
    "/cr2 {xLeftMarg currentpoint exch pop moveto} def\n"
    "/sh /show load def\n"
    "/ScaleCoords {72 4096 dxWidInch div div 72 3120 dyHtInch div div scale} def\n"
    "/AryOfDxSpace [56 51 34 31] def\n"
    "/AryOfDySpace [90 81 53 48] def\n"
    "/AryOfDyBaseLine [ 0 0 0 0 ] def \n"
    "/SetCharStyle\n"
    "    {/sychar exch def typeface findfont\n"
    "    AryOfDySpace sychar get scalefont setfont\n"
    "    } def\n"
    "/AryOfDashSolid [] def\n"
    "/AryOfDashDotted [12 24] def\n"
    "/AryOfDashDotDash [12 24 96 24] def\n"
    "/AryOfDashShortDash [24 24] def\n"
    "/AryOfDashLongDash [144 24] def\n"
    "/AryOfAryOfDash \n"
    "  [AryOfDashSolid AryOfDashDotted AryOfDashDotDash \n"
    "   AryOfDashShortDash AryOfDashLongDash] def\n"
    "/SetLineStyle\n"
    "    {AryOfAryOfDash exch get dup length setdash } def\n"
    "/SetAryOfDyBaseLine\n"
    "    {/mxT matrix def \n"
    "    /fontT typeface findfont def\n"
    "    0 1 AryOfDyBaseLine length 1 sub\n"
    "        {/sycharT exch def         \n"
    "        AryOfDyBaseLine sycharT \n"
    "            0 fontT /FontBBox get 1 get\t\t\n"
    "                AryOfDySpace sycharT get dup mxT scale \n"
    "                fontT /FontMatrix get mxT concatmatrix\n"
    "            dtransform \n"
    "        exch pop put\n"
    "        } for\n"
    "    } def\n"
    "/typeface /Courier def\t\n"
    "SetAryOfDyBaseLine\n";

// ScaleCoords reads dxWidInch and dyHtInch, so both are defined before it runs. Both axes get one
// scale: 7 x 72 / 4096 and 5.332031 x 72 / 3120 are each about 0.123 points per page unit. The
// 4096-unit width covers 504 points and, from the 27.36-point offset, ends at 531.36, within the
// bounding box's 532.
constexpr const char *kSetUpLine =
    "0.38 inch 0.35 inch translate /dxWidInch 7 def /dyHtInch 5.332031 def ScaleCoords 0 SetCharStyle "
    "0 SetLineStyle xHome yHome m\n";

// The page works in quarter device points. Written signed: a marker at the grid's edge reaches below
// zero, and an unsigned wrap-around would throw its stroke across the page.
void writePair(PageStream &s, int x, int y) { fprintf(s.output, "%d %d ", 4 * x, 4 * y); }

void epsClear(PageStream &s) { fprintf(s.output, "%% stx_clear not yet implemented\n"); }

void epsLine(PageStream &s, int x0, int y0, int x1, int y1)
{
    writePair(s, x0, y0);
    fputs("m ", s.output);
    writePair(s, x1, y1);
    fputs("l s\n", s.output);
}

void epsMove(PageStream &s, int x, int y)
{
    writePair(s, x, y);
    fputs("m\n", s.output);
}

int epsSetLinestyle(PageStream &s, int style)
{
    // SetLineStyle indexes the prolog's five dash arrays, hence 0 to 4. A refused style writes
    // nothing and leaves the remembered one alone.
    if (style < 0 || style > 4) return 1;
    fprintf(s.output, "%d SetLineStyle\n", style);
    s.eps.lineStyle = style;
    return 0;
}

// The index selects the font height in the prolog's AryOfDySpace, so that array and charStyleFor
// must agree: size 81 gives index 1, 81 page units high, and a 17 x 24 device-unit cell for
// epsTextSize.
void epsSetCharsize(PageStream &s, int size)
{
    const CharStyle style = charStyleFor(size);
    s.eps.charWidth = style.width;
    s.eps.charHeight = style.height;
    fprintf(s.output, "%d SetCharStyle\n", style.index);
}

void epsOpenPage(PageStream &s)
{
    fputs(kPageHeader, s.output);
    fputs(kProlog, s.output);
    fputs(kSetUpLine, s.output);
    epsSetCharsize(s, 81);
    epsClear(s);
    // The pen memory can outlive a page, so this also drops a style left from the previous one.
    epsSetLinestyle(s, 0);
    epsMove(s, 0, 0);
}

void epsFlush(PageStream &s) { fflush(s.output); }

// The width is scaled like the coordinates: 4 is one device unit, about half a point.
int epsSetLinewidth(PageStream &s, int width)
{
    fprintf(s.output, "%i setlinewidth\n", width);
    return 0;
}

void drawOctagon(PageStream &s, int x, int y)
{
    writePair(s, x + kOctagonCorners[0][0], y + kOctagonCorners[0][1]);
    fputs("m ", s.output);
    // The last corner repeats the first, closing the outline without closepath: around (100, 100)
    // the path starts and ends at 404 388.
    for (int i = 1; i < kOctagonCornerCount; ++i) {
        writePair(s, x + kOctagonCorners[i][0], y + kOctagonCorners[i][1]);
        fputs("l ", s.output);
    }
    fputs("s\n", s.output);
}

// Markers are always drawn solid; the page's own style is restored after them.
int epsMarker(PageStream &s, int x, int y, int type)
{
    // Written directly because epsSetLinestyle would overwrite the style restored below.
    if (s.eps.lineStyle != 0) fputs("0 SetLineStyle\n", s.output);
    int refused = 0;
    switch (type) {
    case 0:
        epsLine(s, x, y, x, y);
        break;
    case 1:
        epsLine(s, x + 3, y, x - 3, y);
        epsLine(s, x, y + 3, x, y - 3);
        // The strokes emptied the path; this puts the current point back at the marker's centre.
        epsMove(s, x, y);
        break;
    case 2:
        drawOctagon(s, x, y);
        epsMove(s, x, y);
        break;
    default:
        // No early return here, so the line style is restored for a refused type too.
        refused = 1;
        break;
    }
    if (s.eps.lineStyle != 0) fprintf(s.output, "%d SetLineStyle\n", s.eps.lineStyle);
    return refused;
}

void epsClosePage(PageStream &s)
{
    fputs("showpage\n", s.output);
    // The file stays open; g_close_eps checks it for write errors and closes it.
    fflush(s.output);
}

// A backslash before "(", ")" and "\" keeps any text inside its PostScript string.
void epsText(PageStream &s, const char *text)
{
    fputc('(', s.output);
    for (const char *c = text; *c != '\0'; ++c) {
        // For example, a(b goes out as (a\(b)sh.
        if (*c == '(' || *c == ')' || *c == '\\') fputc('\\', s.output);
        fputc(*c, s.output);
    }
    fputs(")sh\n", s.output);
}

void epsTextSize(PageStream &s, const char *text, int *width, int *height)
{
    *width = int(strlen(text)) * s.eps.charWidth;
    *height = s.eps.charHeight;
}

void epsShowError(PageStream &s, const char *report) { epsText(s, report); }

}  // namespace

// Entries follow DisplayDriver's field order; several share a signature, so the compiler would
// accept them swapped.
const DisplayDriver kSelanarDriver = {epsClear, epsLine, epsOpenPage, pageDeviceInfo, epsFlush,
                                      epsSetLinestyle, epsSetLinewidth, epsMarker, epsMove, epsClosePage,
                                      epsText, epsSetCharsize, epsTextSize, readTextLine, epsShowError};
const DisplayDriver kTek4014Driver = {epsClear, epsLine, epsOpenPage, pageDeviceInfo, epsFlush,
                                      epsSetLinestyle, epsSetLinewidth, epsMarker, epsMove, epsClosePage,
                                      epsText, epsSetCharsize, epsTextSize, nullptr, epsText};

}  // namespace veska
