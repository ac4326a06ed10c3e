#include "convert/wrap.h"

static int64_t least(int64_t a, int64_t b) { return a < b ? a : b; }
static int64_t most(int64_t a, int64_t b) { return a > b ? a : b; }

void wrapwatch::watch() {
  if (said || empty(seenlo, seenhi)) {
    watchlo = UNWATCHED;
    watchspan = 0;
    return;
  }
  watchlo = static_cast<uint64_t>(seenlo);
  watchspan = static_cast<uint64_t>(seenhi) - static_cast<uint64_t>(seenlo);
}

bool wrapwatch::fire() {
  if (said || empty(seenlo, seenhi))
    return false; // the unwatched place, which is no place of earlier blocks
  said = true;
  watch();
  if (quiet) {
    summary.fired = true;
    return false;
  }
  return true;
}

void wrapwatch::warnedalready() {
  said = true;
  watch();
}

// Where a piece's block lay against the piece's own earlier blocks.
void wrapwatch::record() {
  if (!quiet)
    return;
  summary.ends = ended;
  if (ended == 0) {
    summary.firstlo = blocklo;
    summary.firsthi = blockhi;
    return;
  }
  if (empty(blocklo, blockhi))
    return;
  if (empty(seenlo, seenhi)) {
    summary.below = most(summary.below, blockhi);
    summary.above = least(summary.above, blocklo);
    return;
  }
  if (blocklo < seenlo)
    summary.below = most(summary.below, least(blockhi, seenlo - 1));
  if (blockhi > seenhi)
    summary.above = least(summary.above, most(blocklo, seenhi + 1));
}

void wrapwatch::endblock() {
  record();
  ended++;
  if (empty(blocklo, blockhi))
    return; // no field: nothing more to watch for
  seenlo = least(seenlo, blocklo);
  seenhi = most(seenhi, blockhi);
  blocklo = INT64_MAX;
  blockhi = INT64_MIN;
  watch();
}

// A field before the piece's first block end warns if it lies among the
// earlier blocks; a later one, if it lies among those and the current
// block, or between them and the piece's own earlier blocks.
bool wrapwatch::mayfire(const wrapsummary &w) const {
  if (!empty(seenlo, seenhi) && !empty(w.firstlo, w.firsthi) && w.firstlo <= seenhi &&
      seenlo <= w.firsthi)
    return true;
  if (w.ends == 0)
    return false;
  int64_t lo = least(seenlo, blocklo), hi = most(seenhi, blockhi);
  return !empty(lo, hi) && (lo <= w.below || w.above <= hi);
}

void wrapwatch::merge(const wrapsummary &w, const wrapwatch &end) {
  if (w.ends == 0) {
    line(w.firstlo, w.firsthi);
    return;
  }
  int64_t lo = least(seenlo, blocklo), hi = most(seenhi, blockhi);
  seenlo = least(end.seenlo, lo);
  seenhi = most(end.seenhi, hi);
  blocklo = end.blocklo;
  blockhi = end.blockhi;
  watch();
}
