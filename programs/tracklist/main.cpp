// SPDX-License-Identifier: GPL-3.0-or-later
// tracklist: prints a partial-track file as text, every link from one frame into the next.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/errors.h"
#include "base/program.h"
#include "analysis/header.h"
#include "analysis/track_frame.h"
#include "analysis/track_time.h"
#include "console/console.h"
#include "fileio/buffered_reader.h"
#include "fileio/descriptor.h"

using namespace veska;

namespace {

// Turns a partial-track file into a text listing by holding two neighbouring frames at a time and
// printing the links between them. The arguments or a typed line give the path and start frame;
// the header is read and printed first, then one buffered reader skips to the start frame and
// reads on to the end of the file. The two frames trade places after each read, carrying flags
// that tell a continued track from a new one. A damaged frame ends the run with an error, whether
// it is being skipped or listed.
constexpr const char *kReadError = "file read error\n";
constexpr const char *kNegativeCount = "count < 0 !\n";

struct Options {
    std::string path;
    // Only changes the message for a file that cannot be opened, which then starts with a blank
    // line.
    bool typedIn = false;
    long startFrame = 0;
};

// The first word of a line from standard input; empty when the line holds none or input ended.
std::string firstWordOfLine()
{
    std::string line;
    // An int, so that EOF stays distinct from every character value.
    int ch;
    while ((ch = std::getchar()) != EOF && ch != '\n') line.push_back(char(ch));
    const size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    // For "  a.mq x" begin is 2 and end is 6, so four characters are taken; with nothing after the
    // word, npos takes the rest of the line.
    const size_t end = line.find_first_of(" \t\r", begin);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

Options parseArguments(int argc, char **argv)
{
    Options options;
    if (argc < 2) {
        std::printf("Enter .mq filename: ");
        // The prompt has no newline, so it could stay in the buffer while the program waits for
        // input.
        std::fflush(stdout);
        options.path = firstWordOfLine();
        // Nothing to list: a script that forgot the file must not take the run for done.
        if (options.path.empty()) std::exit(1);
        options.typedIn = true;
    } else {
        options.path = argv[1];
    }
    // Leading numeric part. Text that is no number would start the listing at frame 0 unnoticed.
    if (argc > 2) {
        requireNumberArgument("tracklist", "start frame", argv[2]);
        requireArgumentInRange("tracklist", "start frame", argv[2], NumberRange::Int);
        options.startFrame = leadingValue<long>(argv[2], Conversion::AnyLong);
    }
    return options;
}

void printHeader(const AnalysisHeader &h)
{
    std::printf("\nheader data read in\n");
    std::fflush(stdout);
    using F = HeaderField;
    static constexpr HeaderLine kListing[] = {
        {F::AnalysisFormat},
        {F::SampleRate, "Original sample rate: %6.0f\n"},
        {F::FftLength, "FFT length: %d samples\n"},
        {F::FrameCount, "number of frames: %d\n"},
        {F::Duration, "duration: %.3f sec\n"},
        {F::FramePeriod, "Time between frames: %.4f sec\n"},
        {F::Comments},
    };
    printHeaderDescription(h);
    printHeaderLines(h, kListing);
    std::fflush(stdout);
    std::printf("\nNomenclature:\n");
    std::printf("  B> means 'birth' of track, D> means 'death' of track\n");
    std::printf("  f = track frequency, A = track amplitude\n\n");
    std::fflush(stdout);
}

// A count of zero or less skips nothing. Unlike in listFrames, any status but Ok is an error here,
// so a start frame past the end of the file fails.
void skipFrames(BufferedReader &reader, long count)
{
    for (long i = 0; i < count; ++i) {
        const TrackFrameStatus status = skipTrackFrame(reader);
        if (status == TrackFrameStatus::NegativeCount) failf("%s", kNegativeCount);
        if (status != TrackFrameStatus::Ok) failf("%s", kReadError);
    }
}

// A frame with, per record, whether a record of the frame before continues into it.
struct ListedFrame {
    TrackFrame frame;
    // As long as frame.peaks. printLinks sets it while the frame is the later of the pair and
    // reads it when the frame has become the earlier.
    std::vector<bool> continued;
};

void printLinks(const ListedFrame &from, ListedFrame &next)
{
    const std::vector<PeakRecord> &records = from.frame.peaks;
    // One target per record, in the same order. Positions count from 1, so position 3 is peaks[2],
    // and 0 or less means no record.
    const std::vector<LinkTarget> targets = resolveLinks(records, next.frame.peaks.size());
    const PeakRecord head;  // the empty record before a frame's first, for a link that names none
    for (size_t i = 0; i < records.size(); ++i) {
        const PeakRecord &r = records[i];
        if (r.link == 0) continue;
        const int32_t at = targets[i].position;
        const PeakRecord &t = at > 0 ? next.frame.peaks[size_t(at - 1)] : head;
        if (at > 0) next.continued[size_t(at - 1)] = true;
        std::printf("%s", from.continued[i] ? "   " : "B> ");
        std::printf("Track%3d: f=%7.1f, A=%4.0f ", r.link, double(r.freq), double(r.amp));
        std::printf(" TO Track %3d: f=%7.1f, A=%4.0f ", t.link, double(t.freq), double(t.amp));
        // A record with link 0 gets no line of its own, so the death is marked on the line leading
        // to it.
        if (t.link == 0) std::printf(">D");
        std::printf("\n");
        std::fflush(stdout);
    }
}

void listFrames(BufferedReader &reader, const AnalysisHeader &header, long startFrame)
{
    ListedFrame previous, current;
    bool havePrevious = false;
    long frameNumber = startFrame;
    float time = listingStartTime(header, startFrame);
    for (;;) {
        const TrackFrameStatus status = readTrackFrame(reader, current.frame);
        if (status == TrackFrameStatus::EndOfFile) return;
        if (status == TrackFrameStatus::NegativeCount) failf("%s", kNegativeCount);
        if (status != TrackFrameStatus::Ok) failf("%s", kReadError);
        // Must come before printLinks: after the swap below, current still holds the flags of an
        // older frame.
        current.continued.assign(current.frame.peaks.size(), false);
        // The first frame read has no partner yet, so n frames give n - 1 blocks. Each block
        // carries the earlier frame's number: with start frame 10, frames 10 and 11 print as frame
        // 10.
        if (havePrevious) {
            std::printf("frame = %ld, time = %.4f\n", frameNumber, double(time));
            ++frameNumber;
            time += header.frame_period;
            printLinks(previous, current);
        }
        std::swap(previous, current);
        havePrevious = true;
    }
}

}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "tracklist",
    "Prints a partial-track file as text: the header, then frame by frame every link from a peak to\n"
    "its continuation, births marked B> and deaths >D. Without a file name it asks for one.",
    "tracklist note.mq 10"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, "Usage: %s [file.mq [startframe]]\n");
    const Options options = parseArguments(argc, argv);
    const int fd = openInputFile(options.path.c_str());
    if (fd < 1) {
        std::printf(options.typedIn ? "\ncan't open file %s\n\n" : "can't open file %s\n\n", options.path.c_str());
        std::fflush(stdout);
        return 1;
    }
    refuseUnreadableInput(fd, options.path.c_str());
    AnalysisHeader header;
    rdat(fd, header, options.path.c_str(), AnalysisKind::PartialTrack);
    printHeader(header);
    // Made after rdat, because both read from the same descriptor and a buffered reader may read
    // ahead.
    BufferedReader reader = makeReader(fd);
    skipFrames(reader, options.startFrame);
    // The reader already stands at the start frame; here the number only sets the printed frame
    // numbers and times.
    listFrames(reader, header, options.startFrame);
    ::close(fd);
    return 0;
}
