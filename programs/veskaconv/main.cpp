// SPDX-License-Identifier: GPL-3.0-or-later
// veskaconv: converts the suite's analyses into the files other tools read (SDIF, ATS, Csound's
// adsyn files, CSV) and partials of other tools (SDIF, ATS) into partial-track files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/harmonic_loader.h"
#include "analysis/header.h"
#include "analysis/residual_file.h"
#include "analysis/track_time.h"
#include "analysis/track_frame.h"
#include "base/errors.h"
#include "base/program.h"
#include "fileio/buffered_reader.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"
#include "fileio/output_file.h"
#include "programs/veskaconv/adsyn_format.h"
#include "programs/veskaconv/ats_format.h"
#include "programs/veskaconv/csv_format.h"
#include "programs/veskaconv/sdif_format.h"
#include "programs/veskaconv/track_set.h"

using namespace veska;

namespace {

// Reads the input once to tell its kind from its contents, then sends it down one of two paths: a
// harmonic analysis is loaded and written directly, while a partial-track, SDIF or ATS file first
// becomes a TrackSet that one shared function writes. The arguments, the output's type and a clash
// between the paths are settled before the input is read. A failure ends the program with a
// message where it is found, so the loaders return only complete data. Output passes through
// publish, which drops the file unless every write succeeded.
constexpr const char *kUsage =
    "Usage: %s [-t TYPE] [-r RESIDUAL] IN OUT\n"
    "  IN: a harmonic analysis, a partial-track file, an SDIF file (1TRC or 1HRM) or an ATS file;\n"
    "  OUT's type from its suffix, or TYPE: sdif, 1hrm, ats, het, ads, csv, mq\n"
    "  RESIDUAL: the residual trackex -r wrote with IN's tracks, into an ATS file's noise bands\n";

// Which of these an input can become is decided by the switches in convertHarmonics and
// convertTracks; what they do not list ends in cannotWrite.
enum class OutputType { Sdif, Sdif1hrm, Ats, Het, Ads, Csv, TrackFile };

// name is what -t and the suffix are compared with, what is the wording for messages.
struct TypeName {
    const char *name;
    OutputType type;
    const char *what;
};
constexpr TypeName kTypes[] = {
    {"sdif", OutputType::Sdif, "SDIF"},        {"1hrm", OutputType::Sdif1hrm, "SDIF 1HRM"},
    {"ats", OutputType::Ats, "ATS"},           {"het", OutputType::Het, "adsyn text"},
    {"ads", OutputType::Ads, "adsyn binary"}, {"csv", OutputType::Csv, "CSV"},
    {"mq", OutputType::TrackFile, "a partial-track file"},
};

// The pointers refer to argv's own strings. typeName and residualPath stay null when their options
// are absent, and later code tests for that.
struct Options {
    const char *inputPath = nullptr;
    const char *outputPath = nullptr;
    const char *typeName = nullptr;
    const char *residualPath = nullptr;
};

// Sdif and Ats differ only in the reader importTracks picks; from there on they share the path of
// Tracks.
enum class InputKind { Harmonic, Tracks, Sdif, Ats };

// sdif2ad stores partials by index, 1 to 1023.
constexpr int32_t kSdif2adIndices = 1023;

[[noreturn]] void usage(const char *program)
{
    std::printf(kUsage, program);
    std::exit(1);
}

Options parseArguments(int argc, char **argv)
{
    Options options;
    int next = 1;
    // Options come in pairs, and the first word that is neither -t nor -r ends them. For
    // "veskaconv -t csv a b" argc is 5 and next goes from 1 to 3, where "a" stops the loop. The
    // bound keeps argv[next + 1] inside the arguments. An option given twice takes its last value.
    for (; next + 1 < argc; next += 2) {
        if (std::strcmp(argv[next], "-t") == 0)
            options.typeName = argv[next + 1];
        else if (std::strcmp(argv[next], "-r") == 0)
            options.residualPath = argv[next + 1];
        else
            break;
    }
    // Exactly two words must remain. This also catches an option placed after the paths and an
    // option without its value: "-t a b" takes a as the type and leaves only one path.
    if (argc - next != 2) usage(argv[0]);
    options.inputPath = argv[next];
    options.outputPath = argv[next + 1];
    return options;
}

// As this does not return, callers need no return or break after it, and the switches below depend
// on that.
[[noreturn]] void inputFails(const char *path, const std::string &what)
{
    errorExitf("veskaconv: %s: %s", path, what.c_str());
}

// The result points into the static table, so it stays valid for the whole run; null means that no
// type has this name.
const TypeName *typeNamed(const std::string &name)
{
    for (const TypeName &t : kTypes)
        if (name == t.name) return &t;
    return nullptr;
}

// An explicit -t wins and the suffix is then not looked at, so any output name can be used with
// it.
const TypeName &outputType(const Options &options)
{
    if (options.typeName != nullptr) {
        if (const TypeName *t = typeNamed(options.typeName)) return *t;
        errorExitf("veskaconv: unknown type \"%s\" (sdif, 1hrm, ats, het, ads, csv, mq)", options.typeName);
    }
    const std::string path = options.outputPath;
    const size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory: "out.d/note" has no suffix,
    // "out.d/note.csv" has csv.
    std::string suffix = dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot + 1);
    for (char &c : suffix) c = char(std::tolower(static_cast<unsigned char>(c)));
    // 1hrm is a choice of matrix within SDIF rather than a suffix of its own, so it is reachable
    // only through -t.
    if (const TypeName *t = typeNamed(suffix); t != nullptr && t->type != OutputType::Sdif1hrm) return *t;
    errorExitf("veskaconv: %s: no type known by that suffix; give -t TYPE (sdif, 1hrm, ats, het, ads, csv, mq)",
               options.outputPath);
}

