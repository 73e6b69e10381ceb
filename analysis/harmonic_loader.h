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
    // nf × rowWidth, row-major, addressed [j * rowWidth + h] with h = 1..nh. Column 0 is 0, or with the
    // summaries the frame's rms amplitude and its weighted relative deviation.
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
constexpr const char *kSynthesisFileUnavailable = "analysis file %s isn't available; try another\n";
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

// How many harmonics to load, what to fill, and where the frames go.
struct HarmonicLoadRequest {
    int harmonicCount = -1;  // below 0: all of the file's; above the file's count: the file's
    bool withSummary = false;
    bool requireHarmonics = false;  // harmonic_count <= 0 is NoHarmonics (checked before the format)
    // Asked with the file's harmonic count once the header is read and its counts are not negative,
    // before any frame is read; the answer (0..that count) replaces harmonicCount. harmlist asks its
    // user here.
    int (*chooseCount)(int available) = nullptr;
    // Given, the frames stay in the file: data's matrices stay empty, and on Ok the source holds the
    // open descriptor to read them through (with the checks, phases, counts and short frame, from the
    // file's length, that a whole load reaches).
    HarmonicFrameSource *frameSource = nullptr;
};

// The loader: opens, reads the header into data.header (kept whatever comes after) and the data
// after it, and closes the file unless a frame source holds it. Prints nothing and never exits.
HarmonicLoadResult loadHarmonicFile(const std::string &path, const HarmonicLoadRequest &request, HarmonicData &data);

// Frames first .. first + count - 1 with harmonics 1..harmonicCount into rows of harmonicCount + 1
// (column 0 is 0): the values a whole load would hold. False when the range is not in the file's
// usable frames or the file no longer holds them.
bool readHarmonicFrames(const HarmonicFrameSource &source, int harmonicCount, int first, int count,
                        float *amplitude, float *deviation);
void closeHarmonicFrames(HarmonicFrameSource &source);

// The synthesis programs' loader: prints the header summary on standard output and leaves every
// harmonic's frames in the file for source to read. Every failure ends the process with status 1
// on standard output: after the loader's message where it has one (a file shorter than its header
// says is "Cannot read frame N"), and "analysis file %s isn't available; try another" where the
// file cannot be opened, its format is unknown or its phases are short.
void loadHarmonicsToSynthesizeOrExit(const char *path, HarmonicData &data, HarmonicFrameSource &source);

// What a listing utility says, after the loader's own message, when a file cannot be loaded (it
// cannot be opened, its format is unknown or its phases are short). The texts take the path.
struct UnavailableWords {
    const char *cannotOpen = kFileNotAvailable;  // on standard error; null: nothing
    FILE *lastStream = stderr;
    const char *last = nullptr;  // after any of the three; null: nothing
};

// The utilities' loader: request.harmonicCount above the file's count is reduced, saying so, and the
// summaries are filled. The loader's messages go to standard error, except the header's (rdat's
// messages, standard output); a file cut short says so and loads what it holds. Every failure ends
// the process with status 1.
void loadHarmonicSummariesOrExit(const char *path, HarmonicLoadRequest request, HarmonicData &data,
                                 const UnavailableWords &words);

// The summaries of one frame from a row of the matrices (element h for harmonic h, h = 1..nh): rms
// amplitude (root of the sum of squares), weighted relative deviation over harmonics 1..5 (0 when
// their amplitudes sum to 0.0001 or less), and the centroid (Σ h|a| + br) / (Σ |a| + br).
float frameRmsAmplitude(const float *amplitudeRow, int harmonicCount);
float frameRelativeDeviation(const float *amplitudeRow, const float *deviationRow, int harmonicCount);
float frameCentroid(const float *amplitudeRow, int harmonicCount, double br);

}  // namespace veska
