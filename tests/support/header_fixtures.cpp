// Analysis file headers for tests.
#include "tests/support/header_fixtures.h"

Bytes headerBytes(const HeaderSpec &spec)
{
    Bytes b;
    for (const std::string &t : spec.texts) {
        appendText(b, t);
        b.push_back(0);
    }
    for (float f : {spec.interp_factor, spec.sample_rate, spec.duration, spec.peak, spec.fundamental, spec.frame_period})
        appendBeFloat(b, f);
    for (int32_t i : {spec.fft_length, spec.harmonic_count, spec.channel_count, spec.frame_count})
        appendBe32(b, uint32_t(i));
    return b;
}
