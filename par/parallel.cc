// How a piece converted on its own is made exact.
//
// A newline always ends a line, a quoted field and a delimiter run, so a
// piece of whole lines converts alone just as it does in the whole run,
// given where its first line starts (par/layout.h) and the state of three
// things that depend on earlier lines (see convert/conversion.h):
//
// - The column table. Its figures are maxima, so a piece's merge into the
//   run's by maxima. A worker's table is as wide as a table can be, so
//   that it never grows; only the run's table grows, in order, since its
//   growth decides the sizes the guarded allocator asks for, and which of
//   them fails. The taker judges when it takes a piece: one whose widest
//   column reaches what the run's table holds without growing is
//   converted again, in order, into the run's table itself.
// - Diagnostics, and where they fall between the writes of standard
//   output (the order shows when both go to one file, and a failed write
//   ends the run with what was said before it). A worker stops at the
//   first word a piece would say, and the taker converts that piece again
//   with the run's own output and error sinks, so its words and writes
//   come out exactly as on one thread. Such pieces are rare in real input;
//   an input with a diagnostic on every line converts at the speed of one
//   thread.
// - The wrap warning, which depends on the places of every earlier block.
//   A worker only records what the run needs to know (convert/wrap.h);
//   the taker decides from that whether the warning may fall in the
//   piece, and then converts it again from the exact state. Once the
//   warning is said, nothing more is watched.
//
// A piece that a worker cannot convert at all is converted by the taker
// in the same way: one whose output overflows its room, one for which a
// worker or its memory could not be had, and a line longer than a piece,
// whose first part the cutter hands over as a piece and whose rest the
// taker reads from the cutter itself, so memory stays flat.
//
// The taker writes a clean piece's output in the buffers one thread would
// have written: a buffer is written out at the first line end at which it
// holds its size or more, as the conversion loop does.
#include "par/parallel.h"

#include <atomic>
#include <cstring>

#include "base/trynew.h"
#include "convert/conversion.h"
#include "par/cutter.h"
#include "par/layout.h"
#include "par/pipeline.h"
#include "par/threads.h"

namespace {

// Room for a piece's commands, per byte of input: mixed text gives about
// three bytes per byte, short numbers up to six. A piece that needs more
// goes to the taker.
constexpr size_t OUTPERIN = 8;

// A piece's buffers: memory the run can do without, null where there is
// none, from the caller's store if it has one.
struct piecebuffers {
  bufferstore *store = nullptr;
  size_t inbytes = 0, outbytes = 0;
  template <class T> T *take(size_t bytes) {
    return static_cast<T *>(takebuffer(store, bytes));
  }
  void give(void *p, size_t bytes) { givebuffer(store, p, bytes); }
};

struct piece {
  piece() = default;
  piece(const piece &) = delete;
  piece &operator=(const piece &) = delete;
  void giveback(piecebuffers &b) {
    b.give(in, b.inbytes);
    b.give(out, b.outbytes);
    b.give(stats, MAXCOLS * sizeof(colstat));
    in = nullptr;
    out = nullptr;
    stats = nullptr;
  }

  // The input, on a 64-byte boundary as the input's own buffer is, with
  // INROOM readable bytes after it: made before the run.
  unsigned char *in = nullptr;
  size_t inlen = 0;
  int64_t firstline = 0, lines = 0;
  bool islong = false;

  // What a worker made of it; made on first use, left untouched until
  // used (most of the output room never is).
  char *out = nullptr;
  colstat *stats = nullptr; // columns 0 to end.widest
  size_t outlen = 0;
  bool clean = false; // converted without a word, a fault or an overflow
  partstate end;
};

// A worker's conversion, made once and used for every piece it takes. Its
// words go nowhere: that there were any is all that counts.
struct worker {
  explicit worker(const settings &set)
      : out(static_cast<char *>(nullptr), 0), err(sink::nowhere()), c(set, out, err) {}
  output out; // a piece's room, given with reuse()
  errsink err;
  conversion c;
};

class parallelrun {
public:
  parallelrun(const settings &s, output &o, errsink &e, source &src, int nthreads,
              size_t piecebytes, size_t inbufbytes, bufferstore *store, crew &threadsof)
      : set(s), out(o), err(e), in(src), threads(nthreads), main(s, o, e, inbufbytes, store),
        cut(src, piecebytes, main.sc.cls),
        layout{s.rowmode, s.startrow, s.startcol, s.rowstep, s.colstep, s.blocklen},
        team(threadsof) {
    bufs.store = store;
    bufs.inbytes = cut.piecebytes() + INROOM;
    bufs.outbytes = cut.piecebytes() * OUTPERIN + 4096 + OUTSLACK;
  }
  ~parallelrun() {
    for (size_t i = 0; i < jobs.size(); i++)
      jobs[i].giveback(bufs);
    for (worker *w : workers)
      trydelete(w);
  }
  parallelrun(const parallelrun &) = delete;
  parallelrun &operator=(const parallelrun &) = delete;

