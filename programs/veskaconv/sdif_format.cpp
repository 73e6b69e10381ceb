// SPDX-License-Identifier: GPL-3.0-or-later
// SDIF files: writing 1NVT, 1TRC and 1HRM frames, and reading partials back from 1TRC or 1HRM.
#include "programs/veskaconv/sdif_format.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "analysis/track_time.h"
#include "base/math_constants.h"
#include "programs/veskaconv/interchange_bytes.h"

using namespace veska;

namespace {

// Writes track sets and harmonic analyses as SDIF frames of one matrix each, and turns 1TRC or
// 1HRM frames back into partials. Both writers collect big-endian bytes in a buffer: the file
// header, a 1NVT table with the analysis header, then one frame per time step, passing the buffer
// on whenever it is large enough. The reader walks a file held in memory and checks each size
// against the room left before using it. It joins rows of successive frames by their index and
// takes the analysis header back from a table that has the entry the writers put there.
constexpr uint32_t kSdifFloat32 = 0x0004;
// The low byte of a data type is its element size, which readSdif uses: 0x0301 has 1-byte
// elements, 0x0004 has 4-byte ones.
constexpr uint32_t kSdifText = 0x0301;
// The stream of the partial frames; the 1NVT table goes out under stream 0.
constexpr uint32_t kTrackStream = 1;
constexpr size_t kFileHeaderBytes = 16;
// 4 + 4 + 8 + 4 + 4 bytes. A frame's size field does not count the first 8, the type and the size
// itself, hence the "- 8" wherever it is written or checked.
constexpr size_t kFrameHeaderBytes = 24;  // type, size, time, stream, matrix count
constexpr size_t kMatrixHeaderBytes = 16; // type, data type, rows, columns

// Rounds up to a multiple of 8: 0 stays 0, 8 stays 8, 13 becomes 16.
size_t padded8(size_t bytes)
{
    return (bytes + 7) / 8 * 8;
}

void putFileHeader(ByteBuffer &out)
{
    putChars(out, "SDIF");
    // The number of bytes that follow, two 4-byte versions; with the 8 before them they make the
    // 16 of kFileHeaderBytes.
    putBig32(out, 8);
    putBig32(out, 3);  // the standard's version
    putBig32(out, 1);  // the types' version
}

// A frame of one matrix; data holds the matrix's elements, already big-endian.
void putFrame(ByteBuffer &out, const char *type, double timeSeconds, uint32_t stream, uint32_t dataType,
              uint32_t rows, uint32_t columns, const ByteBuffer &data)
{
    const size_t dataBytes = padded8(data.size());
    putChars(out, type);
    // For one row of four floats, 16 bytes, this is 24 - 8 + 16 + 16 = 48, and the whole frame
    // takes 56.
    putBig32(out, uint32_t(kFrameHeaderBytes - 8 + kMatrixHeaderBytes + dataBytes));
    putDouble(out, timeSeconds, true);
    putBig32(out, stream);
    putBig32(out, 1);
    // The matrix repeats the frame's type, and readSdif looks for partials only in matrices whose
    // type matches their frame's.
    putChars(out, type);
    putBig32(out, dataType);
    putBig32(out, rows);
    putBig32(out, columns);
    out.insert(out.end(), data.begin(), data.end());
    // Zeros fill the data up to the next multiple of 8. Rows and columns still describe the
    // unpadded data, so a reader has to do the same rounding.
    out.insert(out.end(), dataBytes - data.size(), 0);
}

// The column order is the one readSdif expects: index, frequency, amplitude, phase. A float holds
// whole-number indices exactly up to 16777216.
void putRow(ByteBuffer &data, double index, double freq, double amplitude, double phase)
{
    putBigFloat(data, float(index));
    putBigFloat(data, float(freq));
    putBigFloat(data, float(amplitude));
    putBigFloat(data, float(phase));
}

// Tabs, newlines and backslashes in a text would end its entry early.
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Reverses escaped: backslash and t become a tab, backslash and n a newline, and a backslash
// before any other character gives that character.
std::string unescaped(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept; the test also stops the
        // next step from reading past the text.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

// The order has to match the index headerTexts takes, and readHeaderTable refers to
// analysis_format by its position, 7.
constexpr const char *kTextNames[kHeaderTextCount] = {"performer", "instrument", "record_date", "pitch",
                                                      "dynamic", "vibrato", "tone_part", "analysis_format",
                                                      "comments", "analysis_date"};

// Exactly one of the two member pointers is set in each entry, and that tells both the writer and
// the reader whether the field is a float or an integer.
struct NumberField {
    const char *name;
    float AnalysisHeader::*real;
    int32_t AnalysisHeader::*whole;
};
constexpr NumberField kNumberFields[] = {
    {"interp_factor", &AnalysisHeader::interp_factor, nullptr},
    {"sample_rate", &AnalysisHeader::sample_rate, nullptr},
    {"duration", &AnalysisHeader::duration, nullptr},
    {"peak", &AnalysisHeader::peak, nullptr},
    {"fundamental", &AnalysisHeader::fundamental, nullptr},
    {"frame_period", &AnalysisHeader::frame_period, nullptr},
    {"fft_length", nullptr, &AnalysisHeader::fft_length},
    {"harmonic_count", nullptr, &AnalysisHeader::harmonic_count},
    {"channel_count", nullptr, &AnalysisHeader::channel_count},
    {"frame_count", nullptr, &AnalysisHeader::frame_count},
};

// The header as name-value lines, every number exact.
std::string headerTable(const AnalysisHeader &header)
{
    std::string table;
    for (size_t i = 0; i < kHeaderTextCount; ++i)
        table += std::string(kTextNames[i]) + "\t" + escaped(*headerTexts(header, i)) + "\n";
    // Long enough for both forms: nine digits with sign, point and exponent, or an int32 of at
    // most 11 characters.
    char value[64];
    for (const NumberField &field : kNumberFields) {
        if (field.real != nullptr) std::snprintf(value, sizeof value, "%.9g", double(header.*field.real));
        else std::snprintf(value, sizeof value, "%" PRId32, header.*field.whole);
        table += std::string(field.name) + "\t" + value + "\n";
    }
    return table;
}

// Takes the entries of a table of ours into header; true when it held the format's entry.
bool readHeaderTable(const unsigned char *text, size_t size, AnalysisHeader &header)
{
    bool found = false;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && text[end] != '\n') ++end;
        const std::string line(reinterpret_cast<const char *>(text) + start, end - start);
        // Steps over the newline. A last line without one puts start one past size, which ends the
        // loop after that line has been read.
        start = end + 1;
        const size_t tab = line.find('\t');
        // Lines without a tab hold no name-value pair and are passed over, so they do not make the
        // table unreadable.
        if (tab == std::string::npos) continue;
        const std::string name = line.substr(0, tab);
        // Only the first tab divides the line; tabs inside a value were escaped when it was
        // written.
        const std::string value = unescaped(line.substr(tab + 1));
        for (size_t i = 0; i < kHeaderTextCount; ++i)
            if (name == kTextNames[i]) {
                *headerTexts(header, i) = value.substr(0, kHeaderTextMaxBytes - 1);
                // Entry 7 is analysis_format. It alone marks the table as the suite's own; the
                // other names may be missing.
                if (i == 7) found = true;
            }
        for (const NumberField &field : kNumberFields) {
            if (name != field.name) continue;
            const double number = std::strtod(value.c_str(), nullptr);
            // Infinities, NaN and numbers beyond 2e9 leave the field as it was. The limit lies
            // below 2147483647, so the conversion to int32_t cannot overflow.
            if (!std::isfinite(number) || std::fabs(number) > 2e9) continue;
            if (field.real != nullptr) header.*field.real = float(number);
            else header.*field.whole = int32_t(number);
        }
    }
    return found;
}

}  // namespace

