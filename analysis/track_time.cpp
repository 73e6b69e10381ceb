// SPDX-License-Identifier: GPL-3.0-or-later
// The time placement of partial-track frames.
#include "analysis/track_time.h"

#include <climits>

#include "analysis/track_frame.h"

namespace veska {

int32_t leadFrameCount(const AnalysisHeader &header)
{
    if (header.harmonic_count < 0 || header.harmonic_count > kMaxLeadFrames) return 0;
    return header.harmonic_count;
}

int32_t leadFramesFromFirstSample(int32_t fftLength)
{
    if (fftLength < 8 || fftLength > (1 << 24)) return 0;
    return (fftLength / 4 + 126) / kTrackHopSamples;
}

double preRollFrameTime(int32_t fftLength)
{
    if (fftLength <= 0 || fftLength > (1 << 24)) return 0;
    return (double(fftLength) / 4 - (kTrackHopSamples + 1)) / kTrackHopSamples;
}

double firstFrameTime(const AnalysisHeader &header)
{
    return preRollFrameTime(header.fft_length) - leadFrameCount(header);
}

// Clamped so that a damaged header's period cannot overflow the conversion.
int framesForSeconds(float seconds, float framePeriod)
{
    const double frames = double(seconds / framePeriod + 0.5f);
    if (frames != frames) return 0;
    if (frames >= double(INT_MAX)) return INT_MAX;
    if (frames <= double(INT_MIN)) return INT_MIN;
    return int(frames);
}

int trackFrameAtTime(float seconds, const AnalysisHeader &header)
{
    // Rounded away from 0 on both sides: a time before 0 names the lead frame nearest to it.
    const int64_t frame = seconds < 0 ? -int64_t(framesForSeconds(-seconds, header.frame_period))
                                      : int64_t(framesForSeconds(seconds, header.frame_period));
    const int64_t placed = frame + leadFrameCount(header);
    return placed > INT_MAX ? INT_MAX : placed < INT_MIN ? INT_MIN : int(placed);
}

float listingStartTime(const AnalysisHeader &header, long startFrame)
{
    const int32_t lead = leadFrameCount(header);
    if (startFrame >= lead) return 0.0f;
    return -float(lead - startFrame) * header.frame_period;
}

}  // namespace veska
