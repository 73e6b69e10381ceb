// SPDX-License-Identifier: GPL-3.0-or-later
// The header at the start of every analysis file: ten texts, then ten big-endian numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veska {

struct AnalysisHeader {
    std::string performer;
    std::string instrument;
    std::string record_date;
    std::string pitch;
    std::string dynamic;
    std::string vibrato;
    std::string tone_part;
    std::string analysis_format;
    std::string comments;
    std::string analysis_date;
    float interp_factor = 0;
    float sample_rate = 0;   // Hz
    float duration = 0;      // seconds
    float peak = 0;          // 16-bit scale; quantisation step in "compact" files
    float fundamental = 0;   // Hz
    float frame_period = 0;  // seconds
    int32_t fft_length = 0;
    int32_t harmonic_count = 0;
    int32_t channel_count = 0;
    int32_t frame_count = 0;
};

constexpr size_t kHeaderTextCount = 10;
constexpr size_t kHeaderNumberBytes = 40;
constexpr size_t kHeaderTextMaxBytes = 256;  // 255 characters and the NUL
// The longest header a reader must look at: ten full texts and the numbers.
constexpr size_t kHeaderMaxBytes = kHeaderTextCount * kHeaderTextMaxBytes + kHeaderNumberBytes;

constexpr const char *kHeaderInvalid = "Analysis file header is invalid. Abort\n";
constexpr const char *kHeaderTextOverflow = "Error: character buffer overflow: possibly corrupt file?\n";
constexpr const char *kHeaderReadError = "File read error in rdat()\n";
constexpr const char *kHeaderWriteError = "File write error in wdat()\n";

// SoundFile: the file begins with the magic of a WAVE ("RIFF") or Sun (".snd") file; nothing of
// it was taken as a header.
enum class HeaderStatus { Ok, TooShort, TextOverflow, ReadError, SoundFile };

constexpr const char *kSoundFileNotAnalysis = "%s is a sound file, not an analysis file\n";
// The same mistake the other way round: an analysis where a recording belongs.
constexpr const char *kAnalysisNotSound = "%s is an analysis file, not a sound file\n";
// What analysis_format says a file holds. Texts naming no kind are read as the reader's own kind,
// so files with formats written by hand keep loading.
enum class AnalysisKind { Unknown, Harmonic, PartialTrack, Residual };

// The format texts of the kinds that have one of their own (harmonic analyses are named by their
// layouts: "simple", "full", "compact").
constexpr const char *kPartialTrackFormat = "MQ";
constexpr const char *kResidualFormat = "RESIDUAL";

AnalysisKind analysisKindOf(const std::string &analysisFormat);

// The refusal a reader expecting the kind wanted gives the file called name holding the kind found
// ("name is a residual file, not a partial-track file\n"), or "" when it may be read: Unknown
// found or wanted accepts every kind.
std::string kindRefusal(AnalysisKind found, AnalysisKind wanted, const char *name);
std::string wrongKindMessage(const AnalysisHeader &header, AnalysisKind wanted, const char *name);

// The texts of a header in file order, for code that treats them alike.
std::string *headerTexts(AnalysisHeader &header, size_t index);
const std::string *headerTexts(const AnalysisHeader &header, size_t index);

// Parses a header from the first bytes of a file. fileLength is the whole file's length (the
// length check looks at it); bytes holds min(fileLength, kHeaderMaxBytes) bytes from offset 0.
// Numbers the bytes do not reach keep the values they had in header. On Ok, *headerBytes is the
// header's length (the offset of the first data byte, even when the numbers were cut short).
HeaderStatus parseAnalysisHeader(const unsigned char *bytes, size_t available, uint64_t fileLength,
                                 AnalysisHeader &header, size_t *headerBytes);

// Reads the header from the start of fd and leaves fd just past it; reports instead of exiting.
HeaderStatus readAnalysisHeader(int fd, AnalysisHeader &header);

// format with its one %s replaced by name.
std::string namedMessage(const char *format, const char *name);

// The message a failed read of the file called name prints.
std::string headerStatusMessage(HeaderStatus status, const char *name);

// rdat: reads the header of the file called name from the start of fd, leaving fd just past it;
// every failure, and a file of another kind than wanted, prints its message on standard output and
// ends the process with status 1.
void rdat(int fd, AnalysisHeader &header, const char *name, AnalysisKind wanted = AnalysisKind::Unknown);

// Ends the process as rdat does when the file called name is a sound file or of another kind than
// wanted; any other header failure is left to the caller's own reading. Leaves fd at its start.
void refuseWrongKind(int fd, const char *name, AnalysisKind wanted);

// Ends the process with kAnalysisNotSound (standard output, status 1) when the file called name
// begins with an analysis header whose format the suite knows, whatever its name says; leaves fd at
// its start.
void refuseAnalysisAsSound(int fd, const char *name);

// wdat: writes the header at fd's current position; a failed write ends the process with status 1.
void wdat(int fd, const AnalysisHeader &header);

// The header's bytes on disk.
std::vector<unsigned char> encodeAnalysisHeader(const AnalysisHeader &header);

// The header's length on disk: the texts with their NULs, then 40 bytes of numbers.
size_t analysisHeaderBytes(const AnalysisHeader &header);

// The fields of a header, for listings that print some of them in an order of their own.
enum class HeaderField : unsigned char {
    Performer, Instrument, RecordDate, Pitch, Dynamic, Vibrato, TonePart, AnalysisFormat, Comments, AnalysisDate,
    InterpFactor, SampleRate, Duration, Peak, Fundamental, FramePeriod, FftLength, HarmonicCount, ChannelCount,
    FrameCount,
};

// One line of a listing: the field, and the printf form it is printed in, or nullptr for the field's
// usual line (the one the analysis programs print, "Performer is %s\n", "Signal sample rate is %f Hz\n").
// A form takes the field as the usual line does: a text as %s, a float as a double, an integer as an int.
struct HeaderLine {
    HeaderField field;
    const char *form = nullptr;
};

// Prints the lines of a listing on standard output, one printf each, without flushing.
void printHeaderLines(const AnalysisHeader &header, const HeaderLine *lines, size_t count);
template <size_t N> void printHeaderLines(const AnalysisHeader &header, const HeaderLine (&lines)[N])
{
    printHeaderLines(header, lines, N);
}

// Prints the seven descriptive lines every program reports, "Performer is ..." to "File contains ...
// of tone", on standard output.
void printHeaderDescription(const AnalysisHeader &header);

// Local time in the 24-character ctime form with its newline, for analysis_date.
std::string localTimeText();

}  // namespace veska
