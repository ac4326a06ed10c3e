// The sets of vector instructions the scanner is compiled for. Its walk
// (scan/vec.h and scan/walk.h) is written once and compiled once per set,
// each time inside a namespace of the set's own, so that the copies never
// meet at link time; past what every machine of the architecture has, the
// copy lies in a region of code allowed the set's instructions, the rest
// of the program compiled without them. The conversion picks one copy at
// run time from what the processor offers (convert/vecpath.h), so one
// binary runs everywhere and uses what is there.
//
// On x86-64: SSE2 (every such machine), AVX2 and AVX-512BW; on aarch64:
// NEON; elsewhere, and with TXT2SHEET_NO_SIMD, the portable words alone.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#if !defined(TXT2SHEET_NO_SIMD) && defined(__x86_64__)
#include <immintrin.h>
#define ISA_X86 1
#elif !defined(TXT2SHEET_NO_SIMD) && defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define ISA_NEON 1
#endif

// The compiler's names for what each x86-64 region may use beside the
// vector instructions: the bit instructions that come with them. Each
// must be one that the path's check (convert/path_*.cc) asks the
// processor for.
#define ISA_AVX2_TARGET "avx2,bmi,bmi2,popcnt"
#define ISA_AVX512_TARGET "avx512f,avx512bw,avx512vl,avx2,bmi,bmi2,popcnt"

// Code between ISA_BEGIN(set) and ISA_END may use the instructions of
// set (one of the above); it must run only where the processor has them.
#define ISA_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define ISA_BEGIN(set)                                                                     \
  ISA_PRAGMA(clang attribute push(__attribute__((target(set))), apply_to = function))
#define ISA_END ISA_PRAGMA(clang attribute pop)
#else
#define ISA_BEGIN(set) ISA_PRAGMA(GCC push_options) ISA_PRAGMA(GCC target(set))
#define ISA_END ISA_PRAGMA(GCC pop_options)
#endif
