// The conversion loop, for one set of vector instructions. No include
// guard: compiled once per set, after scan/vec.h and scan/walk.h in the
// same namespace (convert/vecpath.h).
//
// The cost of this program is per field, and most of it is assembling each
// command (convert/cells.h). The loop keeps its position and the output
// position in locals, so they stay in registers; the token reader calls
// the loop's actions for each token it finds, inlined.

// a + b, held at the ends of int64_t rather than wrapping.
inline int64_t satadd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// The loop's actions as the token reader calls them; only a field can
// stop it.
template <class F, class D, class E> struct tokenacts {
  F &field;
  D &delim;
  E &eol;
  [[gnu::always_inline]] bool onfield(int label, const char *text, int len, int frac, int flags) {
    return field(label, text, len, frac, flags);
  }
  [[gnu::always_inline]] bool ondelim() {
    delim();
    return true;
  }
  [[gnu::always_inline]] bool oneol() {
    eol();
    return true;
  }
};
template <class F, class D, class E> tokenacts(F &, D &, E &) -> tokenacts<F, D, E>;

// The loop, made once for each way the delimiters and the layout can be
// set, so that no field asks which it is. Returns 0 at the end of input,
// 1 when standard output failed or a worker's piece stopped.
template <bool RMODE, bool STRIP> int runloop(const loopparts &lp, partstate &at, bool worker) {
  const settings &set = lp.set;
  scanner &sc = lp.sc;
  coltable &table = lp.table;
  output &out = lp.out;
  errsink &err = lp.err;
  // The settings, as locals the compiler knows no store can change.
  const int64_t srow = set.startrow, scol = set.startcol, rstep = set.rowstep,
                cstep = set.colstep, blen = set.blocklen;
  const prefixtable &prefixes = set.leftjust ? leftprefixes : rightprefixes;

  // The first cell of the line (baserow, basecol), the lines of the block
  // so far (linecount) and the blocks before it.
  int64_t brow = at.baserow, bcol = at.basecol, lines = at.linecount, blocks = at.blocks;
  int64_t widest = at.widest;
  // The cell of the next field, kept as it moves rather than added up for
  // every field from the line's first cell and the moves within the line
  // (the same sums, since a move is one place).
  int64_t row = brow, col = bcol;
  bool atstart = true; // no field yet in the line (fresh)
  rowtext r;
  makerowtext(r, row);
  // The output buffer is full at olimit, where the loop writes it out; a
  // worker that has said a word lowers it, to stop at the next field.
  char *o = out.cursor(), *olimit = out.end();
  const size_t words = err.words();
  // The table's arrays and the columns below the last, which a cell can
  // be recorded in without asking the table: brought up to date whenever
  // the table has been asked.
  colstat *cs = table.colstats;
  uint64_t fastcols = static_cast<uint64_t>(table.fastcols());
  int status = -1;
  wrapwatch wrap = at.wrap;
  // The places along the line (columns, or rows in row mode) of the line's
  // first and last field, for the wrap watch.
  int64_t firstat = 0, lastat = 0;

  // Whatever a rare path said, a worker stops at it.
  auto said = [&]() __attribute__((always_inline)) {
    if (worker && err.words() != words)
      olimit = out.cursor();
  };
  // The line's number, counted from 1: every block but the current one
  // is full.
  auto lineno = [&]() { return static_cast<long long>(blocks * (blen > 1 ? blen : 1) + lines + 1); };
  auto onwrap = [&]() __attribute__((noinline, cold)) {
    if (wrap.fire()) {
      err.printf("%s: line %lld: the layout wraps onto cells already written; see -n\n",
                 set.invokedas, lineno());
    } else if (worker) {
      olimit = out.cursor(); // the piece goes again, in order
    }
  };
  // What the reader said of a field: the warnings of what still garbles,
  // once a run each, then the cut, in that order. The cell and the line
  // come as arguments: a hot local it captured would live in memory.
  bool saidcrlf = at.saidcrlf, saidquote = at.saidquote;
  auto sayflags = [&set = set, &err = err, &saidcrlf, &saidquote](
                      int flags, int64_t fcol, int64_t frow, long long line)
      __attribute__((noinline, cold)) {
    if ((flags & FIELD_CRLF) && !saidcrlf) {
      saidcrlf = true;
      err.printf("%s: line %lld: the line ends in CR LF; the CR stays in its last field (see -c)\n",
                 set.invokedas, line);
    }
    if ((flags & FIELD_QUOTE) && !saidquote) {
      saidquote = true;
      err.printf("%s: line %lld: a label holds a double quote, which its command cannot hold\n",
                 set.invokedas, line);
    }
    if (flags & FIELD_CUT)
      err.printf("Field cut to 999 bytes: %s%lld\n", coltoa(fcol, err).text,
                 static_cast<long long>(frow));
  };
  auto onflags = [&](int flags) __attribute__((always_inline)) {
    sayflags(flags, col, row, lineno());
    said();
  };
  // A field: its command written and its cell recorded. The two ways a
  // cell is named and recorded each have their own copy of the writing,
  // so that the common one is a single branch. label is 1 for a label,
  // 0 for a number. A full buffer is written out before the next token
  // is read: a failed write ends the run there.
  auto onfield = [&](int label, const char *text, int len, int frac,
                     int flags) __attribute__((always_inline)) {
    const int64_t place = RMODE ? row : col;
    if (wrap.hit(place)) [[unlikely]]
      onwrap();
    lastat = place;
    // Under -k the line's first field may stand past its start.
    if (!STRIP)
      firstat = atstart ? place : firstat;
    if (static_cast<uint64_t>(col) < fastcols) [[likely]] {
      const prefix &p = prefixes.p[col][label];
      copy16(o, p.text);
      o = putbody(o + p.len, label, text, len, r);
      if (flags) [[unlikely]]
        onflags(flags);
      recordcell(cs[col], label, len, frac);
    } else {
      // The field's warnings come before what naming its cell says, the
      // cut after it, as its message names the cell too.
      if (flags & ~FIELD_CUT) [[unlikely]]
        onflags(flags & ~FIELD_CUT);
      o = putbody(putname(o, prefixes, label, col, err), label, text, len, r);
      if (flags & FIELD_CUT) [[unlikely]]
        onflags(FIELD_CUT);
      // A fatal allocation error in the table writes out what was converted.
      out.commit(o);
      table.bookcell(col, label, len, frac);
      cs = table.colstats;
      fastcols = static_cast<uint64_t>(table.fastcols());
      said();
    }
    atstart = false;
    if (o >= olimit) [[unlikely]] {
      out.commit(o);
      if (!out.flush()) {
        status = 1; // the caller reports it; reading on would be waste
        return false;
      }
      o = out.cursor();
    }
    return true;
  };
  auto ondelim = [&]() __attribute__((always_inline)) {
    if (STRIP && atstart)
      return;
    if (RMODE) {
      row = satadd(row, 1);
      nextrowtext(r, row);
    } else {
      col = satadd(col, 1);
    }
  };
  // The line's places go to the wrap watch, and its widest column to the
  // table's judge in par/.
  auto endline = [&]() __attribute__((always_inline)) {
    if (atstart)
      return;
    wrap.line(STRIP ? (RMODE ? brow : bcol) : firstat, lastat);
    int64_t c = RMODE ? bcol : lastat;
    widest = c > widest ? c : widest;
  };
  auto oneol = [&]() __attribute__((always_inline)) {
    endline();
    if (lines + 1 >= blen) {
      wrap.endblock();
      blocks++;
      lines = 0;
      if (RMODE) {
        bcol = scol;
        brow = satadd(brow, rstep);
      } else {
        brow = srow;
        bcol = satadd(bcol, cstep);
      }
    } else {
      lines++;
      if (RMODE)
        bcol = satadd(bcol, cstep);
      else
        brow = satadd(brow, rstep);
    }
    row = brow;
    col = bcol;
    atstart = true;
    // The row's text is kept up to date here and at a delimiter in row
    // mode, so that the cell writer need not ask.
    if (row != r.row)
      nextrowtext(r, row);
  };

  tokenacts acts{onfield, ondelim, oneol};
  if (readtokens(sc.in, sc.fieldbuf, sc.cls, acts))
    status = 0;

  out.commit(o);
  // A line without its newline ends the input; its fields belong to the
  // block like a whole line's.
  endline();
  wrap.endinput();
  at.baserow = brow;
  at.basecol = bcol;
  at.linecount = lines;
  at.blocks = blocks;
  at.widest = widest;
  at.wrap = wrap;
  at.saidcrlf = saidcrlf;
  at.saidquote = saidquote;
  return status;
}

// One token, as nexttoken() reads it.
inline int nexttoken(scanner &sc) {
  onetoken act{sc, TOK_EOF};
  readtokens(sc.in, sc.fieldbuf, sc.cls, act);
  return act.tok;
}

// This set's loops and reader, for the table of paths.
constexpr vecpath makepath(const char *name, bool (*usable)()) {
  return {name,
          usable,
          nexttoken,
          {{runloop<false, false>, runloop<false, true>}, {runloop<true, false>, runloop<true, true>}}};
}
