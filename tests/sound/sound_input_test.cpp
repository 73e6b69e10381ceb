// SPDX-License-Identifier: GPL-3.0-or-later
// Sound input: kinds by name, Sun/NeXT and WAVE headers, the opening sequence, sample conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/byte_order.h"
#include "sound/sound_input.h"
#include "sound/sun_header.h"
#include "sound/wave_header.h"
#include "tests/sound/sound_test_util.h"
#include "tests/support/sound_fixtures.h"

using namespace veska;

namespace {
// Gives -7, -4, -1, 2 and so on, so neighbouring samples differ and a read that starts one sample
// early or late is noticed. The longest ramp used here has 100 values and ends at 290, far from
// the 16-bit limits.
std::vector<int16_t> ramp(size_t n)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t(i * 3 - 7);
    return v;
}

// Parses from a real descriptor because parseWavHeader reads through one. The descriptor is closed
// before returning, so only the result and the filled header survive; tests that go on to read
// samples have to open the file themselves.
HeaderResult parseWave(const Bytes &bytes, WavHeader &header)
{
    TempDir dir;
    const int fd = openBytes(dir, "in.wav", bytes);
    const HeaderResult result = parseWavHeader(fd, header);
    ::close(fd);
    return result;
}

HeaderResult parseSun(const Bytes &bytes, SndHeader &header)
{
    TempDir dir;
    const int fd = openBytes(dir, "in.snd", bytes);
    const HeaderResult result = parseSndHeader(fd, header);
    ::close(fd);
    return result;
}

// The opening sequence on a file of the given name and bytes; the file stays open in dir.
SoundOpenResult openAs(TempDir &dir, const char *name, const Bytes &bytes, const SoundInputRules &rules,
                       SoundInput &input)
{
    // The name serves twice: it names the file in dir and it picks the kind through
    // inputKindOfName. A case therefore selects its reader just by its file name. Closing input.fd
    // is left to the caller.
    const int fd = openBytes(dir, name, bytes);
    return openSoundInput(fd, inputKindOfName(name), rules, input);
}

// Differs from default rules in that floats from .fp and Sun files are scaled too, not only those
// from WAVE files. swapRaw concerns headerless files; a Sun file opened with it set keeps its own
// byte order.
SoundInputRules harmexRules(bool swapRaw = false)
{
    SoundInputRules rules;
    rules.scaleEveryFloat = true;
    rules.swapRaw = swapRaw;
    return rules;
}

// A format chunk of the given size: the 16 usual bytes, then size - 16 bytes of extension.
Bytes waveWithFormatSize(uint32_t formatBytes, uint16_t extension)
{
    Bytes fmt;
    appendLe16(fmt, 1);
    appendLe16(fmt, 1);
    // The byte rate on the next line follows from the other fields: 22050 samples of 2 bytes on
    // one channel give 44100.
    appendLe32(fmt, 22050);
    appendLe32(fmt, 44100);
    appendLe16(fmt, 2);
    appendLe16(fmt, 16);
    // With this field the body is already 18 bytes long, so the loop below adds nothing for 18, 2
    // zero bytes for 20 and 22 for 40. A request for 16 would still give 18 bytes, which is why
    // the test takes its 16-byte case from waveBytes.
    appendLe16(fmt, extension);
    while (fmt.size() < formatBytes) fmt.push_back(0);
    Bytes body;
    // The form type is part of the outer chunk's body, so the RIFF size covers it together with
    // both inner chunks.
    appendText(body, "WAVE");
    body = concat(body, riffChunk("fmt ", fmt));
    body = concat(body, riffChunk("data", rawShortBytes({1, 2, 3})));
    return riffChunk("RIFF", body);
}
}  // namespace

