// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: partial-track frames after the header, each frame's links resolved into the next.
#include <cstdint>
#include <unistd.h>

#include "analysis/header.h"
#include "analysis/track_frame.h"
#include "fuzz/fuzz_support.h"

using namespace veska;

// Reads a header, then walks the frames behind it until one fails or is cut short. The last frame
// read is kept, because its links are resolved against the peak count of the next one. The seed
// follows the same layout: a 16-bit count per frame, then 14 bytes per record.
static void putRecord(FuzzBytes &b, float amp, float freq, float phase, int16_t link)
{
    putBeFloat(b, amp);
    putBeFloat(b, freq);
    putBeFloat(b, phase);
    putBe16(b, uint16_t(link));
}

std::vector<FuzzBytes> fuzzSeeds()
{
    FuzzBytes b = seedHeader("MQ", 22050, 10.766f, 0.0058f, 2048, 0, 4);
    putBe16(b, 2);
    putRecord(b, 0, 440, 0.5f, 1);
    putRecord(b, 0, 880, -0.5f, 2);
    putBe16(b, 2);
    putRecord(b, 1000, 440, 0.1f, 1);
    putRecord(b, 500, 880, 0.2f, 3);
    putBe16(b, 3);
    putRecord(b, 900, 441, 0.1f, 0);
    putRecord(b, 0, 660, 0.1f, 1);
    putRecord(b, 400, 879, 0.2f, 2);
    // With no peaks here, links 1 and 2 of the frame above point past the end.
    putBe16(b, 0);
    return {b};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memoryFileDescriptor(data, size);
    AnalysisHeader header;
    if (readAnalysisHeader(fd, header) == HeaderStatus::Ok) {
        BufferedReader reader = makeReader(fd, 512);
        TrackFrame previous, current;
        bool havePrevious = false;
        int frames = 0;
        // Every other frame is skipped unread after the first few, as the plotting programs do.
        for (;;) {
            if (frames > 3 && frames % 2 == 0) {
                if (skipTrackFrame(reader) != TrackFrameStatus::Ok) break;
                // Frame 5 follows skipped frame 4, so it must not be paired with frame 3. Every
                // later even frame is skipped too, so links are resolved only among frames 0 to 3.
                havePrevious = false;
                ++frames;
                continue;
            }
            const TrackFrameStatus status = readTrackFrame(reader, current);
            // A truncated frame goes on to the link check before the loop ends.
            if (status != TrackFrameStatus::Ok && status != TrackFrameStatus::Truncated) break;
            if (havePrevious) {
                for (const LinkTarget &target : resolveLinks(previous.peaks, current.peaks.size()))
                    if (target.position > 0 && size_t(target.position) > current.peaks.size()) __builtin_trap();
            }
            if (status == TrackFrameStatus::Truncated) break;
            previous = current;
            havePrevious = true;
            ++frames;
        }
    }
    ::close(fd);
    return 0;
}
