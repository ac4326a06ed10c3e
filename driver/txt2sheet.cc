/*
 * Runs the converter once on a runio. The options are parsed first, and any status they return
 * ends the run. Otherwise the vector choice is checked, the threads are planned, and the input is
 * converted on one thread or on several. Every path that reaches finish flushes out, so usage and
 * version text are written out too.
 */
#include "driver/txt2sheet.h"

#include <cstdlib>
#include <cstring>

#include "base/output.h"
#include "base/settings.h"
#include "convert/conversion.h"
#include "convert/vecpath.h"
#include "driver/options.h"
#include "par/parallel.h"
#include "par/threads.h"

// Writes out standard output; a failed write is said, and turns any
// status into 1.
static int finish(const settings &set, int status, output &out, errsink &err) {
  // A failed flush turns even a success into status 1.
  if (!out.flush()) {
    err.printf("%s: write error: %s\n", set.invokedas, strerror(out.error()));
    return 1;
  }
  return status;
}

int txt2sheet(int argc, char **argv, const runio &io) {
  settings set;
  output out(io.out, io.outbufbytes, io.store);
  errsink err(io.err);
  // -1 means go on. A status of 0 or more means the usage text, the version text or a complaint is
  // already in out or err.
  int status = parseargs(argc, argv, set, out, err);
  if (status >= 0)
    return finish(set, status, out, err);
  set.vector = io.vector ? io.vector : getenv("TXT2SHEET_VECTOR");
  if (set.vector && !findvecpath(set.vector)) {
    err.printf("%s: TXT2SHEET_VECTOR must name instructions this processor has:", set.invokedas);
    // vecpaths ends at a null pointer. Only the entries this processor can use are listed.
    for (const vecpath *const *p = vecpaths; *p; p++)
      if ((*p)->usable())
        err.printf(" %s", (*p)->name);
    err.printf(", not \"%s\"\n", set.vector);
    return 1;
  }
  threadplan plan{io.threads, io.piecebytes};
  // An explicit thread count skips the environment. A plan with no threads names the setting it
  // rejected.
  if (io.threads == 0)
    plan = planthreads(set, getenv("TXT2SHEET_THREADS"), getenv("TXT2SHEET_PIECEBYTES"),
                       io.in.fd(), io.out.fd());
  if (plan.threads == 0) {
    err.printf("%s: %s must be a positive number, not \"%s\"\n", set.invokedas, plan.badname,
               plan.badvalue);
    return 1;
  }
  out.widenpipe();
  if (plan.threads > 1)
    status = convertparallel(set, out, err, io.in, plan.threads, plan.piecebytes, io.inbufbytes,
                             io.store, io.keptthreads);
  else
    status = conversion(set, out, err, io.inbufbytes, io.store).run(io.in);
  return finish(set, status, out, err);
}

int txt2sheetmain(int argc, char **argv) {
  source in(0);
  return txt2sheet(argc, argv, {.in = in, .out = sink(1), .err = sink(2)});
}