// Looks at the four opening characters alone; the sizes behind them are checked by readSdif.
bool isSdif(const unsigned char *bytes, size_t size)
{
    return size >= 4 && std::memcmp(bytes, "SDIF", 4) == 0;
}

bool writeSdifTracks(BufferedWriter &writer, const TrackSet &tracks)
{
    const AnalysisHeader &header = tracks.header;
    const double sr = header.sample_rate;
    int32_t slotCount = 0;
    // One slot per partial, indexed by the partial's number. Slots start at 0 and are written plus
    // 1, so indices in the file start at 1.
    const std::vector<int32_t> slots = assignSlots(tracks, &slotCount);
    ByteBuffer out;
    putFileHeader(out);
    const std::string table = headerTable(header);
    // The text is stored as a matrix of one column with a row for each byte.
    putFrame(out, "1NVT", 0, 0, kSdifText, uint32_t(table.size()), 1, ByteBuffer(table.begin(), table.end()));
    ByteBuffer data;
    for (size_t r = 0; r < tracks.frames.size(); ++r) {
        data.clear();
        const std::vector<PeakRecord> &frame = tracks.frames[r];
        for (size_t i = 0; i < frame.size(); ++i)
            putRow(data, slots[size_t(tracks.partialOf[r][i])] + 1, frame[i].freq, recordAmplitude(frame[i], sr),
                   recordPhase(frame[i], sr));
        // A frame whose window centre lies before the recording (a short FFT) is put at its start.
        const double time = std::max(0.0, (double(r) + firstFrameTime(header)) * double(header.frame_period));
        putFrame(out, "1TRC", time, kTrackStream, kSdifFloat32, uint32_t(frame.size()), 4, data);
        // Passes the bytes on in pieces so that a long analysis is not held in memory a second
        // time; the rest goes out after the loop.
        if (out.size() >= kDefaultWriterBytes) {
            if (!writerWrite(writer, out.data(), out.size())) return false;
            out.clear();
        }
    }
    return writerWrite(writer, out.data(), out.size());
}

