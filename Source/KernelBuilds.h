// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>

// The builds of the signal kernels and the one choice between them.
//
// Every vectorised stage is compiled three times on x86-64: for the baseline
// (SSE2), for AVX2 and for AVX-512, as three entry points named <stage>Baseline,
// <stage>Avx2 and <stage>Avx512 that perform the same operations in the same
// order (so they give the same results, bit for bit). Which one runs is
// decided here, once for the process; other processors have the baseline
// build alone (GCC maps its four lanes onto their own vector unit).
#if defined(__x86_64__) || defined(__i386__)
    #define MORVANE_KERNELS_X86 1
#else
    #define MORVANE_KERNELS_X86 0
#endif

namespace kernels
{
// The widest build this processor runs: 0 baseline, 1 AVX2, 2 AVX-512 (its
// foundation and its instructions on 128- and 256-bit vectors, which every
// AVX-512 processor but the Xeon Phi has; the Xeon Phi runs the AVX2 build).
// Decided once, before main() runs: no check, lock or guard on the audio
// thread.
inline const int level = []
{
#if MORVANE_KERNELS_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"))
        return 2;
    return __builtin_cpu_supports ("avx2") ? 1 : 0;
#else
    return 0;
#endif
}();

// Which build of the kernels runs here, in words (morvane-render's summary
// and the exactness tests report it).
inline const char* levelName() noexcept
{
#if MORVANE_KERNELS_X86
    return level == 2 ? "x86-64 AVX-512" : (level == 1 ? "x86-64 AVX2" : "x86-64 SSE2");
#elif defined(__aarch64__)
    return "portable, four lanes (AArch64 NEON)";
#else
    return "portable, four lanes";
#endif
}

// Calls the entry point of the widest build this processor runs with the
// arguments given. Always inlined, so that the call is a direct one.
template <typename Baseline, typename Avx2, typename Avx512, typename... Args>
inline __attribute__ ((always_inline)) void onWidestBuild (Baseline baseline, [[maybe_unused]] Avx2 avx2,
                                                           [[maybe_unused]] Avx512 avx512, Args&&... args) noexcept
{
#if MORVANE_KERNELS_X86
    if (level == 2)
        return avx512 (std::forward<Args> (args)...);
    if (level == 1)
        return avx2 (std::forward<Args> (args)...);
#endif
    baseline (std::forward<Args> (args)...);
}
} // namespace kernels

// A stage's three entry points, for onWidestBuild (the baseline alone where
// there are no others).
#if MORVANE_KERNELS_X86
    #define MORVANE_KERNEL_BUILDS(stage) stage##Baseline, stage##Avx2, stage##Avx512
#else
    #define MORVANE_KERNEL_BUILDS(stage) stage##Baseline, stage##Baseline, stage##Baseline
#endif
