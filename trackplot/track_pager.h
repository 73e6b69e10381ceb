// SPDX-License-Identifier: GPL-3.0-or-later
// Paging through a partial-track file one screenful at a time: a picture from a chosen start
// frame, or the next screenful, which goes on where the last picture stopped and joins its first
// frame to the last frame of that picture.
#pragma once

#include "trackplot/track_picture.h"

namespace veska {

struct TrackPager {
    TrackSource source;
    PlotVariant firstVariant;  // the very first picture of a run
    PlotVariant laterVariant;
    int baseStart = 0;     // where the redrawing commands start
    int currentStart = 0;  // first frame of the current picture; advances with every step drawn
    bool drewPicture = false;
    bool lastWasFull = false;  // the last picture drew all its steps
};

// Each picture is a new page of `page`; a failed source or page ends the run.
// A picture from frame start: seek to frame 0, skip start frames, forget the previous frame.
// settings.firstFrame is set here; settings.steps is the screenful.
void drawPageFrom(Page &page, TrackPager &pager, PlotSettings &settings, int start);

// The next screenful: straight on after a full picture, else from base start + one screenful.
void drawNextPage(Page &page, TrackPager &pager, PlotSettings &settings);

}  // namespace veska
