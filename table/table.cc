/*
 * Holds each column's figures in a colstat buffer and turns them into the closing format commands.
 * widentable makes the buffer 30 columns wide, then grows it on demand to at most MAXCOLS, and new
 * entries start at 0. admitcol reports on err any column that cannot be recorded. makefull instead
 * takes all MAXCOLS at once, for a table that must not grow later.
 */
#include "table/table.h"

#include <cstdio>
#include <cstring>

#include "base/qelmalloc.h"

coltable::~coltable() {
  if (colstats)
    qelfree(colstats);
}

// Resizes the table to cols entries, the new ones 0.
void coltable::resize(int cols) {
  // Every caller grows the table, so realloc keeps the old figures and the memset clears exactly
  // the cols - tablecols new entries.
  uint32_t bytes = static_cast<uint32_t>(cols) * sizeof(colstat);
  colstats = static_cast<colstat *>(qelrealloc(colstats, bytes));
  memset(colstats + tablecols, 0, static_cast<size_t>(cols - tablecols) * sizeof(colstat));
  tablecols = cols;
}

bool coltable::makefull() {
  if (tablecols == MAXCOLS)
    return true;
  void *p = qeltrymalloc(MAXCOLS * sizeof(colstat));
  if (!p)
    return false;
  if (colstats)
    qelfree(colstats);
  colstats = static_cast<colstat *>(p);
  tablecols = MAXCOLS;
  clear(MAXCOLS - 1);
  return true;
}

void coltable::clear(int64_t upto) {
  if (upto >= 0)
    memset(colstats, 0, static_cast<size_t>(upto < tablecols ? upto + 1 : tablecols) * sizeof(colstat));
}

int coltable::widentable(int mode, int64_t col) {
  if (mode == TBL_NEW) {
    tablecols = 0;
    resize(30);
    return 1;
  }
  if (mode != TBL_COLS)
    return 0;
  if (tablecols >= MAXCOLS || col >= MAXCOLS) {
    err.str("The table can't be any wider\n");
    return 0;
  }
  // The table grows to 30 past the larger of col and the capacity, capped at MAXCOLS: at 30
  // columns, col 40 gives 70.
  int64_t want = col > tablecols ? col : tablecols;
  if (want > MAXCOLS - 30)
    want = MAXCOLS - 30;
  resize(static_cast<int>(want) + 30);
  return 1;
}

int coltable::admitcol(int64_t col) {
  // A negative column (a negative -C can make one) is no index: refused,
  // though the table's width is not the reason.
  if (col < 0 || !widentable(TBL_COLS, col)) {
    err.printf("Invalid column used: %s\n", coltoa(col, err).text);
    return 0;
  }
  return 1;
}

void coltable::formatsummary(output &out) {
  for (int c = 0; c < tablecols; c++) {
    int width = colwidth(colstats[c]);
    if (width == 0)
      continue;
    char line[64];
    // The width is colwidth plus 1: a column whose widest number is "12.5" (whole part 3 with its
    // point, prec 1) gets width 5 and precision 1.
    int n = snprintf(line, sizeof line, "format %s %d %d\n", coltoa(c, err).text, width + 1,
                     colstats[c].prec());
    out.write(line, static_cast<size_t>(n));
  }
}
