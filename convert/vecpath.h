// The conversion loop's copies, one for each set of vector instructions
// the build has (scan/isa.h), and the choice among them. The loop is the
// hot path whole, the reader and the cell writer inlined into it, so the
// copy is of the loop: a call through the table at each run or piece,
// none per field. The choice is made once per conversion, from what the
// processor offers or by name for the tests.
#pragma once
#include "base/output.h"
#include "base/settings.h"
#include "convert/conversion.h"
#include "scan/isa.h"
#include "scan/scan.h"
#include "table/table.h"

// What a loop works on: the conversion's parts.
struct loopparts {
  const settings &set;
  scanner &sc;
  coltable &table;
  output &out;
  errsink &err;
};
using loopfn = int (*)(const loopparts &, partstate &, bool worker);

struct vecpath {
  const char *name;    // "avx512", "avx2", "sse2", "neon", "swar"
  bool (*usable)();    // whether this processor has the instructions
  int (*nexttoken)(scanner &); // scanner::nexttoken() on this path
  loopfn loop[2][2];   // by rowmode and stripdelims
};

// The paths of this build, best first, the last one for every machine of
// the architecture; a null ends the list.
extern const vecpath *const vecpaths[];

// The best path this processor runs (name null), or the one of that name
// if it runs it; null when there is no such path or the processor lacks
// its instructions.
const vecpath *findvecpath(const char *name);
