// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: SDIF and ATS files read by veskaconv, and their partials placed on the track grid.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "programs/veskaconv/ats_format.h"
#include "programs/veskaconv/sdif_format.h"
#include "programs/veskaconv/track_set.h"

namespace {

// Copies the double's bits into an integer and emits them from the top byte down, so the seed is
// the same whatever the host's byte order.
void putBe64(FuzzBytes &b, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

// Same as putBe64 but lowest byte first, the order the ATS seed is built in.
void putLe64(FuzzBytes &b, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

}  // namespace

std::vector<FuzzBytes> fuzzSeeds()
{
    FuzzBytes sdif;
    putChars(sdif, "SDIF");
    putBe32(sdif, 8);
    putBe32(sdif, 3);
    putBe32(sdif, 1);
    const char table[] = "analysis_format\tMQ\nsample_rate\t22050\nfft_length\t1024\n";
    putChars(sdif, "1NVT");
    // 32 is 16 bytes of time, stream and matrix count plus 16 of matrix header. The 53 characters
    // of text are padded with 3 zeros to 56; text longer than 56 would wrap the unsigned padding
    // count below.
    putBe32(sdif, 32 + 56);
    putBe64(sdif, 0);
    putBe32(sdif, 0);
    putBe32(sdif, 1);
    putChars(sdif, "1NVT");
    putBe32(sdif, 0x0301);
    putBe32(sdif, sizeof table - 1);
    putBe32(sdif, 1);
    sdif.insert(sdif.end(), table, table + sizeof table - 1);
    sdif.insert(sdif.end(), 56 - (sizeof table - 1), 0);
    for (int k = 0; k < 4; ++k) {
        putChars(sdif, "1TRC");
        putBe32(sdif, 32 + 2 * 16);
        putBe64(sdif, 0.01 * k);
        putBe32(sdif, 1);
        putBe32(sdif, 1);
        putChars(sdif, "1TRC");
        putBe32(sdif, 4);
        putBe32(sdif, 2);
        putBe32(sdif, 4);
        for (int row = 1; row <= 2; ++row) {
            // Frames 0, 1 and 3 carry indices 1 and 2, frame 2 carries 3 and 4, so partials end,
            // start and return.
            putBeFloat(sdif, float(row + (k == 2 ? 2 : 0)));
            putBeFloat(sdif, 440.0f * float(row));
            putBeFloat(sdif, 0.25f);
            putBeFloat(sdif, 0.5f);
        }
    }
    FuzzBytes ats;
    // The 2 and 3 must match the slot and frame loops below, and 512 and 44100 the frame times.
    const double head[10] = {123, 44100, 512, 2048, 2, 3, 0.5, 880, 0.03, 2};
    for (double v : head) putLe64(ats, v);
    for (int k = 0; k < 3; ++k) {
        putLe64(ats, k * 512 / 44100.0);
        for (int slot = 0; slot < 2; ++slot) {
            // Slot 1 sounds only in the middle frame; slot 0 sounds throughout.
            putLe64(ats, k == 1 || slot == 0 ? 0.5 : 0);
            putLe64(ats, 440.0 * (slot + 1));
            putLe64(ats, 0.1);
        }
    }
    return {sdif, ats};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ImportedAnalysis analysis;
    // Input not recognised as SDIF goes to the ATS reader, so no selector byte is needed. A
    // non-empty problem is an ordinary rejection.
    const std::string problem = isSdif(data, size) ? readSdif(data, size, analysis) : readAts(data, size, analysis);
    if (!problem.empty()) return 0;
    // A file may place its partials hours late; a short one is put on the grid as veskaconv does.
    double last = 0;
    for (const auto &partial : analysis.partials)
        for (const ImportedPoint &point : partial) last = std::max(last, point.timeSeconds);
    if (last > 30) return 0;
    TrackSet tracks;
    if (buildTrackSet(analysis, tracks) != nullptr) return 0;
    int32_t slots = 0;
    const std::vector<int32_t> slot = assignSlots(tracks, &slots);
    for (size_t r = 0; r < tracks.frames.size(); ++r) {
        if (tracks.frames[r].size() != tracks.partialOf[r].size()) __builtin_trap();
        // The range test on q comes first because q then indexes slot.
        for (int32_t q : tracks.partialOf[r])
            if (q < 0 || q >= tracks.partialCount || slot[size_t(q)] >= slots) __builtin_trap();
    }
    return 0;
}
