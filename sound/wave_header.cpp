// SPDX-License-Identifier: GPL-3.0-or-later
// The RIFF WAVE header: reading and checking, writing, and patching the sizes at the end.
#include "sound/wave_header.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/byte_order.h"
#include "fileio/buffered_reader.h"
#include "fileio/descriptor.h"
#include "base/errors.h"

namespace veska {

namespace {
uint16_t le16(const unsigned char *b)
{
    uint16_t v;
    std::memcpy(&v, b, 2);
    if (!hostIsLittleEndian) swapBytes2(&v);
    return v;
}

uint32_t le32(const unsigned char *b)
{
    uint32_t v;
    std::memcpy(&v, b, 4);
    if (!hostIsLittleEndian) swapBytes4(&v);
    return v;
}

void storeLe16(unsigned char *b, uint16_t v)
{
    if (!hostIsLittleEndian) swapBytes2(&v);
    std::memcpy(b, &v, 2);
}

void storeLe32(unsigned char *b, uint32_t v)
{
    if (!hostIsLittleEndian) swapBytes4(&v);
    std::memcpy(b, &v, 4);
}

HeaderResult failure(HeaderFailure what, int savedErrno = EINVAL, int value = 0)
{
    return HeaderResult{what, savedErrno, value};
}

// Reads exactly count bytes. Otherwise reports why: the system's error, or ENODATA at the end.
bool readExactly(BufferedReader &reader, void *dest, size_t count, int &savedErrno)
{
    const ssize_t got = readerRead(reader, dest, count);
    if (got == ssize_t(count)) return true;
    savedErrno = got < 0 ? errno : ENODATA;
    return false;
}

bool looksLikeChunkId(const unsigned char *id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7e) return false;
    return true;
}

// After a chunk of odd size: RIFF pads it to an even length, but some writers leave the pad byte
// out. The pad is skipped unless the chunk sought, or else only a sensible identifier, follows
// without it.
bool skipPadByte(BufferedReader &reader, const char *id)
{
    const off_t at = readerTell(reader);
    unsigned char next[5];
    const ssize_t got = readerRead(reader, next, sizeof next);
    bool unpadded = false;
    if (got == ssize_t(sizeof next)) {
        if (std::memcmp(next + 1, id, 4) == 0) unpadded = false;
        else if (std::memcmp(next, id, 4) == 0) unpadded = true;
        else unpadded = !looksLikeChunkId(next + 1) && looksLikeChunkId(next);
    }
    return readerSeek(reader, unpadded ? at : at + 1);
}

// Skips chunks until one named id; leaves the reader at its body. Every step moves at least 8 bytes
// forward, so a damaged file ends the search at its end. padded: a chunk of odd size may be followed
// by a pad byte.
HeaderResult findChunk(BufferedReader &reader, const char *id, uint32_t &size, bool padded,
                       HeaderFailure readFailure, HeaderFailure seekFailure)
{
    for (;;) {
        unsigned char chunk[8];
        int savedErrno = 0;
        if (!readExactly(reader, chunk, sizeof chunk, savedErrno)) return failure(readFailure, savedErrno);
        size = le32(chunk + 4);
        if (std::memcmp(chunk, id, 4) == 0) return HeaderResult{};
        if (!readerSkip(reader, off_t(size))) return failure(seekFailure, errno);
        if (padded && (size & 1) != 0 && !skipPadByte(reader, id)) return failure(seekFailure, errno);
    }
}

struct FormatTagText {
    int tag;
    const char *text;
};

constexpr FormatTagText kRefusedTags[] = {
    {0, "Sorry, this WAV file is in Microsoft Official Unknown format."},
    {2, "Sorry, this WAV file is in Microsoft ADPCM format."},
    {6, "Sorry, this WAV file is in Microsoft A-law format."},
    {7, "Sorry, this WAV file is in Microsoft U-law format."},
    {16, "Sorry, this WAV file is in OKI ADPCM format."},
    {21, "Sorry, this WAV file is in Digistd format."},
    {22, "Sorry, this WAV file is in Digifix format."},
    {257, "Sorry, this WAV file is in IBM U-law format."},
    {258, "Sorry, this WAV file is in IBM A-law format."},
    {259, "Sorry, this WAV file is in IBM ADPCM format."},
};
}  // namespace

const char *wavFormatTagText(int formatTag)
{
    for (const FormatTagText &entry : kRefusedTags)
        if (entry.tag == formatTag) return entry.text;
    return "Sorry, don't understand the format in the WAV file waveHdr.";
}

