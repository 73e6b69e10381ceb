// SPDX-License-Identifier: GPL-3.0-or-later
// Paging through a partial-track file one screenful at a time.
#include "trackplot/track_pager.h"

namespace veska {

static void drawPage(TrackPager &pager, PlotSettings &settings, bool rewind)
{
    settings.firstFrame = pager.currentStart;
    const PlotVariant &variant = pager.drewPicture ? pager.laterVariant : pager.firstVariant;
    const int steps = drawTrackPicture(pager.source, settings, variant, rewind);
    trackSourceOrExit(pager.source);
    pager.currentStart = clampToInt(double(pager.currentStart) + steps);
    pager.lastWasFull = steps >= settings.steps;
    pager.drewPicture = true;
}

void drawPageFrom(TrackPager &pager, PlotSettings &settings, int start)
{
    pager.currentStart = start;
    drawPage(pager, settings, true);
}

void drawNextPage(TrackPager &pager, PlotSettings &settings)
{
    if (pager.lastWasFull) {
        drawPage(pager, settings, false);
    } else {
        drawPageFrom(pager, settings, clampToInt(double(pager.baseStart) + settings.steps));
    }
}

}  // namespace veska
