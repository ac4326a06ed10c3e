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
// A clean piece's commands are written from where its worker put them,
// whole, in one write, rather than copied into the run's buffer. The
// writes then differ in size from one thread's, but none comes earlier:
// one thread writes its buffer out at the first line end at which it
// holds its size or more, and the taker counts where those writes would
// fall. A piece is held (its slot is not filled again) until one falls
// in a later piece, and written then. Before anything is said, that is
// before any piece is converted again, what one thread would have written
// by then is written and the rest goes into the run's buffer, from which
// the conversion goes on exactly as on one thread; a piece of a few
// commands goes into that buffer too, as a write of its own would be
// small. So the words fall among the output as they do on one thread,
// and when a write fails, the same words have been said and what was
// written is a start of the same output.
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

// Clean pieces the taker holds at most: two let a piece's commands of
// less than a buffer be written whole, each in one write.
constexpr size_t HOLDMOST = 2;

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
  takeresult take(piece &p);
  bool converttaken(piece &p);
  bool convertagain(piece &p);
  bool writeclean(piece &p);
  bool writeheld();
  bool settle();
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
  // The output one thread would have in its buffer: main's buffer, then
  // the clean pieces held, of which the first may begin with commands one
  // thread would have written out already.
  size_t onethread = 0; // the bytes of it
  piece *held[HOLDMOST] = {};
  size_t nheld = 0, holdmost = 0;
  size_t due = 0; // of held[0], the bytes one thread would have written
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
  holdmost = made > HOLDMOST ? HOLDMOST : made > 0 ? made - 1 : 0;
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

// Where one thread would last write out its buffer within p[0..n), whole
// command lines, the buffer holding `pending` bytes before them: just past
// the first line end at which it holds `size` or more, and so on from
// there; 0 if nowhere. pending then holds what the buffer holds after p.
size_t lastwrite(const char *p, size_t n, size_t size, size_t &pending) {
  size_t pos = 0, last = 0;
  for (;;) {
    size_t need = size > pending ? size - pending : 1;
    size_t from = pos + need - 1;
    const char *nl = from < n ? static_cast<const char *>(memchr(p + from, '\n', n - from))
                              : nullptr;
    if (!nl)
      break;
    last = pos = static_cast<size_t>(nl - p) + 1;
    pending = 0;
  }
  pending += n - pos;
  return last;
}

// A clean piece's commands, in order after what the run holds.
bool parallelrun::writeclean(piece &p) {
  // The pieces held must be the last ones taken, or the pipeline would
  // fill a held one's room again; one with no commands ends the holding.
  if (p.outlen == 0)
    return settle();
  size_t after = onethread;
  size_t last = lastwrite(p.out, p.outlen, out.size(), after);
  if (last > 0) {
    // One thread would have written everything before `last` by now.
    if (!out.flush() || !writeheld())
      return false;
    if (holdmost > 0) {
      held[nheld++] = &p;
      due = last;
    } else {
      if (!out.flushfrom(p.out, last))
        return false;
      out.append(p.out + last, p.outlen - last);
    }
  } else if (nheld < holdmost && (nheld > 0 || p.outlen >= out.size() / 8)) {
    held[nheld++] = &p;
  } else {
    // A few commands go into the buffer, as on one thread.
    if (!settle())
      return false;
    out.append(p.out, p.outlen);
  }
  onethread = after;
  return true;
}

// The run's buffer and the pieces held, all of them.
bool parallelrun::writeheld() {
  for (size_t i = 0; i < nheld; i++)
    if (!out.flushfrom(held[i]->out, held[i]->outlen))
      return false;
  nheld = due = 0;
  return true;
}

// What one thread would have written by now is written, and what it
// would hold goes into the run's buffer (where it fits, as one thread's
// buffer holds it), so that the run's conversion goes on from there.
bool parallelrun::settle() {
  if (nheld == 0)
    return true;
  // With some due, the run's buffer was written out when they were held.
  if (due > 0 && !out.flushfrom(held[0]->out, due))
    return false;
  out.append(held[0]->out + due, held[0]->outlen - due);
  for (size_t i = 1; i < nheld; i++)
    out.append(held[i]->out, held[i]->outlen);
  nheld = due = 0;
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
  onethread = out.pending();
  if (s != 0)
    status = 1;
  return s == 0;
}

// A taker that cannot go on ends the run, and a fill waiting for input
// with it. The pieces held are the last ones taken.
takeresult parallelrun::take(piece &p) {
  if (!converttaken(p)) {
    in.interrupt();
    return false;
  }
  return {true, nheld};
}

bool parallelrun::converttaken(piece &p) {
  if (p.islong || !p.clean || p.end.widest >= main.table.fastcols() ||
      (!wrap.warned() && wrap.mayfire(p.end.wrap.summary))) {
    if (!settle()) {
      status = 1;
      return false;
    }
    return convertagain(p);
  }
  if (!writeclean(p)) {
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
  // What is left goes out before the summary, which follows it.
  if (status == 0 && !(out.flush() && writeheld()))
    status = 1;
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