static HeaderResult parseWavHeaderFrom(BufferedReader &reader, WavHeader &header)
{
    int savedErrno = 0;
    unsigned char word[4];
    if (!readExactly(reader, word, 4, savedErrno)) return failure(HeaderFailure::WavRead, savedErrno);
    if (std::memcmp(word, "RIFF", 4) != 0) {
        const bool other = std::memcmp(word, "FORM", 4) == 0 || std::memcmp(word, "fLaC", 4) == 0;
        return failure(HeaderFailure::WavNotRiff, EINVAL, other ? kOtherSoundFormat : 0);
    }
    if (!readExactly(reader, word, 4, savedErrno)) return failure(HeaderFailure::WavRead, savedErrno);
    if (!readExactly(reader, word, 4, savedErrno)) return failure(HeaderFailure::WavRead, savedErrno);
    if (std::memcmp(word, "WAVE", 4) != 0) return failure(HeaderFailure::WavNotWave);

    uint32_t formatBytes = 0;
    // Before the format chunk no pad byte is skipped: files of this suite's lineage rely on it.
    HeaderResult found = findChunk(reader, "fmt ", formatBytes, false, HeaderFailure::WavNoFormatChunk,
                                   HeaderFailure::WavFormatChunkSeek);
    if (found.failure != HeaderFailure::None) return found;

    unsigned char tag[2];
    if (!readExactly(reader, tag, 2, savedErrno)) return failure(HeaderFailure::WavRead, savedErrno);
    header.formatTag = le16(tag);
    if (header.formatTag != 1 && header.formatTag != 3)
        return failure(HeaderFailure::WavFormatTagRefused, 0, header.formatTag);

    unsigned char body[14];  // channels, rate, byte rate, block align, bits per sample
    if (!readExactly(reader, body, sizeof body, savedErrno))
        return failure(HeaderFailure::WavFormatChunkRead, savedErrno);
    header.channels = le16(body);
    header.sampleRate = int32_t(le32(body + 2));
    header.bitsPerSample = le16(body + 12);

    if (formatBytes == 18) {
        unsigned char extension[2];
        if (!readExactly(reader, extension, 2, savedErrno))
            return failure(HeaderFailure::WavExtensionRead, savedErrno);
        if (le16(extension) != 0) return failure(HeaderFailure::WavExtensionNotZero);
    } else if (formatBytes > 16) {
        return failure(HeaderFailure::WavExtendedFormat);
    }

    found = findChunk(reader, "data", header.dataBytes, true, HeaderFailure::WavNoDataChunk,
                      HeaderFailure::WavDataChunkSeek);
    if (found.failure != HeaderFailure::None) return found;
    return HeaderResult{};
}

// The sound ends where the data chunk says when that lies within the file; a size of 0 or one past
// the end (a stream, a file whose sizes were never patched) leaves the rest of the file as sound.
static int64_t soundBytesOf(uint32_t dataBytes, off_t dataStart, off_t fileBytes)
{
    if (fileBytes < 0) return dataBytes;  // length unknown: believe the header
    const int64_t rest = fileBytes > dataStart ? int64_t(fileBytes - dataStart) : 0;
    return dataBytes != 0 && int64_t(dataBytes) <= rest ? int64_t(dataBytes) : rest;
}

HeaderResult parseWavHeader(int fd, WavHeader &header)
{
    BufferedReader reader = makeReader(fd, 4096);
    const HeaderResult result = parseWavHeaderFrom(reader, header);
    if (result.failure != HeaderFailure::None) return result;
    const off_t dataStart = readerTell(reader);
    header.soundBytes = soundBytesOf(header.dataBytes, dataStart, fileLength(fd));
    // Below 8 bits the byte width is 0: no count, and the opening sequence refuses the width.
    const uint32_t width = uint32_t(header.bitsPerSample) / 8;
    header.count = width == 0 ? 0 : header.soundBytes / width;
    // The reader ran ahead; the caller reads the samples from the descriptor's position.
    if (!seekTo(fd, dataStart)) return failure(HeaderFailure::WavDataChunkSeek, errno);
    return result;
}

WavHeader readWavHdr(int fd)
{
    WavHeader header;
    const HeaderResult result = parseWavHeader(fd, header);
    if (result.failure != HeaderFailure::None) headerFailureExit(result);
    return header;
}

std::vector<unsigned char> encodeWavHeader(int32_t sampleRate, int32_t channels, int32_t bitsPerSample,
                                           uint32_t riffBytes, uint32_t dataBytes)
{
    if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 32) return {};
    const bool isFloat = bitsPerSample == 32;
    std::vector<unsigned char> b(isFloat ? kWavFloatHeaderBytes : kWavHeaderBytes, 0);
    const uint16_t blockAlign = uint16_t(channels * (bitsPerSample / 8));
    std::memcpy(&b[0], "RIFF", 4);
    storeLe32(&b[4], riffBytes);
    std::memcpy(&b[8], "WAVE", 4);
    std::memcpy(&b[12], "fmt ", 4);
    storeLe32(&b[16], isFloat ? 18 : 16);
    storeLe16(&b[20], isFloat ? 3 : 1);
    storeLe16(&b[22], uint16_t(channels));
    storeLe32(&b[24], uint32_t(sampleRate));
    storeLe32(&b[28], uint32_t(sampleRate) * blockAlign);
    storeLe16(&b[32], blockAlign);
    storeLe16(&b[34], uint16_t(bitsPerSample));
    const size_t dataAt = isFloat ? 38 : 36;  // the extension size (0) sits at 36 for floats
    std::memcpy(&b[dataAt], "data", 4);
    storeLe32(&b[dataAt + 4], dataBytes);
    return b;
}