// matrixType names both frames and matrices; the rows are the same for 1TRC and 1HRM.
bool writeSdifHarmonics(BufferedWriter &writer, const HarmonicData &data, const char *matrixType)
{
    const AnalysisHeader &header = data.header;
    const int harmonics = data.harmonicCount;
    ByteBuffer out;
    putFileHeader(out);
    const std::string table = headerTable(header);
    putFrame(out, "1NVT", 0, 0, kSdifText, uint32_t(table.size()), 1, ByteBuffer(table.begin(), table.end()));
    // Phases run on from the initial ones at the mean frequency of each step.
    std::vector<double> phase(size_t(harmonics) + 1, 0), previousFreq(size_t(harmonics) + 1, 0);
    for (int h = 1; h <= harmonics; ++h) {
        // The full layout has its own order of pairs, so the position is looked up; otherwise the
        // harmonic number is the position. A harmonic beyond the stored phases starts at 0.
        const size_t at = data.format == FormatCode::Full ? fullPairOfHarmonic(h) : size_t(h);
        if (at < data.initialPhases.size()) phase[size_t(h)] = data.initialPhases[at];
    }
    const double period = header.frame_period;
    ByteBuffer rows;
    for (int j = 0; j < data.frameCount; ++j) {
        rows.clear();
        for (int h = 1; h <= harmonics; ++h) {
            const double freq = double(h) * header.fundamental + data.deviationAt(j, h);
            // 2 pi times the mean of the two frequencies times the period, with the 2 cancelled.
            // From 440 to 442 Hz over 0.01 s the phase advances by pi * 882 * 0.01, or 8.82 pi.
            // Frame 0 has no previous frequency and keeps the initial phase.
            if (j > 0) phase[size_t(h)] += kPi * (previousFreq[size_t(h)] + freq) * period;
            // Wrapped at every step, so the sum stays small and keeps its precision over a long
            // sound.
            phase[size_t(h)] = wrappedPhase(phase[size_t(h)]);
            previousFreq[size_t(h)] = freq;
            putRow(rows, h, freq, data.amplitudeAt(j, h) / kFullScale, phase[size_t(h)]);
        }
        // The time is computed from the frame number, not summed, so rounding does not build up.
        putFrame(out, matrixType, j * period, kTrackStream, kSdifFloat32, uint32_t(harmonics), 4, rows);
        if (out.size() >= kDefaultWriterBytes) {
            if (!writerWrite(writer, out.data(), out.size())) return false;
            out.clear();
        }
    }
    return writerWrite(writer, out.data(), out.size());
}

