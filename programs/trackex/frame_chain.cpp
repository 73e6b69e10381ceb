// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/trackex/frame_chain.h"

using namespace veska;

// Matches consecutive frames in order from the matcher's next one, gathering encoded records,
// messages and link counts in run, whose earlier output is cleared first so that a run can be
// repeated.
void runFrames(TrackMatcher &m, const std::vector<SpectrumPeak> *const *peaks, FrameRun &run)
{
    run.bytes.clear();
    run.reports.clear();
    run.reportEnds.clear();
    run.records.clear();
    run.recordEnds.clear();
    run.links = 0;
    thread_local PeakFrame fresh;
    const long start = m.matched;
    for (long frame = start; frame < run.end; ++frame) {
        if (frame == run.first) saveMatcherState(m, run.entry);
        framePeaks(*peaks[frame - start], fresh);
        matchFrame(m, fresh);
        const bool finished = completeFrame(m);
        // Lead-in frames only advance the matcher: starting at 112 with first at 128, frames 112
        // to 127 stop here.
        if (frame < run.first) continue;
        if (finished) {
            run.reports += m.reports;
            appendTrackFrame(run.bytes, m.records.data(), m.records.size());
            for (const PeakRecord &record : m.records) run.links += record.link != 0 ? 1 : 0;
            if (run.keepsRecords) {
                run.records.insert(run.records.end(), m.records.begin(), m.records.end());
                run.recordEnds.push_back(run.records.size());
            }
        }
        // Pushed even when no frame was finished, so reportEnds can be longer than recordEnds.
        run.reportEnds.push_back(run.reports.size());
    }
    saveMatcherState(m, run.exit);
}