std::vector<unsigned char> readWholeFile(const char *path)
{
    const int fd = openInputFile(path);
    if (fd < 0) inputFails(path, std::strerror(errno));
    // A directory claims a length no buffer can hold, and a FIFO never ends.
    refuseUnreadableInput(fd, path, false);
    const off_t length = fileLength(fd);
    if (length < 0) inputFails(path, std::strerror(errno));
    // The length was checked for a negative value first, because converting -1 to size_t would ask
    // for an enormous buffer.
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    const ssize_t got = readFully(fd, bytes.data(), bytes.size());
    if (got < 0) inputFails(path, std::strerror(errno));
    // The file can have become shorter since its length was taken. The size is cut to the bytes
    // really read, as the parsers check their bounds against it.
    bytes.resize(size_t(got));
    ::close(fd);
    return bytes;
}

// The SDIF and ATS tests come first; only what neither claims is parsed as a header of the suite.
InputKind inputKind(const char *path, const std::vector<unsigned char> &bytes)
{
    if (isSdif(bytes.data(), bytes.size())) return InputKind::Sdif;
    if (isAts(bytes.data(), bytes.size())) return InputKind::Ats;
    AnalysisHeader header;
    size_t headerBytes = 0;
    // The parser is given no more than the longest header, and the size of the whole file
    // separately.
    const size_t available = std::min(bytes.size(), kHeaderMaxBytes);
    const HeaderStatus status = parseAnalysisHeader(bytes.data(), available, bytes.size(), header, &headerBytes);
    if (status == HeaderStatus::SoundFile) inputFails(path, "a sound file, not an analysis");
    if (status != HeaderStatus::Ok)
        inputFails(path, "neither an analysis of the suite (its header is damaged) nor an SDIF or ATS file");
    // The harmonic and track cases return and the residual case exits, so only a format of no
    // known kind reaches the message below the switch.
    switch (analysisKindOf(header.analysis_format)) {
    case AnalysisKind::Harmonic: return InputKind::Harmonic;
    case AnalysisKind::PartialTrack: return InputKind::Tracks;
    case AnalysisKind::Residual: inputFails(path, "a residual file, which no other tool's format holds");
    default: break;
    }
    inputFails(path, "an analysis of unknown format \"" + header.analysis_format + "\"");
}

