// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/real_fft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

#include "base/vector_clones.h"

namespace veska {

// Plans real transforms through FFTW and runs them on buffers the caller supplies. Each maker
// plans on temporary buffers under one shared lock and hands the plan to a RealFft; the two run
// functions only read that plan, so they take no lock. Nothing in a RealFft records its direction,
// so it must go to the run function that matches its maker.
void FftwFree::operator()(void *p) const
{
    fftwf_free(p);
}

void FftwPlanFree::operator()(fftwf_plan_s *plan) const
{
    fftwf_destroy_plan(plan);
}

// FFTW's planner is not safe to call from two threads at once.
static std::mutex planning;

FftwFloats makeFftwFloats(size_t count)
{
    return FftwFloats(fftwf_alloc_real(count));
}

bool makeRealFft(int length, RealFft *transform)
{
    if (length < 2 || length % 2 != 0) return false;
    // These buffers die on return but the plan lives on: FFTW lets it run on other arrays that are
    // aligned alike, with input and output still separate.
    FftwFloats input = makeFftwFloats(size_t(length));
    FftwFloats output = makeFftwFloats(size_t(length) + 2);
    if (!input || !output) return false;
    std::lock_guard<std::mutex> lock(planning);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(length, input.get(), reinterpret_cast<fftwf_complex *>(output.get()),
                                            FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    if (!plan) return false;
    transform->length = length;
    // A plan already held is destroyed here, so transform must not be in use on another thread.
    transform->plan.reset(plan);
    return true;
}

bool makeInverseRealFft(int length, RealFft *transform)
{
    if (length < 2 || length % 2 != 0) return false;
    FftwFloats input = makeFftwFloats(size_t(length) + 2);
    FftwFloats output = makeFftwFloats(size_t(length));
    if (!input || !output) return false;
    std::lock_guard<std::mutex> lock(planning);
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(length, reinterpret_cast<fftwf_complex *>(input.get()), output.get(),
                                            FFTW_ESTIMATE);
    if (!plan) return false;
    transform->length = length;
    transform->plan.reset(plan);
    return true;
}

void inverseRealFft(const RealFft &transform, float *spectrum, float *output)
{
    fftwf_execute_dft_c2r(transform.plan.get(), reinterpret_cast<fftwf_complex *>(spectrum), output);
}

VESKA_VECTOR_CLONES
void realFft(const RealFft &transform, float *input, float *spectrum, float *re, float *im)
{
    fftwf_execute_dft_r2c(transform.plan.get(), input, reinterpret_cast<fftwf_complex *>(spectrum));
    // FFTW's forward transform runs e^(-...): ours is its complex conjugate.
    const size_t bins = size_t(transform.length) / 2 + 1;
    // For length 8 this unpacks bins 0 to 4, the last from spectrum[8] and spectrum[9], hence the
    // two extra floats.
    for (size_t k = 0; k < bins; ++k) {
        re[k] = spectrum[2 * k];
        im[k] = -spectrum[2 * k + 1];
    }
}

}  // namespace veska
