// SPDX-License-Identifier: GPL-3.0-or-later
// What went wrong while reading a sound file's header, and the one message each failure prints.
#pragma once

namespace veska {

// The parsers only report a failure, so that they can be tested and fuzzed in one process; the
// readers programs call turn it into its message and exit.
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

// The message and exit for a failure of the header parsers (stderr, status 1).
[[noreturn]] void headerFailureExit(const HeaderResult &result);

}  // namespace veska
