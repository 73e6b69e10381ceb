// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of the sound header readers and writers: the same words in every program.
#include "sound/sound_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "sound/wave_header.h"

namespace veska {

namespace {
// How a text is printed: with a newline, with ": " and the system's reason, or as it is.
enum class Ending { Line, Reason, AsIs };

// One row of the fixed-text table. headerFailureMessage finds the row by failure and lets ending
// decide what follows text, so a message that depends on the result's value cannot be a row here.
struct FailureText {
    // The search key. The first matching row wins, so a second row for the same failure would
    // never be reached.
    HeaderFailure failure;
    // Reason is the one ending that uses savedErrno, so a failure listed with it needs a result
    // made while errno still describes the failed call.
    Ending ending;
    const char *text;
};

// The failures that print a fixed text. The ones whose text carries a value are worded in
// headerFailureMessage.
constexpr FailureText kFailureTexts[] = {
    {HeaderFailure::SndReadError, Ending::Reason, "readSndHdr"},
    {HeaderFailure::SndShortHeader, Ending::Line, "Unable to read entire .snd header . . . aborting."},
    {HeaderFailure::SndBadMagic, Ending::Line, "Incorrect magic number in .snd header . . . aborting."},
    {HeaderFailure::SndBadChannels, Ending::Line, "Incorrect channel count in .snd header . . . aborting."},
    {HeaderFailure::SndLengthUnknown, Ending::Reason, "readSndHdr"},
    {HeaderFailure::SndSeekData, Ending::Reason, "readSndHdr() could not find data"},
    {HeaderFailure::WavRead, Ending::Reason, "readWavHdr"},
    {HeaderFailure::WavNotWave, Ending::Line, "Input file is not a WAVE file."},
    {HeaderFailure::WavNoFormatChunk, Ending::Reason, "No format chunk found in WAVE file"},
    {HeaderFailure::WavFormatChunkSeek, Ending::Reason, "Seek error on WAVE file while searching for format chunk"},
    {HeaderFailure::WavFormatChunkRead, Ending::Reason, "Reading 'fmt' chunk of WAVE file"},
    {HeaderFailure::WavExtensionRead, Ending::Reason, "Error reading WAVE format chunk"},
    {HeaderFailure::WavExtensionNotZero, Ending::Reason, "Unexpected format data in WAVE format chunk"},
    {HeaderFailure::WavExtendedFormat, Ending::Reason, "Unsupported extended WAVE format (compressed?)"},
    {HeaderFailure::WavNoDataChunk, Ending::Reason, "No data chunk found in WAVE file"},
    {HeaderFailure::WavDataChunkSeek, Ending::Reason, "Searching for data chunk in WAVE file"},
    {HeaderFailure::RawRewind, Ending::Reason, "openSoundInput"},
    {HeaderFailure::WavWriteChannels, Ending::AsIs, "Number of channels should be 1 (mono), 2 (stereo), or 4 (quad).\n"},
    {HeaderFailure::WavWriteBits, Ending::AsIs, "Sample size should be 8, 16, or 32.\n "},
    {HeaderFailure::WavWrite, Ending::Reason, "writeWavhdr()"},
    {HeaderFailure::SndWriteEncoding, Ending::Line, "Unrecognized sample data type."},
    {HeaderFailure::SndWrite, Ending::Reason, "writeSndHdr"},
    {HeaderFailure::WavPatchLength, Ending::Reason, "fixWavHdr() determining sound file size"},
    {HeaderFailure::WavPatchSeekStart, Ending::Reason, "fixWavHdr() seeking the beginning of the file"},
    {HeaderFailure::WavPatchSeekRiffSize, Ending::Reason, "fixWavHdr() seeking the RIFF chunk size field"},
    {HeaderFailure::WavPatchWriteRiffSize, Ending::Reason, "fixWavHdr() writing RIFF chunk size to WAVE header"},
    {HeaderFailure::WavPatchSeekDataSize, Ending::Reason, "fixWavHdr() seeking the data chunk size field"},
    {HeaderFailure::WavPatchWriteDataSize, Ending::Reason, "fixWavHdr() writing data chunk size to WAVE file"},
    {HeaderFailure::WavPatchShort, Ending::Line,
     "fixWavHdr() couldn't read a full WAVE header -- check that file descriptor actually belongs to a WAVE file."},
    {HeaderFailure::WavPatchForeign, Ending::Line, "fixWavHdr(): File header is not a standard WAVE header."},
    {HeaderFailure::WavPatchReseek, Ending::Reason, "fixWavHdr() reseeking the beginning of the file"},
    {HeaderFailure::SndPatchLength, Ending::Reason, "fixSndHdr() determining sound file size"},
    {HeaderFailure::SndPatchSeekStart, Ending::Reason, "fixSndHdr() seeking the beginning of the file"},
    {HeaderFailure::SndPatchSeekDataSize, Ending::Reason, "fixSndHdr() seeking the dataSize field"},
    {HeaderFailure::SndPatchWriteDataSize, Ending::Reason, "fixSndHdr() writing dataSize to SND header"},
    {HeaderFailure::SndPatchShort, Ending::AsIs,
     "fixSndHdr() couldn't read a full SND header -- check that file descriptor actually belongs to a SND file."},
    {HeaderFailure::SndPatchForeign, Ending::AsIs, "fixSndHdr(): File header is not a standard SND header."},
    {HeaderFailure::SndPatchReseek, Ending::Reason, "fixSndHdr() reseeking the beginning of the file"},
    {HeaderFailure::SndPatchWrite, Ending::Reason, "fixSndHdr() writing header back to SND file"},
};
}  // namespace

// Call this straight after the call that failed: a library call in between may overwrite errno.
// The result's value is not set here, so a failure whose message carries one needs it filled in by
// the caller.
HeaderResult headerFailureNow(HeaderFailure failure)
{
    HeaderResult result;
    result.failure = failure;
    // Copied for every failure, including those whose text never shows it. The copy lets the
    // caller close files or free things before the message is made without changing the reason.
    result.savedErrno = errno;
    return result;
}

// Builds the text without printing it. Failures worded from result.value return from the switch,
// and the rest are looked up in kFailureTexts. SndBadMagic, for example, passes the switch,
// matches a Line row and comes back as its text plus a newline.
std::string headerFailureMessage(const HeaderResult &result)
{
    switch (result.failure) {
    case HeaderFailure::SndUnsupportedEncoding:
        return ".snd file: Unsupported sample data type value " + std::to_string(result.value) + "\n";
    // The value selects the wording here and is not printed: kOtherSoundFormat adds kFormatsTaken,
    // any other value gives the first sentence alone.
    case HeaderFailure::WavNotRiff:
        if (result.value == kOtherSoundFormat) return std::string("Input file is not a RIFF WAVE file.\n") + kFormatsTaken;
        return "Input file is not a RIFF WAVE file.\n";
    case HeaderFailure::WavFormatTagRefused:
        // The extensible tag gets kConvertToPlainWave after its own line. No newline is added
        // behind that text, so it must bring any it needs.
        if (result.value == kWaveFormatExtensible)
            return std::string(wavFormatTagText(result.value)) + "\n" + kConvertToPlainWave;
        return std::string(wavFormatTagText(result.value)) + "\n";
    case HeaderFailure::WavWriteRate:
        return "Specified sample rate is outside reasonable limits (" + std::to_string(kWavMinRate) + " Hz - " +
               std::to_string(kWavMaxRate) + " Hz)\n";
    // Because of this default, compilers do not normally warn about an enumerator without a case.
    // A new failure needs a case above or a table row, or it ends at the unknown text below.
    default: break;
    }
    for (const FailureText &t : kFailureTexts) {
        if (t.failure != result.failure) continue;
        if (t.ending == Ending::Line) return std::string(t.text) + "\n";
        // Uses the saved number, as errno may have changed since the failure. The text of strerror
        // is copied into the string at once, because a later strerror call may overwrite its
        // buffer.
        if (t.ending == Ending::Reason) return std::string(t.text) + ": " + std::strerror(result.savedErrno) + "\n";
        return t.text;
    }
    // HeaderFailure::None also ends here, having neither a case nor a row, so callers test for
    // success before asking for a message.
    return "sound header: unknown failure\n";
}

// The message already has its ending, so nothing is appended. The temporary string lives until
// errorExitAsIs is done with the pointer, since it is destroyed only at the end of the full
// expression.
void headerFailureExit(const HeaderResult &result) { errorExitAsIs(headerFailureMessage(result).c_str()); }

// For callers with no recovery of their own: a result of None returns silently, so a reader's or
// writer's result can be passed in unchecked.
void headerResultOrExit(const HeaderResult &result)
{
    if (result.failure != HeaderFailure::None) headerFailureExit(result);
}

}  // namespace veska
