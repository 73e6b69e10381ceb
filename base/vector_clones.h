// SPDX-License-Identifier: GPL-3.0-or-later
// Where the build may use x86-64's wider vectors, and how a function asks for them.
//
// The programs run on any processor the compiler targets: every function below is plain C++ that
// the compiler turns into vector code of the target's own kind (SSE2, NEON, ...). On x86-64 some of
// them are also compiled for AVX2 and the version to run is picked when the program starts, and a
// few have hand-written AVX2 or SSE2 kernels beside their plain loops. A build with VESKA_PORTABLE
// defined (the CMake option of that name) leaves all of that out on x86-64 too, so the plain paths
// that other processors run are built and tested here, and tools that cannot follow a run-time
// choice (ThreadSanitizer instruments the resolver that makes it, before main) see none.
#pragma once

// Hand-written x86-64 kernels (the intrinsics of <immintrin.h>) may be compiled.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(VESKA_PORTABLE)
#define VESKA_X86_KERNELS 1
#endif

// VESKA_VECTOR_CLONES: the function is compiled also for AVX2, four doubles or eight floats per
// instruction. AVX2 brings no fused multiply-add (that is a feature of its own), so both versions
// round exactly alike and the outputs do not depend on the processor.
// VESKA_FMA_CLONES: also for x86-64-v3, which adds fused multiply-add: only for sums whose
// rounding may differ by processor, within the bounds their tests state.
// GCC alone: clang's clones of these functions are not the ones measured.
#if defined(VESKA_X86_KERNELS) && !defined(__clang__)
#define VESKA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define VESKA_FMA_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VESKA_VECTOR_CLONES
#define VESKA_FMA_CLONES
#endif
