// The conversion loop with AVX-512BW, on x86-64 processors that have it:
// a compare of 64 bytes goes straight into a mask.
#include "convert/cells.h"
#include "convert/vecpath.h"

#if defined(ISA_X86)
ISA_BEGIN(ISA_AVX512_TARGET)
namespace avx512 {
#define VEC_AVX512 1
#include "scan/vec.h"
#include "scan/walk.h"
#include "convert/loop.h"
#undef VEC_AVX512
} // namespace avx512
ISA_END

static bool hasavx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}
extern const vecpath avx512path = avx512::makepath("avx512", hasavx512);
#endif