namespace {

// Offsets are counted from the start of the file, so a message can be checked in a hex dump.
std::string at(size_t offset, const char *what)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s at byte %zu", what, offset);
    return text;
}

// The first four fields come from the file and the last two are derived from them. type has a
// fifth byte that stays zero, so the four copied characters form a C string.
struct MatrixHeader {
    char type[5] = {};
    uint32_t dataType = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
    size_t elementBytes = 0;
    size_t dataBytes = 0;  // padded
};

}  // namespace

// Stops at the first problem and returns its text; analysis may then be partly filled and is not
// to be used.
std::string readSdif(const unsigned char *bytes, size_t size, ImportedAnalysis &analysis)
{
    if (size < kFileHeaderBytes || !isSdif(bytes, size)) return "not an SDIF file (too short for its header)";
    const uint32_t headerRest = getBig32(bytes + 4);
    // The size test above guarantees at least 16 bytes, so size - 8 cannot wrap around.
    if (headerRest < 8 || headerRest > size - 8) return at(4, "an SDIF header size the file cannot hold");
    size_t offset = 8 + size_t(headerRest);
    analysis = ImportedAnalysis();
    std::map<uint32_t, size_t> previous, current;  // index -> partial, in the last frame and this one
    char kind[5] = {};
    bool haveStream = false;
    uint32_t stream = 0;
    double lastTime = 0;
    size_t frames = 0;
    while (offset < size) {
        if (size - offset < kFrameHeaderBytes) return at(offset, "the file ends inside a frame header");
        const unsigned char *frame = bytes + offset;
        const uint32_t frameRest = getBig32(frame + 4);
        // At least the 16 remaining bytes of the frame header must be counted. Once this has
        // passed, frameEnd lies within the file, and the matrix checks build on that.
        if (frameRest < kFrameHeaderBytes - 8 || frameRest > size - offset - 8)
            return at(offset, "a frame size that runs past the end of the file");
        const size_t frameEnd = offset + 8 + frameRest;
        const double time = getDouble(frame + 8, true);
        const uint32_t frameStream = getBig32(frame + 16);
        const uint32_t matrices = getBig32(frame + 20);
        if (!std::isfinite(time) || time < 0 || time > 1e6) return at(offset + 8, "a frame time that is impossible");
        const bool isPartials = std::memcmp(frame, "1TRC", 4) == 0 || std::memcmp(frame, "1HRM", 4) == 0;
        const bool isTable = std::memcmp(frame, "1NVT", 4) == 0;
        bool mine = false;
        if (isPartials) {
            // The first 1TRC or 1HRM frame fixes the stream and the type. Frames of another stream
            // or the other type are still checked for their sizes, but give no partials.
            if (!haveStream) {
                haveStream = true;
                stream = frameStream;
                std::memcpy(kind, frame, 4);
            }
            mine = frameStream == stream && std::memcmp(frame, kind, 4) == 0;
            if (mine) {
                // Equal times are accepted; only a step backwards is refused.
                if (frames > 0 && time < lastTime) return at(offset + 8, "a frame earlier than the one before it");
                lastTime = time;
                ++frames;
                current.clear();
            }
        }
        size_t m = offset + kFrameHeaderBytes;
        for (uint32_t k = 0; k < matrices; ++k) {
            // m does not pass frameEnd, as each matrix was checked against its room, so the
            // difference cannot wrap. A matrix count that is far too high ends here as well, since
            // each matrix uses at least 16 bytes.
            if (frameEnd - m < kMatrixHeaderBytes) return at(m, "a matrix header past the end of its frame");
            MatrixHeader mh;
            std::memcpy(mh.type, bytes + m, 4);
            mh.dataType = getBig32(bytes + m + 4);
            mh.rows = getBig32(bytes + m + 8);
            mh.columns = getBig32(bytes + m + 12);
            mh.elementBytes = mh.dataType & 0xff;
            const size_t room = frameEnd - m - kMatrixHeaderBytes;
            if (mh.elementBytes != 1 && mh.elementBytes != 2 && mh.elementBytes != 4 && mh.elementBytes != 8)
                return at(m + 4, "a matrix data type SDIF does not have");
            // Dividing the room avoids a product that could overflow. With 64 bytes left, 4
            // columns and 4-byte elements, 4 rows fit and 5 are refused. Zero columns are excluded
            // because they would divide by zero.
            if (mh.columns != 0 && mh.rows > room / mh.columns / mh.elementBytes)
                return at(m + 8, "a matrix larger than its frame");
            mh.dataBytes = padded8(size_t(mh.rows) * mh.columns * mh.elementBytes);
            // Checked again because the padding counts too: 12 bytes of data in 12 bytes of room
            // need 16.
            if (mh.dataBytes > room) return at(m + 8, "a matrix larger than its frame");
            const unsigned char *data = bytes + m + kMatrixHeaderBytes;
            // Tables are tried until one yields a header; later ones are then left alone.
            if (isTable && mh.elementBytes == 1 && !analysis.hasHeader)
                analysis.hasHeader = readHeaderTable(data, size_t(mh.rows) * mh.columns, analysis.header);
            if (mine && std::memcmp(mh.type, kind, 4) == 0) {
                const bool isFloat = mh.dataType == 0x0004 || mh.dataType == 0x0008;
                if (!isFloat) return at(m + 4, "a partial matrix whose data are not floats");
                if (mh.columns < 3) return at(m + 12, "a partial matrix of fewer than 3 columns");
                // One matrix with a fourth column sets this for the whole analysis; rows of three
                // columns keep a phase of 0.
                if (mh.columns >= 4) analysis.hasPhases = true;
                for (uint32_t row = 0; row < mh.rows; ++row) {
                    double v[4] = {0, 0, 0, 0};
                    const size_t used = mh.columns >= 4 ? 4 : 3;
                    for (size_t c = 0; c < used; ++c) {
                        // The step from row to row uses the matrix's real column count, so columns
                        // after the fourth are skipped.
                        const unsigned char *p = data + (size_t(row) * mh.columns + c) * mh.elementBytes;
                        v[c] = mh.elementBytes == 4 ? double(getBigFloat(p)) : getDouble(p, true);
                        if (!std::isfinite(v[c])) return at(size_t(p - bytes), "a value that is not a number");
                    }
                    const size_t rowAt = size_t(data - bytes) + size_t(row) * mh.columns * mh.elementBytes;
                    // The upper limit is 2 to the power 32, so the conversion to uint32_t below is
                    // exact.
                    if (v[0] < 0 || v[0] >= 4294967296.0 || v[0] != std::floor(v[0]))
                        return at(rowAt, "a partial index that is not a whole number");
                    if (v[1] < 0 || v[2] < 0) return at(rowAt, "a negative frequency or amplitude");
                    if (v[1] == 0) continue;  // no frequency: nothing a partial-track file could hold
                    const uint32_t index = uint32_t(v[0]);
                    if (current.count(index) != 0) return at(rowAt, "a partial index given twice in one frame");
                    const auto before = previous.find(index);
                    size_t partial;
                    // An index that was in the previous frame of this stream continues its
                    // partial, any other starts a new one. Index 5 in frames 1, 2 and 4 therefore
                    // gives two partials, as frame 3 breaks the first.
                    if (before != previous.end()) {
                        partial = before->second;
                    } else {
                        partial = analysis.partials.size();
                        analysis.partials.emplace_back();
                    }
                    current[index] = partial;
                    analysis.partials[partial].push_back({time, v[1], v[2], v[3]});
                }
            }
            m += kMatrixHeaderBytes + mh.dataBytes;
        }
        // This frame's indices become the ones to continue from. Frames that are not part of the
        // stream leave the map alone, so they do not break partials.
        if (mine) previous.swap(current);
        offset = frameEnd;
    }
    if (frames == 0) return "no 1TRC or 1HRM frames";
    // Used when the file carries no usable header, since SDIF partial rows do not state a sample
    // rate.
    analysis.sampleRateHz = 44100;
    if (analysis.hasHeader) {
        const double sr = analysis.header.sample_rate;
        // A rate outside 1000 to 1000000 discards the whole recovered header, not just the rate,
        // and the default stays.
        if (sr >= 1000 && sr <= 1e6) analysis.sampleRateHz = sr;
        else analysis.hasHeader = false;
    }
    return "";
}
