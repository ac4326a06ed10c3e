// The reader's copy for what every machine of the architecture has: for
// the scanner's nexttoken(), the rare paths and the cutter of par/, which
// run on every processor; the conversion loop picks its own copy
// (convert/vecpath.h).
#pragma once
#include "scan/isa.h"
#include "scan/reader.h"

namespace basic {
#if defined(ISA_X86)
#define VEC_SSE2 1
#elif defined(ISA_NEON)
#define VEC_NEON 1
#else
#define VEC_SWAR 1
#endif
#include "scan/vec.h"
#include "scan/walk.h"
#undef VEC_SSE2
#undef VEC_NEON
#undef VEC_SWAR
} // namespace basic
