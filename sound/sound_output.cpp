// Output conventions of the additive synthesis programs: kind by name, clipping and scaling of each
// value, and the closing report.
#include "sound/sound_output.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/byte_order.h"
#include "fileio/descriptor.h"
#include "base/errors.h"

bool writeInt16Sample(BufferedWriter &writer, int16_t value, bool swap)
{
    if (swap) swapBytes2(&value);
    return writerWrite(writer, &value, 2);
}

bool writeFloat32Sample(BufferedWriter &writer, float value, bool swap)
{
    if (swap) swapBytes4(&value);
    return writerWrite(writer, &value, 4);
}

SoundFileKind outputFileType(const char *name) { return outputKindOfName(name); }

void unsupportedOutputType()
{
    std::printf("Sorry, only ");
    for (SoundFileKind kind : {SoundFileKind::FP, SoundFileKind::SH, SoundFileKind::SND, SoundFileKind::WAV})
        std::printf("%s, ", soundKindName(kind));
    std::printf("and %s extensions are supported\n", soundKindName(SoundFileKind::AU));
    std::fflush(stdout);
    std::exit(1);
}

static const char *programName(SynthProgram program)
{
    switch (program) {
    case SynthProgram::Harmosc: return "harmosc";
    case SynthProgram::Harmosc1: return "harmosc1";
    case SynthProgram::Harmosc2: return "harmosc2";
    case SynthProgram::Harmosc3: return "harmosc3";
    }
    return "harmosc";
}

// The header's whole-number rate. A rate from a damaged analysis file may be no number or beyond
// the field; it is written as 0 or the nearest end of the range instead of an undefined conversion.
static int32_t headerRate(float sampleRate)
{
    if (!(sampleRate == sampleRate)) return 0;
    if (sampleRate >= 2147483647.0f) return INT32_MAX;
    if (sampleRate <= -2147483648.0f) return INT32_MIN;
    return int32_t(sampleRate);
}

SoundOutput openSoundOutput(const char *name, float sampleRate, bool floatOutput, bool swap, SynthProgram program)
{
    SoundOutput output;
    output.fd = createOutputFile(name);
    if (output.fd < 0) failWithStatusf(1, "%s output file %s cannot be created\n", programName(program), name);
    output.kind = outputFileType(name);
    if (output.kind == SoundFileKind::None) unsupportedOutputType();
    if (output.kind == SoundFileKind::AU) {
        const bool olderWording = program == SynthProgram::Harmosc || program == SynthProgram::Harmosc1;
        std::printf("\nThis program does not support the .au extension.\n%s",
                    olderWording ? "Extension .snd will be used instead\n" : "Extension .snd is used instead\n");
        std::fflush(stdout);
        output.kind = SoundFileKind::SND;
    }
    const int32_t rate = headerRate(sampleRate);
    switch (output.kind) {
    case SoundFileKind::SND:
        writeSndHdr(output.fd, rate, 1, 0, floatOutput ? kSndEncodingFloat32 : kSndEncodingInt16);
        output.encoding = floatOutput ? SampleEncoding::FLOAT32 : SampleEncoding::INT16;
        output.swap = hostIsLittleEndian;
        break;
    case SoundFileKind::WAV:
        writeWavhdr(output.fd, rate, 1, 0, floatOutput ? 32 : 16);
        output.encoding = floatOutput ? SampleEncoding::FLOAT32 : SampleEncoding::INT16;
        output.swap = !hostIsLittleEndian;
        break;
    case SoundFileKind::FP: output.encoding = SampleEncoding::FLOAT32; output.swap = swap; break;
    case SoundFileKind::SH: output.encoding = SampleEncoding::INT16; output.swap = swap; break;
    default: break;
    }
    output.writer = makeWriter(output.fd);
    return output;
}

void writeSample(SoundOutput &output, float value)
{
    bool written;
    if (output.encoding == SampleEncoding::INT16) {
        int16_t stored;
        if (value > 32767.0f) {
            stored = 32767;
            ++output.outOfRangeCount;
        } else if (value < -32767.0f) {
            stored = -32767;
            ++output.outOfRangeCount;
        } else if (value == value) {
            stored = int16_t(value);
        } else {
            // A damaged analysis can make NaN; it has no 16-bit value, so it is written as silence
            // and counted with the clipped samples.
            stored = 0;
            ++output.outOfRangeCount;
        }
        written = writeInt16Sample(output.writer, stored, output.swap);
    } else {
        if (output.kind == SoundFileKind::WAV) {
            value *= 0.000030517578125f;
            if (value > 1.0f || value < -1.0f) ++output.outOfRangeCount;
        }
        written = writeFloat32Sample(output.writer, value, output.swap);
    }
    if (!written) failf("Error writing to outfile\n");
}

void finishSoundOutput(SoundOutput &output)
{
    if (!writerFlush(output.writer)) failf("Error writing to outfile\n");
    if (output.kind == SoundFileKind::WAV) fixWavHdr(output.fd);
    else if (output.kind == SoundFileKind::SND) fixSndHdr(output.fd);
    if (output.outOfRangeCount != 0) {
        if (output.encoding == SampleEncoding::INT16)
            std::printf("Overflow! There were %d clipped samples\n", output.outOfRangeCount);
        else
            std::printf("Warning: there were %d overrange floating-point samples\n", output.outOfRangeCount);
    }
    std::fflush(stdout);
    if (::close(output.fd) < 0) sysErrorExit("finishSoundOutput");
    output.fd = -1;
}