// The header goes out in the pieces a reader of the format expects: the first 36 bytes, the
// extension size for floats, the data chunk header.
static HeaderResult writeWavPieces(int fd, const std::vector<unsigned char> &bytes)
{
    const size_t dataAt = bytes.size() - 8;
    if (writeFully(fd, bytes.data(), 36) < 0 ||
        (dataAt > 36 && writeFully(fd, bytes.data() + 36, dataAt - 36) < 0) ||
        writeFully(fd, bytes.data() + dataAt, 8) < 0)
        return headerFailureNow(HeaderFailure::WavWrite);
    return HeaderResult{};
}

HeaderResult checkWavFormatOf(int32_t sampleRate, int32_t channels, int32_t bitsPerSample)
{
    HeaderResult result;
    if (channels != 1 && channels != 2 && channels != 4) result.failure = HeaderFailure::WavWriteChannels;
    else if (sampleRate < kWavMinRate || sampleRate > kWavMaxRate) result.failure = HeaderFailure::WavWriteRate;
    else if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 32) result.failure = HeaderFailure::WavWriteBits;
    return result;
}

void checkWavFormat(int32_t sampleRate, int32_t channels, int32_t bitsPerSample)
{
    headerResultOrExit(checkWavFormatOf(sampleRate, channels, bitsPerSample));
}

HeaderResult writeWavHeader(int fd, int32_t sampleRate, int32_t channels, int32_t bitsPerSample)
{
    const HeaderResult checked = checkWavFormatOf(sampleRate, channels, bitsPerSample);
    if (checked.failure != HeaderFailure::None) return checked;
    return writeWavPieces(fd, encodeWavHeader(sampleRate, channels, bitsPerSample, 0, 0));
}

void writeWavhdr(int fd, int32_t sampleRate, int32_t channels, int32_t count, int32_t bitsPerSample)
{
    (void)count;  // the sizes are patched after the data
    headerResultOrExit(writeWavHeader(fd, sampleRate, channels, bitsPerSample));
}

HeaderResult patchWavHeader(int fd)
{
    const off_t length = fileLength(fd);
    if (length < 0) return headerFailureNow(HeaderFailure::WavPatchLength);
    if (!seekTo(fd, 0)) return headerFailureNow(HeaderFailure::WavPatchSeekStart);
    std::vector<unsigned char> bytes(kWavFloatHeaderBytes, 0);
    const ssize_t got = readFully(fd, bytes.data(), bytes.size());
    const uint32_t fileBytes = uint32_t(length);
    if (got < 0) {
        // The header cannot be read back, so its width is unknown: the suite creates every output
        // readable, so this only meets a foreign descriptor; assume the 44-byte layout.
        if (!seekTo(fd, 4)) return headerFailureNow(HeaderFailure::WavPatchSeekRiffSize);
        unsigned char size[4];
        storeLe32(size, fileBytes - 8);
        if (writeFully(fd, size, 4) < 0) return headerFailureNow(HeaderFailure::WavPatchWriteRiffSize);
        if (!seekTo(fd, 40)) return headerFailureNow(HeaderFailure::WavPatchSeekDataSize);
        storeLe32(size, fileBytes - uint32_t(kWavHeaderBytes));
        if (writeFully(fd, size, 4) < 0) return headerFailureNow(HeaderFailure::WavPatchWriteDataSize);
        return HeaderResult{};
    }
    if (size_t(got) < kWavHeaderBytes) return headerFailureNow(HeaderFailure::WavPatchShort);
    const uint16_t formatTag = le16(&bytes[20]);
    if (std::memcmp(&bytes[0], "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0 ||
        std::memcmp(&bytes[12], "fmt ", 4) != 0 || (formatTag != 1 && formatTag != 3))
        return headerFailureNow(HeaderFailure::WavPatchForeign);
    const bool isFloat = le16(&bytes[34]) == 32;
    const size_t headerBytes = isFloat ? kWavFloatHeaderBytes : kWavHeaderBytes;
    bytes.resize(headerBytes);
    storeLe32(&bytes[4], fileBytes - 8);
    if (isFloat) {
        storeLe16(&bytes[36], 0);
        std::memcpy(&bytes[38], "data", 4);
    }
    storeLe32(&bytes[headerBytes - 4], fileBytes - uint32_t(headerBytes));
    if (!seekTo(fd, 0)) return headerFailureNow(HeaderFailure::WavPatchReseek);
    return writeWavPieces(fd, bytes);
}

void fixWavHdr(int fd) { headerResultOrExit(patchWavHeader(fd)); }

}  // namespace veska