TEST(SoundKind, LastThreeCharactersChooseTheKindIgnoringCase)
{
    // Three-letter endings need no dot, so "tonewav" and "asnd" match. Two-letter ones count the
    // dot as their third character: "a.fp" matches by ".fp", while "au" is too short to match.
    // "a.aiff" is judged by "iff" and "a.aif" by "aif", and neither is known.
    const struct { const char *name; SoundFileKind input; SoundFileKind output; } cases[] = {
        {"take.wav", SoundFileKind::WAV, SoundFileKind::WAV},
        {"TAKE.WAV", SoundFileKind::WAV, SoundFileKind::WAV},
        {"tonewav", SoundFileKind::WAV, SoundFileKind::WAV},
        {"a.snd", SoundFileKind::SND, SoundFileKind::SND},
        {"asnd", SoundFileKind::SND, SoundFileKind::SND},
        {"a.SH", SoundFileKind::SH, SoundFileKind::SH},
        {"a.fp", SoundFileKind::FP, SoundFileKind::FP},
        {"a.Au", SoundFileKind::AU, SoundFileKind::AU},
        {"a.aiff", SoundFileKind::None, SoundFileKind::None},
        {"a.aif", SoundFileKind::None, SoundFileKind::None},
        {"au", SoundFileKind::None, SoundFileKind::None},
        {"", SoundFileKind::None, SoundFileKind::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inputKindOfName(c.name), c.input);
        EXPECT_EQ(outputKindOfName(c.name), c.output);
    }
}

TEST(WaveHeader, ReadsDataAfterUnknownChunks)
{
    WaveFields fields;
    fields.rateHz = 22050;
    // Ten bytes is an even size, so this chunk needs no pad byte and the format chunk follows
    // directly.
    fields.chunksBeforeFmt = {riffChunk("JUNK", Bytes(10, 0xAB))};
    // An odd-sized chunk is followed by its pad byte.
    fields.chunksBeforeData = {concat(riffChunk("LIST", Bytes(7, 'x')), Bytes{0}), riffChunk("fact", Bytes(4, 0))};
    const Bytes file = waveBytes(fields, ramp(100));
    TempDir dir;
    const int fd = openBytes(dir, "in.wav", file);
    WavHeader header;
    ASSERT_EQ(parseWavHeader(fd, header).failure, HeaderFailure::None);
    EXPECT_EQ(header.sampleRate, 22050);
    EXPECT_EQ(header.channels, 1);
    EXPECT_EQ(header.bitsPerSample, 16);
    EXPECT_EQ(header.count, 100);
    // Left at the first sample.
    int16_t first;
    // Reads through the same descriptor the parser used, so the file offset itself is under test.
    // Any byte of header or chunk left unread would come before the first sample, 0 * 3 - 7 = -7.
    ASSERT_EQ(::read(fd, &first, 2), 2);
    EXPECT_EQ(first, -7);
    ::close(fd);
}

