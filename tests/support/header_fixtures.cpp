// SPDX-License-Identifier: GPL-3.0-or-later
// Analysis file headers for tests.
#include "tests/support/header_fixtures.h"

// Writes the header fields in file order: NUL-terminated texts, then floats, then integers, all
// numbers big-endian. An empty text still takes its NUL, so a default header is 10 + 24 + 16 = 50
// bytes.
Bytes headerBytes(const HeaderFields &fields)
{
    Bytes b;
    for (const std::string &t : fields.texts) {
        appendText(b, t);
        b.push_back(0);
    }
    for (float f : {fields.interp_factor, fields.sample_rate, fields.duration, fields.peak, fields.fundamental, fields.frame_period})
        appendBeFloat(b, f);
    for (int32_t i : {fields.fft_length, fields.harmonic_count, fields.channel_count, fields.frame_count})
        appendBe32(b, uint32_t(i));
    return b;
}