// Opens the file again by its path; the bytes main has read served only to tell its kind.
HarmonicData loadHarmonicAnalysis(const char *path)
{
    HarmonicLoadRequest request;
    request.requireHarmonics = true;
    HarmonicData data;
    const HarmonicLoadResult result = loadHarmonicFile(path, request, data);
    // Every status except Ok ends the program inside its case, so no case falls into the next.
    switch (result.status) {
    case HarmonicLoadStatus::Ok: break;
    case HarmonicLoadStatus::CannotOpen: inputFails(path, std::strerror(errno));
    case HarmonicLoadStatus::NotAFile: errorExitAsIs(inputShapeMessage(result.shape, path).c_str());
    case HarmonicLoadStatus::BadHeader: inputFails(path, "a damaged analysis header");
    case HarmonicLoadStatus::WrongKind: inputFails(path, "not a harmonic analysis, read as one");
    case HarmonicLoadStatus::CountsInvalid: inputFails(path, "frame or harmonic counts that are impossible");
    case HarmonicLoadStatus::NoHarmonics: inputFails(path, "a harmonic analysis without harmonics");
    case HarmonicLoadStatus::UnknownFormat: inputFails(path, "a harmonic layout that is not known");
    case HarmonicLoadStatus::ShortPhases: inputFails(path, "the file ends inside its initial phases");
    }
    // Tested apart from the status, as the loader reports a short frame in its own field. A
    // negative value means that no frame was cut short.
    if (result.shortFrame >= 0)
        inputFails(path, "the file ends inside frame " + std::to_string(result.shortFrame) + " of its header's " +
                             std::to_string(data.header.frame_count));
    return data;
}

// Frames are read until the end of the file; the header's frame count does not limit the loop.
TrackSet loadTracks(const char *path)
{
    const int fd = openInputFile(path);
    if (fd < 0) inputFails(path, std::strerror(errno));
    TrackSet tracks;
    if (readAnalysisHeader(fd, tracks.header) != HeaderStatus::Ok) inputFails(path, "a damaged analysis header");
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (!(tracks.header.sample_rate > 0)) inputFails(path, "a sample rate that is impossible");
    BufferedReader reader = makeReader(fd);
    for (;;) {
        TrackFrame frame;
        const TrackFrameStatus status = readTrackFrame(reader, frame);
        if (status == TrackFrameStatus::EndOfFile) break;
        // The number of frames stored so far is the zero-based index of the frame being read.
        const std::string where = " (frame " + std::to_string(tracks.frames.size()) + ")";
        if (status == TrackFrameStatus::Truncated) inputFails(path, "the file ends inside a frame" + where);
        if (status == TrackFrameStatus::NegativeCount) inputFails(path, "a negative record count" + where);
        if (status != TrackFrameStatus::Ok) inputFails(path, std::strerror(errno));
        tracks.frames.push_back(std::move(frame.peaks));
    }
    ::close(fd);
    // Runs once every frame is stored. The writers look up partialOf for each peak, and nothing
    // else in this function sets it.
    tagPartials(tracks);
    return tracks;
}

TrackSet importTracks(const char *path, const std::vector<unsigned char> &bytes, InputKind kind)
{
    ImportedAnalysis analysis;
    // Both readers return an empty text on success and a description of the problem otherwise, so
    // one check serves for both.
    const std::string problem = kind == InputKind::Sdif ? readSdif(bytes.data(), bytes.size(), analysis)
                                                        : readAts(bytes.data(), bytes.size(), analysis);
    if (!problem.empty()) inputFails(path, problem);
    // Only the last part of the path is kept as the source's name: "/data/note.ats" gives
    // "note.ats".
    const char *base = std::strrchr(path, '/');
    analysis.sourceName = base != nullptr ? base + 1 : path;
    TrackSet tracks;
    // Here null means success; a non-null result is the text of the failure.
    if (const char *failure = buildTrackSet(analysis, tracks)) inputFails(path, failure);
    std::printf("%s: %zu partials %s; as a partial-track file %zu frames, %d partials\n", path,
                analysis.partials.size(), analysis.hasPhases ? "with phases" : "without phases (phases start at 0)",
                tracks.frames.size(), tracks.partialCount);
    return tracks;
}

