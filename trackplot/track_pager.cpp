// SPDX-License-Identifier: GPL-3.0-or-later
// Paging through a partial-track file one screenful at a time.
#include "trackplot/track_pager.h"

namespace veska {

// Draws one screenful and notes in the pager where it stopped and whether it was full, which tells
// the next call to read straight on or to start again.
static void drawPage(Page &page, TrackPager &pager, PlotSettings &settings, bool rewind)
{
    settings.firstFrame = pager.currentStart;
    const PlotVariant &variant = pager.drewPicture ? pager.laterVariant : pager.firstVariant;
    const int steps = drawTrackPicture(page, pager.source, settings, variant, rewind);
    trackSourceOrExit(pager.source);
    pageOrExit(page);
    // Added as doubles and clamped, so a start near INT_MAX cannot overflow.
    pager.currentStart = clampToInt(double(pager.currentStart) + steps);
    pager.lastWasFull = steps >= settings.steps;
    pager.drewPicture = true;
}

void drawPageFrom(Page &page, TrackPager &pager, PlotSettings &settings, int start)
{
    pager.currentStart = start;
    drawPage(page, pager, settings, true);
}

void drawNextPage(Page &page, TrackPager &pager, PlotSettings &settings)
{
    if (pager.lastWasFull) {
        drawPage(page, pager, settings, false);
    } else {
        // Also taken before any picture was drawn. With base start 0 and 50 steps, it begins at
        // frame 50.
        drawPageFrom(page, pager, settings, clampToInt(double(pager.baseStart) + settings.steps));
    }
}

}  // namespace veska
