// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of the sound header readers: the same words in every program that reads sound.
#include "sound/sound_header.h"

#include <cerrno>

#include "base/errors.h"
#include "sound/wave_header.h"

namespace veska {

void headerFailureExit(const HeaderResult &result)
{
    errno = result.savedErrno;
    switch (result.failure) {
    case HeaderFailure::None: break;
    case HeaderFailure::SndReadError: sysErrorExit("readSndHdr");
    case HeaderFailure::SndShortHeader: errorExit("Unable to read entire .snd header . . . aborting.");
    case HeaderFailure::SndBadMagic: errorExit("Incorrect magic number in .snd header . . . aborting.");
    case HeaderFailure::SndBadChannels: errorExit("Incorrect channel count in .snd header . . . aborting.");
    case HeaderFailure::SndUnsupportedEncoding:
        errorExitf(".snd file: Unsupported sample data type value %d", result.value);
    case HeaderFailure::SndLengthUnknown: sysErrorExit("readSndHdr");
    case HeaderFailure::SndSeekData: sysErrorExit("readSndHdr() could not find data");
    case HeaderFailure::WavRead: sysErrorExit("readWavHdr");
    case HeaderFailure::WavNotRiff:
        if (result.value == kOtherSoundFormat) errorExitAsIsf("Input file is not a RIFF WAVE file.\n%s", kFormatsTaken);
        errorExit("Input file is not a RIFF WAVE file.");
    case HeaderFailure::WavNotWave: errorExit("Input file is not a WAVE file.");
    case HeaderFailure::WavNoFormatChunk: sysErrorExit("No format chunk found in WAVE file");
    case HeaderFailure::WavFormatChunkSeek:
        sysErrorExit("Seek error on WAVE file while searching for format chunk");
    case HeaderFailure::WavFormatTagRefused:
        if (result.value == kWaveFormatExtensible) errorExitAsIsf("%s\n%s", wavFormatTagText(result.value), kConvertToPlainWave);
        errorExit(wavFormatTagText(result.value));
    case HeaderFailure::WavFormatChunkRead: sysErrorExit("Reading 'fmt' chunk of WAVE file");
    case HeaderFailure::WavExtensionRead: sysErrorExit("Error reading WAVE format chunk");
    case HeaderFailure::WavExtensionNotZero: sysErrorExit("Unexpected format data in WAVE format chunk");
    case HeaderFailure::WavExtendedFormat: sysErrorExit("Unsupported extended WAVE format (compressed?)");
    case HeaderFailure::WavNoDataChunk: sysErrorExit("No data chunk found in WAVE file");
    case HeaderFailure::WavDataChunkSeek: sysErrorExit("Searching for data chunk in WAVE file");
    case HeaderFailure::RawRewind: sysErrorExit("openSoundInput");
    }
    errorExit("sound header: unknown failure");
}

}  // namespace veska