  int run();

private:
  bool ready();
  jobkind fill(piece &p);
  void work(piece &p, int me);
  bool take(piece &p);
  bool converttaken(piece &p);
  bool convertagain(piece &p);
  partstate startof(int64_t line) const;

  const settings &set;
  output &out;
  errsink &err;
  source &in;
  int threads;
  conversion main; // the taker's: the run's table, output and words
  pipeline<piece> jobs;
  cutter cut;
  layoutparams layout;
  int64_t nextline = 0;
  wrapwatch wrap; // the run's, after the pieces taken so far
  bool saidcrlf = false, saidquote = false; // and its warnings said once
  // Whether the wrap warning has been said (the workers then watch no
  // more), and the others: what the workers start from.
  std::atomic<bool> warned{false}, warnedcrlf{false}, warnedquote{false};
  int status = 0;
  worker *workers[MAXTHREADS] = {}; // by thread, made on first use
  piecebuffers bufs;
  crew &team;
};

partstate parallelrun::startof(int64_t line) const {
  linestart l = startofline(layout, line);
  partstate s;
  s.baserow = l.baserow;
  s.basecol = l.basecol;
  s.linecount = l.linecount;
  s.blocks = l.blocks;
  return s;
}

// Whether the run can go on threads: a way to stop a wait for input, and
// room for at least one piece; with fewer, fewer pieces are in flight.
// What one thread needs comes first, so that where the rest is not there
// the run converts on one thread with it, as it would have alone.
bool parallelrun::ready() {
  if (!main.sc.in.prepare() || !cut.prepare() ||
      !jobs.make(static_cast<size_t>(2 * threads + 2)))
    return false;
  if (!in.interruptible())
    return false;
  size_t made = 0;
  for (; made < jobs.size(); made++) {
    piece &p = jobs[made];
    p.in = bufs.take<unsigned char>(bufs.inbytes);
    if (!p.in)
      break;
  }
  jobs.keep(made);
  return made > 0;
}

jobkind parallelrun::fill(piece &p) {
  int k = cut.next(p.in, p.inlen, p.lines);
  if (k == cutter::END)
    return jobkind::none;
  p.firstline = nextline;
  p.islong = k == cutter::LONG;
  if (p.islong)
    return jobkind::direct; // its lines are counted when it is taken
  nextline += p.lines;
  return jobkind::work;
}

void parallelrun::work(piece &p, int me) {
  p.clean = false;
  worker *&w = workers[me];
  if (!w) {
    w = trynew<worker>(set);
    if (w && !w->c.table.makefull()) {
      trydelete(w);
      w = nullptr;
    }
  }
  if (!p.out)
    p.out = bufs.take<char>(bufs.outbytes);
  if (!p.stats)
    p.stats = bufs.take<colstat>(MAXCOLS * sizeof(colstat));
  if (!w || !p.out || !p.stats)
    return; // the taker converts it
  conversion &c = w->c;
  w->out.reuse(p.out, bufs.outbytes - OUTSLACK);
  c.sc.in.frombytes(p.in, p.inlen);
  p.end = startof(p.firstline);
  p.end.wrap.recordonly();
  if (warned.load(std::memory_order_relaxed))
    p.end.wrap.warnedalready();
  p.end.saidcrlf = warnedcrlf.load(std::memory_order_relaxed);
  p.end.saidquote = warnedquote.load(std::memory_order_relaxed);
  size_t words = w->err.words();
  int st = c.runpart(p.end, true);
  p.clean = st == 0 && w->err.words() == words && !p.end.wrap.summary.fired;
  if (p.clean) {
    p.outlen = w->out.pending();
    if (p.end.widest >= 0)
      memcpy(p.stats, c.table.colstats, static_cast<size_t>(p.end.widest + 1) * sizeof(colstat));
    c.table.clear(p.end.widest);
  } else {
    c.table.clear(MAXCOLS - 1); // where it stopped, no line end said
  }
}

// Writes p[0..n), whole command lines, as if the conversion loop had put
// them in out's buffer: the buffer is written at the first line end at
// which it holds its size or more. Lines that fill a buffer of their own
// are written from where they are.
bool writelines(output &out, const char *p, size_t n) {
  size_t pos = 0;
  while (pos < n) {
    size_t need = out.size() > out.pending() ? out.size() - out.pending() : 1;
    size_t from = pos + need - 1;
    const char *nl = from < n ? static_cast<const char *>(memchr(p + from, '\n', n - from))
                              : nullptr;
    if (!nl) {
      // The lines end at p[n - 1], so the rest is short of a buffer.
      out.append(p + pos, n - pos);
      return true;
    }
    size_t end = static_cast<size_t>(nl - p) + 1;
    if (out.pending() == 0) {
      if (!out.flushfrom(p + pos, end - pos))
        return false;
    } else {
      // Up to the first line end at or past the buffer's end: the slack
      // holds it.
      out.append(p + pos, end - pos);
      if (!out.flush())
        return false;
    }
    pos = end;
  }
  return true;
}

// The piece converted in order, from the run's exact state, with the
// run's table, output and error sinks, as one thread converts it.
bool parallelrun::convertagain(piece &p) {
  faultscope fault(out, err); // on whichever thread takes
  cutter::restofline rest(cut);
  main.sc.in.frombytes(p.in, p.inlen, p.islong ? &rest : nullptr);
  partstate at = startof(p.firstline);
  at.wrap = wrap;
  at.saidcrlf = saidcrlf;
  at.saidquote = saidquote;
  int s = main.runpart(at, false);
  wrap = at.wrap;
  saidcrlf = at.saidcrlf;
  saidquote = at.saidquote;
  warned.store(wrap.warned(), std::memory_order_relaxed);
  warnedcrlf.store(saidcrlf, std::memory_order_relaxed);
  warnedquote.store(saidquote, std::memory_order_relaxed);
  if (p.islong && rest.newline)
    nextline++;
  if (s != 0)
    status = 1;
  return s == 0;
}

// A taker that cannot go on ends the run, and a fill waiting for input
// with it.
bool parallelrun::take(piece &p) {
  if (!converttaken(p)) {
    in.interrupt();
    return false;
  }
  return true;
}

bool parallelrun::converttaken(piece &p) {
  if (p.islong || !p.clean || p.end.widest >= main.table.fastcols() ||
      (!wrap.warned() && wrap.mayfire(p.end.wrap.summary)))
    return convertagain(p);
  if (!writelines(out, p.out, p.outlen)) {
    status = 1;
    return false;
  }
  for (int64_t c = 0; c <= p.end.widest; c++)
    mergecell(main.table.colstats[c], p.stats[c]);
  wrap.merge(p.end.wrap.summary, p.end.wrap);
  return true;
}

int parallelrun::run() {
  if (!ready()) {
    // Too little memory or no descriptor for what the threads need:
    // nothing is read yet, so one thread converts it all.
    for (size_t i = 0; i < jobs.size(); i++)
      jobs[i].giveback(bufs);
    return main.run(in);
  }
  in.dropnuls(set.nulisdropped());
  {
    faultscope fault(out, err);
    main.table.widentable(TBL_NEW, 0);
  }
  wrap = main.start().wrap;
  jobs.run(
      threads, team, [this](piece &p) { return fill(p); },
      [this](piece &p, int me) { work(p, me); }, [this](piece &p) { return take(p); });
  return main.finishrun(status, cut.error());
}

} // namespace

int convertparallel(const settings &set, output &out, errsink &err, source &in, int threads,
                    size_t piecebytes, size_t inbufbytes, bufferstore *store, crew *kept) {
  threads = threads < 1 ? 1 : threads > MAXTHREADS ? MAXTHREADS : threads;
  crew *own = kept ? nullptr : trynew<crew>();
  parallelrun *r = own || kept ? trynew<parallelrun>(set, out, err, in, threads,
                                                      piecebytes ? piecebytes : PIECEBYTES,
                                                      inbufbytes, store, kept ? *kept : *own)
                               : nullptr;
  int status;
  if (r) {
    status = r->run();
  } else {
    // No memory for the threads' own: one thread converts it all.
    conversion c(set, out, err, inbufbytes, store);
    status = c.run(in);
  }
  trydelete(r);
  trydelete(own);
  return status;
}