// Writes through a writer into the output, which appears only when all of it was written.
template <typename Write> void publish(const char *path, Write write)
{
    OutputFile output;
    if (!openOutput(output, path)) errorExitf("veskaconv: %s: %s", path, std::strerror(errno));
    BufferedWriter writer = makeWriter(output.fd);
    // The flush is part of the condition because write can succeed while its last bytes are still
    // in the writer's buffer.
    if (!write(writer) || !writerFlush(writer)) {
        // The error is picked up before abandonOutput, which can change errno. If the writer
        // itself failed, its saved value is used, as errno may have been overwritten since.
        const int saved = writer.failed ? writer.savedErrno : errno;
        abandonOutput(output);
        errorExitf("veskaconv: %s: %s", path, std::strerror(saved));
    }
    if (!publishOutput(output)) errorExitf("veskaconv: %s: %s", path, std::strerror(errno));
}

[[noreturn]] void cannotWrite(const char *what, const TypeName &type)
{
    errorExitf("veskaconv: %s cannot be written as %s", what, type.what);
}

void convertHarmonics(const Options &options, const TypeName &type)
{
    const HarmonicData data = loadHarmonicAnalysis(options.inputPath);
    const char *out = options.outputPath;
    switch (type.type) {
    case OutputType::Sdif:
    case OutputType::Sdif1hrm: {
        // Both SDIF types carry the same rows and differ only in the type given to frames and
        // matrices.
        const char *matrix = type.type == OutputType::Sdif ? "1TRC" : "1HRM";
        publish(out, [&](BufferedWriter &w) { return writeSdifHarmonics(w, data, matrix); });
        break;
    }
    case OutputType::Het:
    case OutputType::Ads: {
        // The adsyn types cannot hold every frame, so what adsynPartials dropped is counted and
        // reported before the file is written.
        AdsynLosses losses;
        const std::vector<AdsynPartial> partials = adsynPartials(data, &losses);
        if (losses.framesMerged > 0)
            std::printf("%d frames fell on the millisecond of the frame before and were left out\n", losses.framesMerged);
        if (losses.framesPastEnd > 0) std::printf("%d frames after 32.766 s were left out\n", losses.framesPastEnd);
        publish(out, [&](BufferedWriter &w) {
            return type.type == OutputType::Het ? writeHetText(w, partials) : writeAdsBinary(w, partials);
        });
        break;
    }
    case OutputType::Csv: publish(out, [&](BufferedWriter &w) { return writeCsvHarmonics(w, data); }); break;
    // ats and mq arrive here: a harmonic analysis is not turned into partial tracks.
    default: cannotWrite("a harmonic analysis", type);
    }
    std::printf("%s: %d frames of %d harmonics written to %s as %s\n", options.inputPath, data.frameCount,
                data.harmonicCount, out, type.what);
}

// The residual of the tracks: as many frames as the track file holds, the same placement.
std::vector<float> loadResidual(const char *path, const TrackSet &tracks)
{
    const int fd = openInputFile(path);
    if (fd < 0) inputFails(path, std::strerror(errno));
    AnalysisHeader header;
    if (readAnalysisHeader(fd, header) != HeaderStatus::Ok) inputFails(path, "a damaged analysis header");
    const std::string refusal = wrongKindMessage(header, AnalysisKind::Residual, path);
    if (!refusal.empty()) errorExitAsIs(refusal.c_str());
    // Bands and track frames are paired by position, so period, FFT length, lead frames and frame
    // count must all agree. The periods are compared exactly, without a tolerance.
    if (header.frame_period != tracks.header.frame_period || header.fft_length != tracks.header.fft_length ||
        leadFrameCount(header) != leadFrameCount(tracks.header) || size_t(header.frame_count) != tracks.frames.size())
        inputFails(path, "the residual of another analysis than the tracks'");
    BufferedReader reader = makeReader(fd);
    std::vector<float> bands;
    const ResidualReadStatus status = readResidualFrames(reader, header, bands);
    ::close(fd);
    if (status == ResidualReadStatus::ReadError) inputFails(path, std::strerror(errno));
    if (status != ResidualReadStatus::Ok) inputFails(path, "a residual file cut short or with frames missing");
    return bands;
}

