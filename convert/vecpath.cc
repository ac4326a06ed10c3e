/*
 * Picks a loop copy by walking the build's paths best first, returning the first one whose name
 * matches (any, when name is null) and that the processor runs.
 */
#include "convert/vecpath.h"

#include <cstring>

extern const vecpath basicpath;
#if defined(ISA_X86)
extern const vecpath avx512path, avx2path;
const vecpath *const vecpaths[] = {&avx512path, &avx2path, &basicpath, nullptr};
#else
const vecpath *const vecpaths[] = {&basicpath, nullptr};
#endif

const vecpath *findvecpath(const char *name) {
  for (const vecpath *const *p = vecpaths; *p; p++)
    if ((!name || strcmp(name, (*p)->name) == 0) && (*p)->usable())
      return *p;
  // Reached only when no path both matches and is usable; the conversion constructor then falls
  // back to the best usable one.
  return nullptr;
}
