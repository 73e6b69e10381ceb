// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing the analysis file header.
#include "analysis/header.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <unistd.h>

#include "analysis/harmonic_layout.h"
#include "base/byte_order.h"
#include "base/errors.h"
#include "fileio/descriptor.h"

namespace veska {

// Converts an AnalysisHeader to and from its disk form, NUL-terminated texts followed by
// big-endian 4-byte numbers, and turns unusable files into messages. headerTexts and numberField
// present the struct as two indexed lists that parsing, encoding and printing loop over, so the
// order of those lists is the file format. Reading runs from a descriptor through
// readAnalysisHeader into parseAnalysisHeader, which report a status. rdat and the refuse
// functions sit above them and end the process through failf. A header's kind is judged from its
// analysis_format text, and only after a status of Ok.
std::string *headerTexts(AnalysisHeader &h, size_t index)
{
    std::string *texts[kHeaderTextCount] = {&h.performer, &h.instrument, &h.record_date, &h.pitch,
                                            &h.dynamic,   &h.vibrato,    &h.tone_part,   &h.analysis_format,
                                            &h.comments,  &h.analysis_date};
    return index < kHeaderTextCount ? texts[index] : nullptr;
}

// The cast is harmless because the other overload only takes addresses, and the result becomes
// const again on return.
const std::string *headerTexts(const AnalysisHeader &h, size_t index)
{
    return headerTexts(const_cast<AnalysisHeader &>(h), index);
}

// The ten numbers in file order, as addresses of their 4 bytes.
static void *numberField(AnalysisHeader &h, size_t index)
{
    // The order must match HeaderField from InterpFactor on: six floats, then four int32_t. The
    // index is not checked, so callers keep it below 10.
    void *fields[10] = {&h.interp_factor, &h.sample_rate, &h.duration,   &h.peak,          &h.fundamental,
                        &h.frame_period,  &h.fft_length,  &h.harmonic_count, &h.channel_count, &h.frame_count};
    return fields[index];
}

// Fills header as it goes, so a TextOverflow leaves the texts before the failing one already
// replaced. SoundFile and TooShort return before anything is written.
HeaderStatus parseAnalysisHeader(const unsigned char *bytes, size_t available, uint64_t fileLength,
                                 AnalysisHeader &header, size_t *headerBytes)
{
    // A sound file given where an analysis belongs would otherwise pass as a header whose texts
    // are sample bytes.
    if (available >= 4 && (std::memcmp(bytes, "RIFF", 4) == 0 || std::memcmp(bytes, ".snd", 4) == 0))
        return HeaderStatus::SoundFile;
    // A coarse check that leaves out the texts. A file of 45 zero bytes passes: ten empty texts
    // take 10 bytes, and the other 35 fill eight numbers and part of the ninth.
    if (fileLength < kHeaderNumberBytes) return HeaderStatus::TooShort;
    size_t pos = 0;
    for (size_t t = 0; t < kHeaderTextCount; ++t) {
        // Once a text ends on the last available byte, room is 0 and the search below finds
        // nothing, so a file that ends among its texts also reports TextOverflow.
        const size_t room = available > pos ? available - pos : 0;
        // The limit counts the NUL: a text of 255 characters is accepted, one of 256 is not.
        const void *nul = std::memchr(bytes + pos, 0, std::min(room, kHeaderTextMaxBytes));
        if (nul == nullptr) return HeaderStatus::TextOverflow;
        const size_t length = size_t(static_cast<const unsigned char *>(nul) - (bytes + pos));
        headerTexts(header, t)->assign(reinterpret_cast<const char *>(bytes + pos), length);
        pos += length + 1;
    }
    // A file ending inside the numbers leaves the fields not reached as they were; a field cut in
    // the middle takes the bytes that are there.
    for (size_t n = 0; n < 10; ++n) {
        // With pos 20 and 50 bytes available, numbers 0 to 6 are whole, number 7 at offset 48 gets
        // two bytes, and numbers 8 and 9 at 52 and 56 are skipped.
        const size_t at = pos + 4 * n;
        if (at >= available) continue;
        std::memcpy(numberField(header, n), bytes + at, std::min<size_t>(4, available - at));
        // In a cut field that was 0 before, the swap leaves the missing low-order bytes zero.
        if (hostIsLittleEndian) swapBytes4(numberField(header, n));
    }
    if (headerBytes != nullptr) *headerBytes = pos + kHeaderNumberBytes;
    return HeaderStatus::Ok;
}

HeaderStatus readAnalysisHeader(int fd, AnalysisHeader &header)
{
    const off_t length = fileLength(fd);
    if (length < 0) return HeaderStatus::ReadError;
    // Tested before any byte is read, so a sound file shorter than 40 bytes reports TooShort, not
    // SoundFile.
    if (length < off_t(kHeaderNumberBytes)) return HeaderStatus::TooShort;
    if (!seekTo(fd, 0)) return HeaderStatus::ReadError;
    // 10 * 256 + 40 = 2600 bytes hold the longest header the parser accepts. The read may run on
    // into the frame data, which is why the descriptor is moved back to headerBytes afterwards.
    unsigned char bytes[kHeaderMaxBytes];
    const ssize_t got = readFully(fd, bytes, sizeof bytes);
    if (got < 0) return HeaderStatus::ReadError;
    size_t headerBytes = 0;
    const HeaderStatus status = parseAnalysisHeader(bytes, size_t(got), uint64_t(length), header, &headerBytes);
    if (status != HeaderStatus::Ok) return status;
    // Past the end when the numbers were cut short: the next read then finds the end of the file.
    if (!seekTo(fd, off_t(headerBytes))) return HeaderStatus::ReadError;
    return HeaderStatus::Ok;
}

// Splices the name in as plain text, so a percent sign in a file name stays literal. The format
// must contain a %s, because the position found is used directly.
std::string namedMessage(const char *format, const char *name)
{
    const std::string text = format;
    const size_t at = text.find("%s");
    return text.substr(0, at) + name + text.substr(at + 2);
}

std::string headerStatusMessage(HeaderStatus status, const char *name)
{
    switch (status) {
    case HeaderStatus::TooShort: return kHeaderInvalid;
    case HeaderStatus::TextOverflow: return kHeaderTextOverflow;
    case HeaderStatus::ReadError: return kHeaderReadError;
    case HeaderStatus::SoundFile: return namedMessage(kSoundFileNotAnalysis, name);
    case HeaderStatus::Ok: break;
    }
    return "";
}

// Every kind of analysis file and what a refusal calls it; a new kind is a new row.
struct AnalysisKindRow {
    AnalysisKind kind;
    const char *formatText;  // nullptr: named by its layouts
    // Carries its own article, so kindRefusal can join two nouns into a sentence.
    const char *noun;
};
// Unknown has no row, which is how kindRow comes to return nullptr for it and kindRefusal to
// accept it.
static constexpr AnalysisKindRow kAnalysisKinds[] = {
    {AnalysisKind::Harmonic, nullptr, "a harmonic analysis"},
    {AnalysisKind::PartialTrack, kPartialTrackFormat, "a partial-track file"},
    {AnalysisKind::Residual, kResidualFormat, "a residual file"},
};

static const AnalysisKindRow *kindRow(AnalysisKind kind)
{
    for (const AnalysisKindRow &row : kAnalysisKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

AnalysisKind analysisKindOf(const std::string &analysisFormat)
{
    FormatCode layout;
    // Only the success of the lookup matters here: whichever layout is named, the kind is
    // Harmonic.
    if (formatFromName(analysisFormat, &layout)) return AnalysisKind::Harmonic;
    // The nullptr test must come first, since a std::string may not be compared with a null
    // pointer. The match is exact, so "mq" is not "MQ".
    for (const AnalysisKindRow &row : kAnalysisKinds)
        if (row.formatText != nullptr && analysisFormat == row.formatText) return row.kind;
    return AnalysisKind::Unknown;
}

std::string kindRefusal(AnalysisKind found, AnalysisKind wanted, const char *name)
{
    const AnalysisKindRow *is = kindRow(found);
    const AnalysisKindRow *not_ = kindRow(wanted);
    if (is == nullptr || not_ == nullptr || found == wanted) return "";
    return std::string(name) + " is " + is->noun + ", not " + not_->noun + "\n";
}

std::string wrongKindMessage(const AnalysisHeader &header, AnalysisKind wanted, const char *name)
{
    return kindRefusal(analysisKindOf(header.analysis_format), wanted, name);
}

// The one refusal of a header of the other kind, for a full read and for the early check alike.
static void refuseOtherKind(const AnalysisHeader &header, const char *name, AnalysisKind wanted)
{
    const std::string refusal = wrongKindMessage(header, wanted, name);
    // Passed as an argument, not as the format, because the text contains a file name.
    if (!refusal.empty()) failf("%s", refusal.c_str());
}

void rdat(int fd, AnalysisHeader &header, const char *name, AnalysisKind wanted)
{
    const HeaderStatus status = readAnalysisHeader(fd, header);
    if (status != HeaderStatus::Ok) failf("%s", headerStatusMessage(status, name).c_str());
    refuseOtherKind(header, name, wanted);
}

// Works on a header of its own, so nothing reaches the caller's. Other failures fall through to
// the rewind and come up again when the caller reads.
void refuseWrongKind(int fd, const char *name, AnalysisKind wanted)
{
    AnalysisHeader header;
    const HeaderStatus status = readAnalysisHeader(fd, header);
    if (status == HeaderStatus::SoundFile) failf("%s", headerStatusMessage(status, name).c_str());
    if (status == HeaderStatus::Ok) refuseOtherKind(header, name, wanted);
    seekTo(fd, 0);
}

void refuseAnalysisAsSound(int fd, const char *name)
{
    AnalysisHeader header;
    // Ok alone proves little, as sample data with NULs in suitable places also parses. The format
    // text must name a known kind too.
    const bool isAnalysis = readAnalysisHeader(fd, header) == HeaderStatus::Ok &&
                            analysisKindOf(header.analysis_format) != AnalysisKind::Unknown;
    seekTo(fd, 0);
    if (isAnalysis) failf("%s", namedMessage(kAnalysisNotSound, name).c_str());
}

size_t analysisHeaderBytes(const AnalysisHeader &header)
{
    size_t total = kHeaderNumberBytes;
    for (size_t t = 0; t < kHeaderTextCount; ++t) total += headerTexts(header, t)->size() + 1;
    return total;
}

std::vector<unsigned char> encodeAnalysisHeader(const AnalysisHeader &header)
{
    std::vector<unsigned char> bytes;
    // The size is exact, so the appends below never reallocate.
    bytes.reserve(analysisHeaderBytes(header));
    for (size_t t = 0; t < kHeaderTextCount; ++t) {
        // Texts go out at full length. To be read back unchanged they must have at most 255
        // characters and no NUL inside.
        const std::string &text = *headerTexts(header, t);
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
    }
    // numberField needs a non-const header. The bytes are swapped in number, so the copy keeps
    // host order.
    AnalysisHeader copy = header;
    for (size_t n = 0; n < 10; ++n) {
        unsigned char number[4];
        std::memcpy(number, numberField(copy, n), 4);
        if (hostIsLittleEndian) swapBytes4(number);
        bytes.insert(bytes.end(), number, number + 4);
    }
    return bytes;
}

void wdat(int fd, const AnalysisHeader &header)
{
    const std::vector<unsigned char> bytes = encodeAnalysisHeader(header);
    if (writeFully(fd, bytes.data(), bytes.size()) < 0) {
        failf("%s", kHeaderWriteError);
    }
}

namespace {

// In the order of HeaderField, which is the file's order: the texts, six floats, four integers.
constexpr const char *kUsualLines[] = {
    "Performer is %s\n",
    "Instrument is a %s\n",
    "Recorded on %s\n",
    "Pitch played is %s\n",
    "Dynamic level is %s\n",
    "Vibrato used: %s\n",
    "File contains %s of tone\n",
    "Analysis format is: %s\n",
    "Comments: %s\n",
    "Analysis begun at %s\n",
    "Analysis interp. factor is %f\n",
    "Signal sample rate is %f Hz\n",
    "Duration of tone is %f seconds\n",
    "Peak value of signal is %f\n",
    "Analysis fund. freq.is %f Hz\n",
    "Time between analysis frames is %f seconds\n",
    "Length of FFT used in analysis is %d\n",
    "Number of harmonics in analysis is %d\n",
    "No. of channels is %d\n",
    "Number of analysis frames is %d\n",
};
// Catches a missing or extra line but not two in the wrong order, which could pair a %d with a
// float.
static_assert(std::size(kUsualLines) == size_t(HeaderField::FrameCount) + 1);
// Separates the floats from the integers in printHeaderLines, so it must change together with the
// field order.
constexpr size_t kFloatCount = 6;

constexpr HeaderLine kDescription[] = {
    {HeaderField::Performer}, {HeaderField::Instrument}, {HeaderField::RecordDate}, {HeaderField::Pitch},
    {HeaderField::Dynamic},   {HeaderField::Vibrato},    {HeaderField::TonePart},
};

}  // namespace

void printHeaderLines(const AnalysisHeader &h, const HeaderLine *lines, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const size_t index = size_t(lines[i].field);
        // Used as the printf format itself, so a caller's form must have the one conversion that
        // fits the field's type.
        const char *form = lines[i].form != nullptr ? lines[i].form : kUsualLines[index];
        if (index < kHeaderTextCount) {
            std::printf(form, headerTexts(h, index)->c_str());
            continue;
        }
        // For FftLength, index 16 gives number 6, which is fft_length; 16 is not below 10 + 6, so
        // it prints as an int.
        const void *number = numberField(const_cast<AnalysisHeader &>(h), index - kHeaderTextCount);
        if (index < kHeaderTextCount + kFloatCount)
            std::printf(form, double(*static_cast<const float *>(number)));
        else
            std::printf(form, int(*static_cast<const int32_t *>(number)));
    }
}

void printHeaderDescription(const AnalysisHeader &h) { printHeaderLines(h, kDescription); }

std::string localTimeText()
{
    const time_t now = std::time(nullptr);
    char text[64];
    const struct tm *local = std::localtime(&now);
    // strftime returns 0 when the result does not fit. The fallback keeps the same 24 characters
    // and newline.
    if (local == nullptr || std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", local) == 0)
        return "Thu Jan  1 00:00:00 1970\n";
    return text;
}

}  // namespace veska
