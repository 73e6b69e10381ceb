// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a whole harmonic analysis file into memory: matrices of linear amplitudes and deviations
// in Hz, with per-frame summaries for the listing and comparison utilities.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/harmonic_layout.h"
#include "analysis/header.h"
#include "fileio/descriptor.h"

namespace veska {

struct HarmonicData {
    AnalysisHeader header;
    FormatCode format = FormatCode::Simple;
    int harmonicCount = 0;  // harmonics loaded per frame (nh)
    int rowWidth = 1;       // nh + 1
    int frameCount = 0;     // frames loaded (nf)
    // nf × rowWidth, row-major, addressed [j * rowWidth + h] with h = 1..nh. Column 0 is 0 after
    // loadHarmonics; after loadHarmonicsWithSummary it holds the frame's rms amplitude and its
    // weighted relative deviation.
    std::vector<float> amplitude;
    std::vector<float> deviation;  // Hz
    // "full": fft_length / 2 values by FFT bin, as stored; others: rowWidth values, [h] for harmonic h.
    std::vector<float> initialPhases;
    std::vector<float> centroid;   // nf + 1, in harmonic numbers (summary loads only)
    std::vector<float> frameTime;  // nf + 1, j × frame_period (summary loads only)

    float amplitudeAt(int frame, int harmonic) const { return amplitude[size_t(frame) * size_t(rowWidth) + size_t(harmonic)]; }
    float deviationAt(int frame, int harmonic) const { return deviation[size_t(frame) * size_t(rowWidth) + size_t(harmonic)]; }
};

constexpr const char *kHarmonicReadFile = "Read file %s \n";
constexpr const char *kNoHarmonicsToSynthesize = "No. of harmonics in file = %d. Cannot synthesize.\n";
constexpr const char *kFormatNotRecognized = "Data type not recognized.  Cannot process.";
constexpr const char *kCannotReadPhases = "Cannot read initial phases\n";
constexpr const char *kCannotReadFrame = "Cannot read frame %d\n";
constexpr const char *kFileNotAvailable = "file %s not available\n";
constexpr const char *kOnlyHarmonicsAvailable = "Only %d harmonics available\n";
constexpr const char *kHarmonicsReducedTo = "Number of harmonics reduced to %d\n";
// A header whose frame or harmonic count cannot describe any file (negative, or a "full" FFT
// length too short for its harmonics).
constexpr const char *kHarmonicCountsInvalid = "Harmonic analysis file counts are invalid. Abort\n";

// What went wrong in a load, for the routines below to turn into messages, or for tests.
enum class HarmonicLoadStatus {
    Ok,             // loaded; shortFrame may still say where the file ended early
    CannotOpen,     // errno set
    NotAFile,       // a directory, a FIFO or device, or an empty file: shape says which
    BadHeader,      // headerStatus says how (rdat's messages)
    WrongKind,      // analysis_format names another kind (kind says which): not harmonics
    CountsInvalid,  // frame_count < 0, harmonic_count < 0, or counts impossible for the layout
    NoHarmonics,    // harmonic_count <= 0 where harmonics are required
    UnknownFormat,
    ShortPhases,
};

struct HarmonicLoadResult {
    HarmonicLoadStatus status = HarmonicLoadStatus::Ok;
    HeaderStatus headerStatus = HeaderStatus::Ok;
    InputShape shape = InputShape::RegularFile;
    int shortFrame = -1;  // the frame whose record was cut short (frames kept: shortFrame − 2, at least 0)
    AnalysisKind kind = AnalysisKind::Unknown;  // what a WrongKind file holds
};

// How many harmonics to load and whether to fill the summaries.
struct HarmonicLoadRequest {
    int harmonicCount = -1;  // below 0: all of the file's; above the file's count: the caller reduces it
    bool withSummary = false;
    bool requireHarmonics = false;  // harmonic_count <= 0 is NoHarmonics (checked before the format)
};

// The two stages of a load, so a caller can print or ask between them. Neither prints nor exits.
// Opens the file and reads its header into data.header (file stays open in *fd on Ok). A
// file of another kind is closed at once and answered WrongKind.
HarmonicLoadResult openHarmonicFile(const std::string &path, int *fd, HarmonicData &data);
// Reads the data after the header of an open file (positioned just past the header) and closes it.
// request.harmonicCount must already be within 0..harmonic_count (negative means all).
HarmonicLoadResult readHarmonicData(int fd, const HarmonicLoadRequest &request, HarmonicData &data);

// A file whose frames stay on disk until they are wanted: the descriptor (open), where frame 0's
// record starts and how to decode the records. Reading by offset, so frames can be read in any order.
struct HarmonicFrameSource {
    int fd = -1;
    off_t firstFrame = 0;
    size_t frameBytes = 0;
    size_t pairCount = 0;
    FormatCode format = FormatCode::Simple;
    float amplitudeScale = 1;
    float peak = 0;
    float deviationStep = 0;
    int frameCount = 0;     // frames usable (data.frameCount of the same load)
    int harmonicCount = 0;  // the most a read may ask for
};

// readHarmonicData up to the frames: the same checks, statuses, phases, counts and short frame
// (from the file's length), with data's matrices left empty. On Ok the descriptor stays open in
// source; otherwise it is closed.
HarmonicLoadResult planHarmonicFrames(int fd, const HarmonicLoadRequest &request, HarmonicData &data,
                                      HarmonicFrameSource &source);
// Frames first .. first + count - 1 with harmonics 1..harmonicCount into rows of harmonicCount + 1
// (column 0 is 0): the values a whole load would hold. False when the range is not in the file's
// usable frames or the file no longer holds them.
bool readHarmonicFrames(const HarmonicFrameSource &source, int harmonicCount, int first, int count,
                        float *amplitude, float *deviation);
void closeHarmonicFrames(HarmonicFrameSource &source);

// Both stages in one, for tests and fuzzing: no output, no exit.
HarmonicLoadResult readHarmonicFile(const std::string &path, const HarmonicLoadRequest &request, HarmonicData &data);

// The synthesis programs' loader: prints the header summary on standard output, loads every
// harmonic. Returns 0, or 1 when the file cannot be opened, its format is unknown or its phases are
// short (no message for the first); no harmonics, impossible counts, a file shorter than its
// header says ("Cannot read frame N"), a partial-track file and header failures print their message
// and end the process with status 1.
int loadHarmonics(const char *path, HarmonicData &data);

// loadHarmonics leaving the frames in the file (see planHarmonicFrames): the same output and
// endings; data holds no frames, source reads them.
int loadHarmonicsLater(const char *path, HarmonicData &data, HarmonicFrameSource &source);

// The utilities' loader: loads requestedCount harmonics (below 0: all; more than the file's is
// reduced, saying so) and fills the summaries. Messages go to standard error; failures return 1,
// except the header's (rdat's messages, standard output), impossible counts and a partial-track
// file, which end the process with status 1.
int loadHarmonicsWithSummary(const char *path, int requestedCount, HarmonicData &data);

// The same with the count chosen once the header is read: chooseCount gets the file's harmonic
// count and returns how many to load (0..that count; harmlist asks its user). Prints nothing when
// the file cannot be opened.
int loadHarmonicsChoosingCount(const char *path, HarmonicData &data, int (*chooseCount)(int available));

// The summaries of one frame from a row of the matrices (element h for harmonic h, h = 1..nh): rms
// amplitude (root of the sum of squares), weighted relative deviation over harmonics 1..5 (0 when
// their amplitudes sum to 0.0001 or less), and the centroid (Σ h|a| + br) / (Σ |a| + br).
float frameRmsAmplitude(const float *amplitudeRow, int harmonicCount);
float frameRelativeDeviation(const float *amplitudeRow, const float *deviationRow, int harmonicCount);
float frameCentroid(const float *amplitudeRow, int harmonicCount, double br);

}  // namespace veska
