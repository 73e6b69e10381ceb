// SPDX-License-Identifier: GPL-3.0-or-later
// What went wrong while reading, writing or patching a sound file's header, and the one message
// each failure prints.
#pragma once

#include <string>

namespace veska {

// The parsers and writers only report a failure, so that they can be tested and fuzzed in one
// process; the routines programs call (readWavHdr, writeWavhdr, fixWavHdr, ...) turn it into its
// message and exit.
enum class HeaderFailure {
    None,
    // Sun/NeXT
    SndReadError,           // sysErrorExit "readSndHdr"
    SndShortHeader,         // "Unable to read entire .snd header . . . aborting.\n"
    SndBadMagic,            // "Incorrect magic number in .snd header . . . aborting.\n"
    SndBadChannels,         // "Incorrect channel count in .snd header . . . aborting.\n"
    SndUnsupportedEncoding, // ".snd file: Unsupported sample data type value %d\n" (value)
    SndLengthUnknown,       // sysErrorExit "readSndHdr"
    SndSeekData,            // sysErrorExit "readSndHdr() could not find data"
    // RIFF WAVE
    WavRead,                // sysErrorExit "readWavHdr"
    WavNotRiff,             // errorExit "Input file is not a RIFF WAVE file."
    WavNotWave,             // errorExit "Input file is not a WAVE file."
    WavNoFormatChunk,       // sysErrorExit "No format chunk found in WAVE file"
    WavFormatChunkSeek,     // sysErrorExit "Seek error on WAVE file while searching for format chunk"
    WavFormatTagRefused,    // errorExit with the text of the tag (value = the tag)
    WavFormatChunkRead,     // sysErrorExit "Reading 'fmt' chunk of WAVE file"
    WavExtensionRead,       // sysErrorExit "Error reading WAVE format chunk"
    WavExtensionNotZero,    // sysErrorExit "Unexpected format data in WAVE format chunk"
    WavExtendedFormat,      // sysErrorExit "Unsupported extended WAVE format (compressed?)"
    WavNoDataChunk,         // sysErrorExit "No data chunk found in WAVE file"
    WavDataChunkSeek,       // sysErrorExit "Searching for data chunk in WAVE file"
    // Raw files have no header, but their samples start at the beginning again
    RawRewind,              // sysErrorExit "openSoundInput"
    // Writing a header
    WavWriteChannels,       // "Number of channels should be 1 (mono), 2 (stereo), or 4 (quad).\n"
    WavWriteRate,           // "Specified sample rate is outside reasonable limits (500 Hz - 50000 Hz)\n"
    WavWriteBits,           // "Sample size should be 8, 16, or 32.\n "
    WavWrite,               // sysErrorExit "writeWavhdr()"
    SndWriteEncoding,       // "Unrecognized sample data type.\n"
    SndWrite,               // sysErrorExit "writeSndHdr"
    // Patching the sizes after the data
    WavPatchLength,         // sysErrorExit "fixWavHdr() determining sound file size"
    WavPatchSeekStart,      // sysErrorExit "fixWavHdr() seeking the beginning of the file"
    WavPatchSeekRiffSize,   // sysErrorExit "fixWavHdr() seeking the RIFF chunk size field"
    WavPatchWriteRiffSize,  // sysErrorExit "fixWavHdr() writing RIFF chunk size to WAVE header"
    WavPatchSeekDataSize,   // sysErrorExit "fixWavHdr() seeking the data chunk size field"
    WavPatchWriteDataSize,  // sysErrorExit "fixWavHdr() writing data chunk size to WAVE file"
    WavPatchShort,          // "fixWavHdr() couldn't read a full WAVE header -- ...\n"
    WavPatchForeign,        // "fixWavHdr(): File header is not a standard WAVE header.\n"
    WavPatchReseek,         // sysErrorExit "fixWavHdr() reseeking the beginning of the file"
    SndPatchLength,         // sysErrorExit "fixSndHdr() determining sound file size"
    SndPatchSeekStart,      // sysErrorExit "fixSndHdr() seeking the beginning of the file"
    SndPatchSeekDataSize,   // sysErrorExit "fixSndHdr() seeking the dataSize field"
    SndPatchWriteDataSize,  // sysErrorExit "fixSndHdr() writing dataSize to SND header"
    SndPatchShort,          // "fixSndHdr() couldn't read a full SND header -- ..." (no newline)
    SndPatchForeign,        // "fixSndHdr(): File header is not a standard SND header." (no newline)
    SndPatchReseek,         // sysErrorExit "fixSndHdr() reseeking the beginning of the file"
    SndPatchWrite,          // sysErrorExit "fixSndHdr() writing header back to SND file"
};

// errno for the system's text after the message. A read that met the end of the file reports
// ENODATA; a refusal that is not the system's doing but is reported like one reports EINVAL.
struct HeaderResult {
    HeaderFailure failure = HeaderFailure::None;
    int savedErrno = 0;
    int value = 0;  // the refused encoding code or format tag
};

// The line after a refusal of a recording the analysers cannot take: how sox makes one they take.
constexpr const char *kConvertTo16Bits = "Convert it to 16-bit samples: sox in.wav -b 16 out.wav\n";
constexpr const char *kConvertToMono = "Mix its channels into one: sox in.wav -b 16 out.wav remix -\n";
constexpr const char *kConvertToPlainWave =
    "Convert it to a plain 16-bit WAVE file: sox in.wav -b 16 out.wav (and remix - for more than two channels)\n";
constexpr const char *kFormatsTaken =
    "The programs take mono WAVE and Sun/NeXT (.snd, .au) files of 16-bit or float samples, and raw .sh/.fp\n"
    "samples; convert AIFF, FLAC and others with: sox in.aiff -b 16 out.wav remix -\n";

// HeaderResult::value of WavNotRiff when the file begins as an AIFF ("FORM") or FLAC ("fLaC") file.
constexpr int kOtherSoundFormat = 1;
// The format tag of WAVE_FORMAT_EXTENSIBLE, which sox and most recorders write for more than 16
// bits or more than two channels.
constexpr int kWaveFormatExtensible = 0xFFFE;

// A failure with errno as it is now (for the system's text).
HeaderResult headerFailureNow(HeaderFailure failure);

// The whole text a failure prints on standard error, newline and system's reason included.
std::string headerFailureMessage(const HeaderResult &result);

// The message and exit for a failure of the header parsers and writers (stderr, status 1).
[[noreturn]] void headerFailureExit(const HeaderResult &result);

// headerFailureExit when result is a failure.
void headerResultOrExit(const HeaderResult &result);

}  // namespace veska
