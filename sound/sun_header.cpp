// SPDX-License-Identifier: GPL-3.0-or-later
// The Sun/NeXT header: reading and checking, writing, and patching the data size at the end.
#include "sound/sun_header.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/byte_order.h"
#include "fileio/descriptor.h"
#include "base/errors.h"
#include "sound/sound_kind.h"

namespace veska {

namespace {
// Reads, builds and patches the seven big-endian 32-bit words at the head of a Sun/NeXT file:
// magic, data offset, data size, encoding, rate, channels and an annotation word. parseSndHeader
// checks an input and leaves the descriptor at its first sample, encodeSndHeader lays out the
// bytes writeSndHeader puts on disk, and patchSndHeader sets the size once the data is written.
// readSndHdr, writeSndHdr and fixSndHdr wrap these and turn a failure into a message and exit.
constexpr uint32_t kSndMagic = 0x2e736e64;  // ".snd"

// The index counts words, not bytes: word 3 starts at byte 12. The cast back to unsigned keeps an
// offset of 2^31 or more from turning negative.
uint32_t bigWordAt(const unsigned char *bytes, size_t word)
{
    return uint32_t(loadBigInt32(bytes + 4 * word));
}

HeaderResult failure(HeaderFailure what, int savedErrno = 0, int value = 0)
{
    return HeaderResult{what, savedErrno, value};
}
}  // namespace

// The stored data size (word 2) is not looked at; the count comes from the file's length, so a
// file whose size was never patched still reads in full. Fields are filled in before the later
// checks, so after a failure header may hold refused values.
HeaderResult parseSndHeader(int fd, SndHeader &header)
{
    unsigned char bytes[kSndHeaderBytes];
    const ssize_t got = readFully(fd, bytes, sizeof bytes);
    if (got < 0) return failure(HeaderFailure::SndReadError, errno);
    if (size_t(got) < sizeof bytes) return failure(HeaderFailure::SndShortHeader);
    if (bigWordAt(bytes, 0) != kSndMagic) return failure(HeaderFailure::SndBadMagic);

    header.dataOffset = bigWordAt(bytes, 1);
    header.encoding = int32_t(bigWordAt(bytes, 3));
    header.sampleRate = int32_t(bigWordAt(bytes, 4));
    header.channels = int32_t(bigWordAt(bytes, 5));

    const off_t length = fileLength(fd);
    if (length < 0) return failure(HeaderFailure::SndLengthUnknown, errno);
    uint64_t width = 0;
    if (header.encoding == kSndEncodingFloat32) width = 4;
    else if (header.encoding == kSndEncodingInt16) width = 2;
    else return failure(HeaderFailure::SndUnsupportedEncoding, 0, header.encoding);
    // A channel count of 0 would divide by zero below; a negative one is no count at all.
    if (header.channels <= 0) return failure(HeaderFailure::SndBadChannels);

    // An offset past the end leaves no samples (rather than a count wrapped around).
    const uint64_t fileBytes = uint64_t(length);
    const uint64_t sampleBytes = fileBytes > header.dataOffset ? fileBytes - header.dataOffset : 0;
    // A frame is one sample of every channel, and an incomplete last frame is dropped. For a
    // 1030-byte file with offset 28 in 16-bit stereo, 1002 / (2 * 2) gives 250 frames.
    header.count = int64_t(sampleBytes / (uint64_t(header.channels) * width));

    // The seek is needed even after reading the header, as a longer annotation puts the data
    // beyond these 28 bytes.
    if (!seekTo(fd, off_t(header.dataOffset))) return failure(HeaderFailure::SndSeekData, errno);
    return HeaderResult{};
}

SndHeader readSndHdr(int fd)
{
    SndHeader header;
    const HeaderResult result = parseSndHeader(fd, header);
    if (result.failure != HeaderFailure::None) headerFailureExit(result);
    return header;
}

std::vector<unsigned char> encodeSndHeader(int32_t sampleRate, int32_t channels, uint32_t dataBytes,
                                           int32_t encoding)
{
    if (encoding != kSndEncodingInt16 && encoding != kSndEncodingFloat32) return {};
    std::vector<unsigned char> bytes(kSndHeaderBytes, 0);
    storeBigInt32(&bytes[0], int(kSndMagic));
    // The data offset equals the header's length, so samples follow directly; patchSndHeader later
    // subtracts this word from the file's length.
    storeBigInt32(&bytes[4], int(kSndHeaderBytes));
    storeBigInt32(&bytes[8], int(dataBytes));
    storeBigInt32(&bytes[12], encoding);
    storeBigInt32(&bytes[16], sampleRate);
    storeBigInt32(&bytes[20], channels);
    return bytes;  // the annotation word stays zero
}

// The count is in frames: 1000 frames of stereo floats give a data size of 8000 bytes. The width
// of 2 assumed for an unknown encoding never reaches the disk, because encodeSndHeader then
// returns no bytes.
HeaderResult writeSndHeader(int fd, int32_t sampleRate, int32_t channels, int32_t count, int32_t encoding)
{
    const uint32_t width = encoding == kSndEncodingFloat32 ? 4 : 2;
    const std::vector<unsigned char> bytes =
        encodeSndHeader(sampleRate, channels, uint32_t(count) * uint32_t(channels) * width, encoding);
    if (bytes.empty()) return headerFailureNow(HeaderFailure::SndWriteEncoding);
    if (writeFully(fd, bytes.data(), bytes.size()) < 0) return headerFailureNow(HeaderFailure::SndWrite);
    return HeaderResult{};
}

void writeSndHdr(int fd, int32_t sampleRate, int32_t channels, int32_t count, int32_t encoding)
{
    headerResultOrExit(writeSndHeader(fd, sampleRate, channels, count, encoding));
}

// Both paths leave the descriptor near the start of the file, not at its end, so samples must not
// be written after this without a seek.
HeaderResult patchSndHeader(int fd)
{
    const off_t length = fileLength(fd);
    if (length < 0) return headerFailureNow(HeaderFailure::SndPatchLength);
    if (!seekTo(fd, 0)) return headerFailureNow(HeaderFailure::SndPatchSeekStart);
    unsigned char bytes[kSndHeaderBytes];
    const ssize_t got = readFully(fd, bytes, sizeof bytes);
    if (got < 0) {
        // Write-only descriptor: the header cannot be checked, only its size field set.
        if (!seekTo(fd, 8)) return headerFailureNow(HeaderFailure::SndPatchSeekDataSize);
        unsigned char size[4];
        storeBigInt32(size, int(uint32_t(length) - uint32_t(kSndHeaderBytes)));
        if (writeFully(fd, size, 4) < 0) return headerFailureNow(HeaderFailure::SndPatchWriteDataSize);
        return HeaderResult{};
    }
    if (size_t(got) < sizeof bytes) return headerFailureNow(HeaderFailure::SndPatchShort);
    if (std::memcmp(bytes, ".snd", 4) != 0) return headerFailureNow(HeaderFailure::SndPatchForeign);
    // The offset comes from the header itself, so a longer annotation is allowed for: 1100 bytes
    // with offset 100 give 1000. The other words go back as they were read.
    storeBigInt32(bytes + 8, int(uint32_t(length) - bigWordAt(bytes, 1)));
    // Reading moved the position past the header; without this seek the write would land on the
    // bytes after it.
    if (!seekTo(fd, 0)) return headerFailureNow(HeaderFailure::SndPatchReseek);
    if (writeFully(fd, bytes, sizeof bytes) < 0) return headerFailureNow(HeaderFailure::SndPatchWrite);
    return HeaderResult{};
}

void fixSndHdr(int fd) { headerResultOrExit(patchSndHeader(fd)); }

}  // namespace veska
