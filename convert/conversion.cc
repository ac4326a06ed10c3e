// A conversion's runs and pieces, over the loop of the processor's set of
// vector instructions (convert/loop.h, convert/vecpath.h).
#include "convert/conversion.h"

#include <cstring>

#include "convert/vecpath.h"

conversion::conversion(const settings &s, output &o, errsink &e, size_t inbufbytes,
                       bufferstore *store)
    : sc(s, inbufbytes, store), table(e), path(findvecpath(s.vector)), set(s), out(o), err(e) {
  // A name the processor cannot run is the caller's to refuse; here it
  // is the best there is.
  if (!path)
    path = findvecpath(nullptr);
}

int conversion::runpart(partstate &at, bool worker) {
  loopparts lp{set, sc, table, out, err};
  return path->loop[set.rowmode][set.stripdelims](lp, at, worker);
}

partstate conversion::start() const {
  partstate at;
  at.baserow = set.startrow;
  at.basecol = set.startcol;
  return at;
}

int conversion::run(source &src) {
  faultscope fault(out, err);
  src.dropnuls(set.nulisdropped());
  sc.in.from(src);
  table.widentable(TBL_NEW, 0);
  partstate at = start();
  int status = runpart(at);
  return finishrun(status, src.error());
}

int conversion::finishrun(int status, int readerror) {
  if (status != 0)
    return status;
  if (!set.noformat)
    table.formatsummary(out);
  // Standard output first, so the diagnostic is the last thing said.
  if (!out.flush())
    return 1;
  if (readerror) {
    err.printf("%s: read error: %s\n", set.invokedas, strerror(readerror));
    return 1;
  }
  return 0;
}
