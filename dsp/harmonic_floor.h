// SPDX-License-Identifier: GPL-3.0-or-later
// The level of a tone between its harmonics: what a listener hears as its breath or bow noise,
// and what a resynthesis of partials alone leaves out.
#pragma once

#include <cstddef>
#include <vector>

namespace veska {

// The median over 1.5 to 9.5 kHz, of the bins farther than f0/4 from every harmonic of f0, of the
// power of 4096-point Hann-windowed spectra of samples[from, to) averaged half a window apart, in
// dB of a sample unit. Returns a NaN when the stretch is shorter than one window, no bin qualifies
// or the transform cannot be had.
double harmonicFloorDb(const std::vector<double> &samples, double sampleRateHz, double f0Hz, size_t from, size_t to);

}  // namespace veska
