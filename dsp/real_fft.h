// SPDX-License-Identifier: GPL-3.0-or-later
// The transform of real frames through FFTW: planned once for a length, then run on any number of
// frames, from any number of threads at once, each with buffers of its own.
#pragma once

#include <memory>

// FFTW's own plan type, named here so that its header stays out of ours.
struct fftwf_plan_s;

namespace veska {

struct FftwFree {
    void operator()(void *p) const;
};

// Memory aligned as FFTW's vector code wants it; every buffer given to realFft comes from here.
typedef std::unique_ptr<float[], FftwFree> FftwFloats;
FftwFloats makeFftwFloats(size_t count);

struct FftwPlanFree {
    void operator()(fftwf_plan_s *plan) const;
};

struct RealFft {
    int length = 0;  // N, even
    std::unique_ptr<fftwf_plan_s, FftwPlanFree> plan;
};

// Plans the transform of N real points (N even, at least 2). False when FFTW cannot plan it. Planning
// is estimated, not measured: measuring costs more than it saves on the lengths of our files, and an
// estimated plan is the same from run to run, so the same input gives the same output.
bool makeRealFft(int length, RealFft *transform);

// The transform of input (N floats) in the sign convention of fft() in dsp/fft.h,
//   X[k] = sum over n of x[n] * e^(+2 pi i n k / N),
// as re[k] and im[k] for k = 0 .. N/2. spectrum is a scratch of N + 2 floats; all three arrays come
// from makeFftwFloats. input is left as it was. Safe to call from several threads at once on
// different buffers.
void realFft(const RealFft &transform, float *input, float *spectrum, float *re, float *im);

// The inverse, unscaled: N real samples x[n] = sum over k = 0 .. N-1 of Y[k] * e^(+2 pi i n k / N),
// Y[N - k] being the conjugate of Y[k], from the bins Y[0 .. N/2] held in spectrum as interleaved
// (re, im) pairs (N + 2 floats from makeFftwFloats, overwritten). Y is FFTW's forward convention,
// the conjugate of realFft's. output receives N floats.
bool makeInverseRealFft(int length, RealFft *transform);
void inverseRealFft(const RealFft &transform, float *spectrum, float *output);

}  // namespace veska
