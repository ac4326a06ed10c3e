// The reader's copies, one for each set of instructions the build has,
// compiled into a test as the program compiles them (convert/path_*.cc),
// each with the test's own code beside it: define COPY_BODY as the name of
// a file that uses the reader unqualified (readtokens, vec::load64 ...),
// then include this. COPY_LIST(x) then lists x of every copy; each copy's
// namespace has the set's name, vec::name in it, and whether the
// processor runs it is for findvecpath(vec::name) to say.
#include "scan/basic.h"
#include "scan/isa.h"

namespace basic {
#include COPY_BODY
} // namespace basic

#if defined(ISA_X86)
ISA_BEGIN(ISA_AVX2_TARGET)
namespace avx2 {
#define VEC_AVX2 1
#include "scan/vec.h"
#include "scan/walk.h"
#undef VEC_AVX2
#include COPY_BODY
} // namespace avx2
ISA_END

ISA_BEGIN(ISA_AVX512_TARGET)
namespace avx512 {
#define VEC_AVX512 1
#include "scan/vec.h"
#include "scan/walk.h"
#undef VEC_AVX512
#include COPY_BODY
} // namespace avx512
ISA_END

#define COPY_LIST(x) basic::x, avx2::x, avx512::x
#else
#define COPY_LIST(x) basic::x
#endif