TEST(WaveHeader, TheDataChunkBoundsTheSoundWhenItsSizeLiesWithinTheFile)
{
    // 16 samples; the data chunk's size field is at 40 when "fmt " is the first chunk.
    const Bytes plain = waveBytes({}, ramp(16));
    // The extra chunk adds 8 bytes of header and 20 of body after the sound. Those 28 bytes would
    // read as 14 more samples if the data size were ignored.
    const Bytes listAfter = concat(plain, riffChunk("LIST", Bytes(20, 'i')));
    WaveFields oddChunk;
    oddChunk.chunksBeforeData = {concat(riffChunk("JUNK", Bytes(3, 'j')), Bytes{0})};
    // The same 3-byte chunk, but the next chunk header starts right after it at an odd offset. The
    // parser has to find the next chunk with the pad byte and without it.
    WaveFields unpadded;
    unpadded.chunksBeforeData = {riffChunk("JUNK", Bytes(3, 'j'))};
    // A further chunk between the odd one and the data means the pad byte has to be settled when
    // stepping to any next chunk, not just when looking for "data".
    WaveFields paddedThenFact = oddChunk;
    paddedThenFact.chunksBeforeData.push_back(riffChunk("fact", Bytes(4, 0)));
    WaveFields unpaddedThenFact = unpadded;
    unpaddedThenFact.chunksBeforeData.push_back(riffChunk("fact", Bytes(4, 0)));
    // The size field counts only if it is above 0 and fits in what is left of the file. A size of
    // 10 gives 10 / 2 = 5 samples and 31 gives 15, with the odd byte dropped. A size of 33 against
    // the 32 bytes present is one too many, so the sound runs to the end of the file and has 16.
    const struct { const char *what; Bytes bytes; int64_t samples; } cases[] = {
        {"exact size", plain, 16},
        {"chunk after the data", listAfter, 16},
        {"smaller size than the file", withLe32At(listAfter, 40, 10), 5},
        {"size 0 reads to the end", withLe32At(listAfter, 40, 0), 16 + 14},
        {"size past the end reads to the end", withLe32At(plain, 40, 0xFFFFFFFFu), 16},
        {"size one byte past the end", withLe32At(plain, 40, 33), 16},
        {"odd size: the last byte is no sample", withLe32At(listAfter, 40, 31), 15},
        {"odd-sized chunk before the data", waveBytes(oddChunk, ramp(16)), 16},
        {"odd-sized chunk without its pad byte", waveBytes(unpadded, ramp(16)), 16},
        {"odd-sized chunk, pad byte, another chunk", waveBytes(paddedThenFact, ramp(16)), 16},
        {"odd-sized chunk without pad, another chunk", waveBytes(unpaddedThenFact, ramp(16)), 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WavHeader header;
        // The bound is checked twice, first as the count in the header and then by reading
        // samples, because a correct count would not show that readSamples stops there.
        ASSERT_EQ(parseWave(c.bytes, header).failure, HeaderFailure::None);
        EXPECT_EQ(header.count, c.samples);
        TempDir dir;
        SoundInput input;
        ASSERT_EQ(openAs(dir, "in.wav", c.bytes, SoundInputRules{}, input).failure, SoundOpenFailure::None);
        // Room for 64 samples exceeds the largest expected count, 30, so a reader that ran past
        // the data chunk would return too many instead of being stopped by the buffer.
        std::vector<float> dest(64, 0.0f);
        ASSERT_EQ(readSamples(input, dest.data(), dest.size()), ssize_t(c.samples));
        // Only the first 16 values come from the ramp. In the size 0 case samples 17 to 30 are
        // bytes of the trailing chunk, so their values are not compared.
        for (size_t i = 0; i < 16 && i < size_t(c.samples); ++i) ASSERT_EQ(dest[i], float(ramp(16)[i])) << i;
        ::close(input.fd);
    }
}

TEST(WaveHeader, FormatChunkOf18NeedsAZeroExtensionAndLongerOnesAreRefused)
{
    // At size 18 the two extra bytes decide: 0 is accepted and 22 is refused. At 20 and 40 the
    // size alone is enough to refuse, even though the extension field is 0.
    const struct { uint32_t size; uint16_t extension; HeaderFailure failure; } cases[] = {
        {16, 0, HeaderFailure::None},
        {18, 0, HeaderFailure::None},
        {18, 22, HeaderFailure::WavExtensionNotZero},
        {20, 0, HeaderFailure::WavExtendedFormat},
        {40, 0, HeaderFailure::WavExtendedFormat},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        WavHeader header;
        const Bytes file = c.size == 16 ? waveBytes({}, {1, 2, 3}) : waveWithFormatSize(c.size, c.extension);
        EXPECT_EQ(parseWave(file, header).failure, c.failure);
        if (c.failure == HeaderFailure::None) {
            EXPECT_EQ(header.count, 3);
        }
    }
}

TEST(WaveHeader, CountsSingleSamplesOfEveryWidthAndChannel)
{
    // The data is the same 200 bytes in all cases, so the count is 200 divided by the bytes per
    // sample: 100 at 16 bits, 200 at 8 and 50 at 32. Stereo does not halve it, unlike in Sun
    // files, where 100 stereo samples count as 50.
    const struct { uint16_t bits; uint16_t channels; int64_t count; } cases[] = {
        {16, 2, 100},  // both channels counted
        {8, 1, 200},   // a byte per sample
        {32, 1, 50},
        {4, 1, 0},     // below 8 bits: no count rather than a division by zero
        {0, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        WaveFields fields;
        fields.bitsPerSample = c.bits;
        fields.channels = c.channels;
        fields.formatTag = 1;
        WavHeader header;
        // The parser accepts these widths, even 4 and 0, and only reports them. Refusing a width
        // is left to the opening sequence, which answers an 8-bit file with WavBits.
        ASSERT_EQ(parseWave(waveBytes(fields, ramp(100)), header).failure, HeaderFailure::None);
        EXPECT_EQ(header.count, c.count);
        EXPECT_EQ(header.channels, c.channels);
    }
}

TEST(WaveHeader, FormatTagsOtherThanPcmAndFloatAreRefusedByName)
{
    const struct { uint16_t tag; const char *text; } cases[] = {
        {2, "Sorry, this WAV file is in Microsoft ADPCM format."},
        {7, "Sorry, this WAV file is in Microsoft U-law format."},
        {259, "Sorry, this WAV file is in IBM ADPCM format."},
        {0xFFFE, "Sorry, don't understand the format in the WAV file waveHdr."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        WaveFields fields;
        fields.formatTag = c.tag;
        WavHeader header;
        // The refused tag travels in result.value, and wavFormatTagText turns it into the message.
        // A tag without a text of its own, such as 0xFFFE here, gets the general sentence.
        const HeaderResult result = parseWave(waveBytes(fields, ramp(4)), header);
        EXPECT_EQ(result.failure, HeaderFailure::WavFormatTagRefused);
        EXPECT_STREQ(wavFormatTagText(result.value), c.text);
    }
}

TEST(WaveHeader, DamagedFilesReportTheirFailure)
{
    const Bytes good = waveBytes({}, ramp(16));  // fmt at 12, data header at 36
    // ENODATA goes with files that end too soon and EINVAL with bytes that are present but wrong.
    // A cut at 16 leaves the format chunk's name without its size, so no chunk is found; a cut at
    // 28 leaves 8 of its 16 body bytes, so the chunk is found but cannot be read. In the renamed
    // case the huge size must lead past the end and stop the search, not wrap round to an earlier
    // offset.
    const struct { const char *what; Bytes bytes; HeaderFailure failure; int savedErrno; } cases[] = {
        {"empty", {}, HeaderFailure::WavRead, ENODATA},
        {"not RIFF", withLe32At(good, 0, 0x46464952u + 1), HeaderFailure::WavNotRiff, EINVAL},
        {"not WAVE", withLe32At(good, 8, 0x45564157u + 1), HeaderFailure::WavNotWave, EINVAL},
        {"cut in the form type", prefix(good, 10), HeaderFailure::WavRead, ENODATA},
        {"cut in the fmt header", prefix(good, 16), HeaderFailure::WavNoFormatChunk, ENODATA},
        {"cut in the fmt body", prefix(good, 28), HeaderFailure::WavFormatChunkRead, ENODATA},
        {"cut before data", prefix(good, 36), HeaderFailure::WavNoDataChunk, ENODATA},
        {"fmt renamed, size past the end", withLe32At(withLe32At(good, 12, 0x4b4e554au), 16, 0xFFFFFFF0u),
         HeaderFailure::WavNoFormatChunk, ENODATA},
        {"data renamed", withLe32At(good, 36, 0x41544144u + 1), HeaderFailure::WavNoDataChunk, ENODATA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WavHeader header;
        const HeaderResult result = parseWave(c.bytes, header);
        EXPECT_EQ(result.failure, c.failure);
        // The saved errno matters because readWavHdr puts its text into the messages it prints,
        // such as "No data available".
        EXPECT_EQ(result.savedErrno, c.savedErrno);
    }
}

TEST(WaveHeader, NoPrefixOrByteDamageCrashesTheParser)
{
    WaveFields fields;
    // Both extra chunks have odd sizes and no pad byte, so the cuts and the damage also fall on
    // the steps that look for the next chunk.
    fields.chunksBeforeFmt = {riffChunk("JUNK", Bytes(5, 1))};
    fields.chunksBeforeData = {riffChunk("LIST", Bytes(3, 2))};
    const Bytes good = waveBytes(fields, ramp(8));
    TempDir dir;
    // The fixed seed gives the same damage on each run, so a failing trial can be repeated.
    std::mt19937 random(7);
    // The first good.size() trials cut the file at each length from 0 to one byte short. The other
    // 300 keep the full length and overwrite up to three bytes, since the same position may be
    // drawn twice.
    for (size_t trial = 0; trial < good.size() + 300; ++trial) {
        Bytes bytes = good;
        if (trial < good.size()) {
            bytes = prefix(good, trial);
        } else {
            for (int flips = 0; flips < 3; ++flips) bytes[random() % bytes.size()] = uint8_t(random());
        }
        const int fd = openBytes(dir, "fuzz.wav", bytes);
        WavHeader header;
        const HeaderResult result = parseWavHeader(fd, header);
        // Damage that hits only samples still leaves a valid header, so success is allowed. What
        // must hold then is that the count is not negative.
        if (result.failure == HeaderFailure::None) {
            EXPECT_GE(header.count, 0);
        }
        ::close(fd);
    }
}

TEST(WaveHeader, ReaderPrintsTheMessageAndExits)
{
    const Bytes good = waveBytes({}, ramp(16));
    const struct { const char *what; Bytes bytes; const char *err; } cases[] = {
        {"not RIFF", withLe32At(good, 0, 0), "Input file is not a RIFF WAVE file.\n"},
        {"no data", prefix(good, 36), "No data chunk found in WAVE file: No data available\n"},
        {"fmt 20", waveWithFormatSize(20, 0), "Unsupported extended WAVE format (compressed?): Invalid argument\n"},
        {"A-law", withLe16At(good, 20, 6), "Sorry, this WAV file is in Microsoft A-law format.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const int fd = openBytes(dir, "in.wav", c.bytes);
        // EXPECT_EXIT runs the call in a child process, so the exit does not end the test and the
        // parent still has its own descriptor to close. It matches what the child wrote to stderr.
        EXPECT_EXIT(readWavHdr(fd), testing::ExitedWithCode(1), exactly(c.err));
        ::close(fd);
    }
}

TEST(SunHeader, CountComesFromTheFileLengthNotTheSizeWord)
{
    // The count is the file length less the data offset, divided by sample width and channels.
    // Mono has 200 / 2 = 100 although the size word says 12345, and stereo has 200 / 2 / 2 = 50.
    // An odd byte is dropped, and an offset beyond the end gives 0 rather than a negative count.
    const struct { const char *what; Bytes bytes; int64_t count; } cases[] = {
        {"mono", withBe32At(sunBytes(8000, 1, ramp(100)), 8, 12345), 100},
        {"stereo", withBe32At(sunBytes(8000, 2, ramp(100)), 8, 0), 50},
        {"float", sunFloatBytes(8000, 1, {0.5f, -0.5f, 0.25f}), 3},
        {"odd byte left over", concat(sunBytes(8000, 1, ramp(10)), Bytes{1}), 10},
        {"offset past the end", withBe32At(sunBytes(8000, 1, ramp(10)), 4, 100000), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SndHeader header;
        ASSERT_EQ(parseSun(c.bytes, header).failure, HeaderFailure::None);
        EXPECT_EQ(header.count, c.count);
        EXPECT_EQ(header.sampleRate, 8000);
    }
}

TEST(SunHeader, DamagedHeadersReportTheirFailure)
{
    const Bytes good = sunBytes(8000, 1, ramp(10));
    // A cut at 27 is one byte short of the 28-byte header. The channel word is taken as signed, so
    // 0xFFFFFFFF is -1 and is refused in the same way as 0.
    const struct { const char *what; Bytes bytes; HeaderFailure failure; const char *err; } cases[] = {
        {"short", prefix(good, 27), HeaderFailure::SndShortHeader,
         "Unable to read entire .snd header . . . aborting.\n"},
        {"magic", withBe32At(good, 0, 0x2e736e65u), HeaderFailure::SndBadMagic,
         "Incorrect magic number in .snd header . . . aborting.\n"},
        {"encoding 5", withBe32At(good, 12, 5), HeaderFailure::SndUnsupportedEncoding,
         ".snd file: Unsupported sample data type value 5\n"},
        {"no channels", withBe32At(good, 20, 0), HeaderFailure::SndBadChannels,
         "Incorrect channel count in .snd header . . . aborting.\n"},
        {"negative channels", withBe32At(good, 20, 0xFFFFFFFFu), HeaderFailure::SndBadChannels,
         "Incorrect channel count in .snd header . . . aborting.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SndHeader header;
        // The damage is first reported as a value by parseSndHeader. The same bytes then go to
        // readSndHdr, which prints the message for that failure and exits.
        EXPECT_EQ(parseSun(c.bytes, header).failure, c.failure);
        TempDir dir;
        const int fd = openBytes(dir, "in.snd", c.bytes);
        EXPECT_EXIT(readSndHdr(fd), testing::ExitedWithCode(1), exactly(c.err));
        ::close(fd);
    }
}

TEST(OpenSoundInput, FloatScalingFollowsTheRules)
{
    const SoundInputRules trackex;
    // Scaled floats are multiplied by 32767, so 0.5 becomes 16383.5. Default rules do this for
    // WAVE alone and pass .fp and Sun floats through, while the harmex rules do it for all three.
    // 16-bit samples are not scaled under either set, so 16384 stays as it is.
    const struct { const char *name; Bytes bytes; SoundInputRules rules; float value; } cases[] = {
        {"t.wav", waveFloatBytes({}, {0.5f}), trackex, 16383.5f},
        {"t.fp", rawFloatBytes({0.5f}), trackex, 0.5f},
        {"t.snd", sunFloatBytes(8000, 1, {0.5f}), trackex, 0.5f},
        {"h.wav", waveFloatBytes({}, {0.5f}), harmexRules(), 16383.5f},
        {"h.fp", rawFloatBytes({0.5f}), harmexRules(), 16383.5f},
        {"h.au", sunFloatBytes(8000, 1, {0.5f}), harmexRules(), 16383.5f},
        {"h.sh", rawShortBytes({16384}), harmexRules(), 16384.0f},
        {"swapped.sh", rawShortBytes({-2}, true), harmexRules(true), -2.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SoundInput input;
        ASSERT_EQ(openAs(dir, c.name, c.bytes, c.rules, input).failure, SoundOpenFailure::None);
        float value = 0;
        EXPECT_EQ(readConvertedSample(input, &value), SampleRead::Whole);
        EXPECT_EQ(value, c.value);
        // The files hold one sample, so a second read must report End and not Partial.
        EXPECT_EQ(readConvertedSample(input, &value), SampleRead::End);
        ::close(input.fd);
    }
}

TEST(OpenSoundInput, ReportsKindRateAndCountWithoutPrinting)
{
    TempDir dir;
    SoundInput raw;
    SoundInput sun;
    // Capturing starts before both openings, so a line printed by either of them would show up in
    // the comparison below.
    testing::internal::CaptureStdout();
    ASSERT_EQ(openAs(dir, "a.sh", Bytes(1000, 0), SoundInputRules{}, raw).failure, SoundOpenFailure::None);
    ASSERT_EQ(openAs(dir, "b.snd", sunBytes(11025, 1, ramp(40)), harmexRules(true), sun).failure,
              SoundOpenFailure::None);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A headerless file has its count worked out from its length, 1000 / 2 = 500, and its rate
    // stays 0 because nothing in the file gives one.
    EXPECT_EQ(raw.count, 500);
    EXPECT_EQ(raw.encoding, SampleEncoding::INT16);
    EXPECT_EQ(raw.sampleRate, 0);
    EXPECT_EQ(sun.count, 40);
    EXPECT_EQ(sun.sampleRate, 11025);
    // Sun samples are big-endian, so whether to swap depends only on the host. The file was opened
    // with swapRaw set, which must neither add a second swap nor cancel this one.
    EXPECT_EQ(sun.swap, hostIsLittleEndian);  // "-x" does not apply to Sun/NeXT files
    ::close(raw.fd);
    ::close(sun.fd);
}

TEST(OpenSoundInput, RefusalsSayWhatWasFound)
{
    WaveFields eightBit;
    eightBit.bitsPerSample = 8;
    WaveFields stereo;
    stereo.channels = 2;
    SoundInputRules anyChannels;
    anyChannels.monauralOnly = false;
    // The value carries the detail a message needs: the width for WavBits and the channel count
    // for NotMonaural. It stays 0 for the other outcomes here. The same stereo Sun file is refused
    // or opened depending only on monauralOnly.
    const struct { const char *name; Bytes bytes; SoundInputRules rules; SoundOpenFailure failure; int value; } cases[] = {
        {"a.wav", waveBytes(eightBit, ramp(8)), SoundInputRules{}, SoundOpenFailure::WavBits, 8},
        {"a.wav", waveBytes(stereo, ramp(8)), SoundInputRules{}, SoundOpenFailure::NotMonaural, 2},
        {"a.snd", sunBytes(8000, 2, ramp(8)), SoundInputRules{}, SoundOpenFailure::NotMonaural, 2},
        {"a.snd", sunBytes(8000, 2, ramp(8)), anyChannels, SoundOpenFailure::None, 0},
        {"a.wav", prefix(waveBytes({}, ramp(8)), 20), SoundInputRules{}, SoundOpenFailure::Header, 0},
        {"a.aiff", Bytes(8, 0), SoundInputRules{}, SoundOpenFailure::UnknownKind, 0},
    };
    for (const auto &c : cases) {
        // Several cases share a file name, so the trace adds the expected failure to tell them
        // apart.
        SCOPED_TRACE(testing::Message() << c.name << " " << int(c.failure));
        TempDir dir;
        SoundInput input;
        const SoundOpenResult result = openAs(dir, c.name, c.bytes, c.rules, input);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.value, c.value);
        ::close(input.fd);
    }
}

TEST(ReadSamples, PartialSamplesAtTheEndAreNeverDelivered)
{
    TempDir dir;
    // Three whole 16-bit samples and one byte.
    const int fd = openBytes(dir, "a.sh", concat(rawShortBytes({5, -6, 7}), Bytes{9}));
    SoundInput input;
    ASSERT_EQ(openSoundInput(fd, SoundFileKind::SH, harmexRules(), input).failure, SoundOpenFailure::None);
    float value = 0;
    // One sample is taken singly and the rest as a block, which shows that both calls move the
    // same file position and can be mixed.
    ASSERT_EQ(readConvertedSample(input, &value), SampleRead::Whole);
    EXPECT_EQ(value, 5.0f);
    float dest[4] = {100, 100, 100, 100};
    // Four samples are asked for but two whole ones remain, so the short count is returned. The
    // odd byte is not turned into a sample, and the single read further down reports End.
    EXPECT_EQ(readSamples(input, dest, 4), 2);
    EXPECT_EQ(dest[0], -6.0f);
    EXPECT_EQ(dest[1], 7.0f);
    EXPECT_EQ(dest[2], 100.0f);  // untouched past the samples read
    EXPECT_EQ(readConvertedSample(input, &value), SampleRead::End);
    ::close(fd);

    const int fp = openBytes(dir, "b.fp", concat(rawFloatBytes({1.5f}), Bytes{1, 2}));
    SoundInput floats;
    ASSERT_EQ(openSoundInput(fp, SoundFileKind::FP, SoundInputRules{}, floats).failure, SoundOpenFailure::None);
    ASSERT_EQ(readConvertedSample(floats, &value), SampleRead::Whole);
    EXPECT_EQ(value, 1.5f);
    // A value no sample in this file has, so the check after the partial read can tell that it was
    // left alone.
    value = -1;
    // The two bytes left are less than one 4-byte float. They are reported once as Partial, and
    // the next read gives End.
    EXPECT_EQ(readConvertedSample(floats, &value), SampleRead::Partial);
    EXPECT_EQ(value, -1.0f);
    EXPECT_EQ(readConvertedSample(floats, &value), SampleRead::End);
    ::close(fp);
}

TEST(ReadSamples, LongBlocksMatchOneSampleAtATime)
{
    std::vector<int16_t> samples(20000);
    // The product wraps round the 16-bit range, for example 9 * 7919 = 71271 becomes 5735. Because
    // 7919 is odd, no value repeats within 65536 steps, so a block put in the wrong place cannot
    // match by chance.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 7919);
    TempDir dir;
    const int fd = openBytes(dir, "a.wav", waveBytes({}, samples));
    SoundInput input;
    ASSERT_EQ(openSoundInput(fd, SoundFileKind::WAV, SoundInputRules{}, input).failure, SoundOpenFailure::None);
    // Ten places more than the sound has, so the call must stop at the end of the data and return
    // 20000, not the number asked for.
    std::vector<float> dest(samples.size() + 10, 0.0f);
    EXPECT_EQ(readSamples(input, dest.data(), dest.size()), ssize_t(samples.size()));
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(dest[i], float(samples[i])) << i;
    ::close(fd);
}
