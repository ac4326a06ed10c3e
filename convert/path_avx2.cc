// The conversion loop with AVX2, on x86-64 processors that have it.
#include "convert/cells.h"
#include "convert/vecpath.h"

#if defined(ISA_X86)
ISA_BEGIN(ISA_AVX2_TARGET)
namespace avx2 {
#define VEC_AVX2 1
#include "scan/vec.h"
#include "scan/walk.h"
#include "convert/loop.h"
#undef VEC_AVX2
} // namespace avx2
ISA_END

static bool hasavx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
extern const vecpath avx2path = avx2::makepath("avx2", hasavx2);
#endif
