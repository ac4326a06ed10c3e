// The column table: per column the longest label, the widest whole part of
// a number and the most fraction digits seen, for the closing format
// commands. Each is a maximum, so a column's width does not depend on the
// order its cells came in. The table starts at 30 columns and grows on
// demand up to 702 (A to ZZ); a column it cannot hold is reported and not
// recorded.
#pragma once
#include <cstdint>

#include "base/output.h"
#include "table/colname.h"

enum { TBL_NEW = 1, TBL_COLS = 3 };

// What one column has seen; all 0 when it enters the table. The figures
// of a kind share a word, a 16-bit lane each with its top bit spare, so
// that whether a cell raises any of them is one subtraction: nearly every
// cell raises none. A figure is below 0x8000 (a field's length at most).
struct colstat {
  // By kind: [0] a number's widest whole part (its length less prec's
  // count) | its most bytes after the first "." << 16, [1] the longest
  // label, in bytes.
  uint32_t fig[2];
  int label() const { return static_cast<int>(fig[1]); }
  int whole() const { return static_cast<int>(fig[0] & 0xffff); }
  int prec() const { return static_cast<int>(fig[0] >> 16); }
};

// The width the column's format command gives (less the 1 it adds): its
// longest label, or its widest whole part beside its precision.
inline int colwidth(const colstat &s) {
  return s.label() > s.whole() + s.prec() ? s.label() : s.whole() + s.prec();
}

// Each lane of a and b, the larger.
inline uint32_t lanemax(uint32_t a, uint32_t b) {
  uint32_t lo = (a & 0xffff) > (b & 0xffff) ? a & 0xffff : b & 0xffff;
  uint32_t hi = (a >> 16) > (b >> 16) ? a >> 16 : b >> 16;
  return hi << 16 | lo;
}

// A cell's kind, below the scanner: label is 1 for a label, 0 for a
// number, as the reader hands fields over.
//
// Records a written cell in a column: its kind, the length of its text
// and, for a number, the bytes after the text's first "." (the scanner
// counts them as it reads the field).
[[gnu::always_inline]] inline void recordcell(colstat &s, int label, int len, int frac) {
  // Without a branch on the kind, which is as good as random: a label's
  // frac is 0, and its figure is its length.
  uint32_t f = static_cast<uint32_t>(frac & (label - 1));
  uint32_t cell = (static_cast<uint32_t>(len) - f) | f << 16; // the point counts in the whole part
  uint32_t &have = s.fig[label];
  // A lane's spare bit survives the subtraction where the cell's figure
  // is no larger; no lane borrows from the next.
  constexpr uint32_t spare = 0x80008000;
  if ((((have | spare) - cell) & spare) != spare) [[unlikely]]
    have = lanemax(have, cell);
}

// Takes in the figures a column had elsewhere (a piece converted on its
// own): each is a maximum.
inline void mergecell(colstat &s, const colstat &from) {
  s.fig[0] = lanemax(s.fig[0], from.fig[0]);
  s.fig[1] = lanemax(s.fig[1], from.fig[1]);
}

class coltable {
public:
  // Refusals are said on err.
  explicit coltable(errsink &e) : err(e) {}
  ~coltable();
  coltable(const coltable &) = delete;
  coltable &operator=(const coltable &) = delete;

  // TBL_NEW makes the table; TBL_COLS makes room for col. 1 on success,
  // 0 when refused. The guarded allocator ends the process rather than
  // fail, so TBL_NEW always succeeds.
  int widentable(int mode, int64_t col);

  // Makes the table as wide as it can be, with its figures 0, if memory
  // allows (false if not): a worker thread's table, which never grows
  // while it converts, so that whether a piece needed growth is judged
  // later, in order (par/).
  bool makefull();
  // The figures of columns 0 to upto back to 0.
  void clear(int64_t upto);

  // The columns below this one can be recorded without asking the table:
  // growth is asked one column early, for the table's last column too,
  // but a full table has nothing left to grow for and records ZZ like any
  // other.
  int64_t fastcols() const {
    return tablecols >= MAXCOLS ? MAXCOLS : tablecols > 0 ? tablecols - 1 : 0;
  }

  // Makes room for a column that is not yet in the table, or reports that
  // it cannot have any: 1 when the column may be recorded.
  int admitcol(int64_t col);

  // Records a written cell in any column, making room for it first.
  void bookcell(int64_t col, int label, int len, int frac) {
    if ((col < 0 || col >= fastcols()) && !admitcol(col)) [[unlikely]]
      return;
    recordcell(colstats[col], label, len, frac);
  }

  // The closing "format" commands, one per column that received text.
  void formatsummary(output &out);

  int tablecols = 0; // capacity; 0 before widentable(TBL_NEW, 0)
  colstat *colstats = nullptr;

private:
  void resize(int cols);
  errsink &err;
};