// Takes a finished TrackSet and does not ask where it came from, so imported partials and those of
// a track file are written alike.
void convertTracks(const Options &options, const TypeName &type, const TrackSet &tracks)
{
    const char *out = options.outputPath;
    // Declared out here because writeAts receives a pointer to it; it has to live until publish
    // returns.
    std::vector<float> residual;
    if (options.residualPath != nullptr) {
        // Refused before the residual is loaded, since the other writers take no residual and
        // would leave it out silently.
        if (type.type != OutputType::Ats) errorExitf("veskaconv: a residual goes only into ATS noise bands, not %s", type.what);
        residual = loadResidual(options.residualPath, tracks);
    }
    switch (type.type) {
    case OutputType::Sdif: publish(out, [&](BufferedWriter &w) { return writeSdifTracks(w, tracks); }); break;
    case OutputType::Ats:
        publish(out, [&](BufferedWriter &w) {
            return writeAts(w, tracks, options.residualPath != nullptr ? &residual : nullptr);
        });
        break;
    case OutputType::Csv: publish(out, [&](BufferedWriter &w) { return writeCsvTracks(w, tracks); }); break;
    case OutputType::TrackFile: publish(out, [&](BufferedWriter &w) { return writeTrackSet(w, tracks); }); break;
    // 1hrm, het and ads arrive here, the types that only a harmonic analysis can fill.
    default: cannotWrite("partial tracks", type);
    }
    int32_t slots = 0;
    // Called for the slot count alone, which is the figure reported as sounding at once; the
    // assignment itself is discarded.
    assignSlots(tracks, &slots);
    std::printf("%zu frames, %d partials (%d at most at once) written to %s as %s\n", tracks.frames.size(),
                tracks.partialCount, slots, out, type.what);
    // SDIF indices are slots plus 1, so 1023 slots still fit and the 1024th gets index 1024, the
    // first that sdif2ad drops.
    if (type.type == OutputType::Sdif && slots > kSdif2adIndices)
        std::printf("more than %d partials at once: sdif2ad keeps only those indexed below %d\n", kSdif2adIndices,
                    kSdif2adIndices + 1);
}

}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "veskaconv",
    "Converts analyses for other tools and back: a partial-track file to SDIF 1TRC, ATS or CSV; a\n"
    "harmonic analysis to SDIF 1TRC or 1HRM, Csound's adsyn text (.het) or binary (.ads) or CSV; an\n"
    "SDIF 1TRC/1HRM or ATS file (from hetro, atsa, SPEAR, Loris) to a partial-track file that\n"
    "trackview shows and trackosc2 plays. IN's kind is read from its contents, OUT's from its suffix.",
    "veskaconv note.mq note.sdif"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, kUsage);
    const Options options = parseArguments(argc, argv);
    // Resolved before the input is read, so an unknown type is reported without loading anything.
    const TypeName &type = outputType(options);
    // Comes before any file is opened, so the output cannot replace a file that is still to be
    // read. The residual counts as an input here.
    refuseOutputNamingInput(options.outputPath, {options.inputPath, options.residualPath});
    const std::vector<unsigned char> bytes = readWholeFile(options.inputPath);
    const InputKind kind = inputKind(options.inputPath, bytes);
    // convertHarmonics does not look at residualPath, so without this check the option would be
    // ignored without a word. Imported SDIF and ATS partials are refused too, as the residual
    // belongs to the frames of the track file.
    if (options.residualPath != nullptr && kind != InputKind::Tracks)
        errorExitf("veskaconv: a residual goes with the partial-track file it was measured with, not %s",
                   options.inputPath);
    if (kind == InputKind::Harmonic) {
        convertHarmonics(options, type);
    } else if (kind == InputKind::Tracks) {
        // Only track files are refused here; for SDIF and ATS input mq is a normal output.
        if (type.type == OutputType::TrackFile) errorExitf("veskaconv: %s is a partial-track file already", options.inputPath);
        convertTracks(options, type, loadTracks(options.inputPath));
    } else {
        // The import parses the bytes already in memory and does not open the file again.
        convertTracks(options, type, importTracks(options.inputPath, bytes, kind));
    }
    return 0;
}
