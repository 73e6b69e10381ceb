// SPDX-License-Identifier: GPL-3.0-or-later
// Residual frames on disk.
#include "analysis/residual_file.h"

#include "base/byte_order.h"

namespace veska {

// Moves residual frames between host floats and their big-endian disk form, and derives the header
// that goes with them. In memory the frames lie end to end in one flat array, kResidualBands
// values each. Reading continues to the end of the file and only then compares the number of
// frames with the header.
void decodeResidualFrame(const unsigned char *bytes, float *bands)
{
    for (size_t b = 0; b < kResidualBands; ++b) bands[b] = loadBigFloat(bytes + 4 * b);
}

void encodeResidualFrame(const float *bands, unsigned char *bytes)
{
    for (size_t b = 0; b < kResidualBands; ++b) storeBigFloat(bytes + 4 * b, bands[b]);
}

AnalysisHeader residualHeader(const AnalysisHeader &trackHeader, int32_t frameCount)
{
    AnalysisHeader header = trackHeader;
    header.analysis_format = kResidualFormat;
    header.frame_count = frameCount;
    header.channel_count = 1;
    return header;
}

ResidualReadStatus readResidualFrames(BufferedReader &reader, const AnalysisHeader &header, std::vector<float> &frames)
{
    frames.clear();
    unsigned char bytes[kResidualFrameBytes];
    float bands[kResidualBands];
    for (;;) {
        const ssize_t got = readerRead(reader, bytes, sizeof bytes);
        if (got < 0) return ResidualReadStatus::ReadError;
        if (got == 0) break;
        // Whole frames read before the cut stay in frames.
        if (size_t(got) < sizeof bytes) return ResidualReadStatus::Truncated;
        decodeResidualFrame(bytes, bands);
        frames.insert(frames.end(), bands, bands + kResidualBands);
    }
    // The sign is tested first because -1 cast to size_t would become a huge count. 250 values
    // make 10 frames, so frame_count must be 10.
    if (header.frame_count < 0 || frames.size() / kResidualBands != size_t(header.frame_count))
        return ResidualReadStatus::CountMismatch;
    return ResidualReadStatus::Ok;
}

bool writeResidualFrames(BufferedWriter &writer, const float *frames, size_t frameCount)
{
    unsigned char bytes[kResidualFrameBytes];
    for (size_t f = 0; f < frameCount; ++f) {
        encodeResidualFrame(frames + f * kResidualBands, bytes);
        if (!writerWrite(writer, bytes, sizeof bytes)) return false;
    }
    return true;
}

bool writeResidualFrames(BufferedWriter &writer, const std::vector<float> &frames)
{
    // The division rounds down: 60 values write two frames, and the last 10 are left out.
    return writeResidualFrames(writer, frames.data(), frames.size() / kResidualBands);
}

}  // namespace veska
