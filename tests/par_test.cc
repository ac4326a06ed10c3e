// The pieces that let the input be converted on several threads: the
// thread count, where a line starts from its index alone, the cutting of
// the input at line ends, and the ordered pipeline.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/io.h"
#include "par/cutter.h"
#include "par/layout.h"
#include "par/pipeline.h"
#include "par/threads.h"
#include "scan/scan.h"

TEST(Threads, CountFromTheEnvironment) {
  static const struct {
    const char *value;
    int cpus, want;
  } cases[] = {
      {nullptr, 1, 1},     {nullptr, 2, 2},       {nullptr, 8, 8},
      {nullptr, 64, AUTOTHREADS},                 {nullptr, 0, 1},
      {"1", 16, 1},        {"3", 2, 3},           {"64", 2, 64},
      {"65", 2, MAXTHREADS}, {"99999999999999999999", 2, MAXTHREADS},
      {"007", 2, 7},
      // Not a positive number: refused.
      {"0", 2, 0},         {"", 2, 0},            {"-2", 2, 0},
      {"+2", 2, 0},        {" 2", 2, 0},          {"2 ", 2, 0},
      {"2x", 2, 0},        {"two", 2, 0},         {"1.5", 2, 0},
      {"000", 2, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(threadcount(c.value, c.cpus), c.want)
        << "value " << (c.value ? c.value : "(unset)") << ", " << c.cpus << " CPUs";
}

TEST(Threads, CpusAllowedIsAtLeastOne) { EXPECT_GE(cpusallowed(), 1); }

// Whether an input's fields are short enough for the threads to pay,
// judged by its own delimiters.
TEST(Threads, ManyFieldsJudgedByTheDelimitersInUse) {
  auto lines = [](const std::string &line) {
    std::string s;
    while (s.size() < 4096)
      s += line;
    return s;
  };
  static const std::string longlabel(400, 'q');
  static const struct {
    std::string sample;
    int delim1, delim2;
    bool many;
  } cases[] = {
      {lines("12 apple\t3.5 \"two words\" -7 x 8 9 10 north\n"), ' ', '\t', true},
      {lines("1,2,3,four,5.5,six,\"7\",8,9,10,11,12\n"), ',', 0, true},
      {lines(longlabel + " " + longlabel + " " + longlabel + "\n"), ' ', '\t', false},
      // Commas are no delimiters unless -d makes them so.
      {lines("1,2,3,four,5.5,six,\"7\",8,9,10,11,12\n"), ' ', '\t', false},
      {lines("a b c d e f g h\n"), ',', 0, true}, // short lines alone are many fields
      {std::string(4096, ' '), ' ', '\t', true},
      {std::string(4096, 'x'), ' ', '\t', false},
  };
  for (const auto &c : cases) {
    const auto *p = reinterpret_cast<const unsigned char *>(c.sample.data());
    EXPECT_EQ(manyfields(p, c.sample.size(), c.delim1, c.delim2), c.many)
        << c.sample.substr(0, 60);
  }
}

// The closed form against the moves the conversion makes line by line.
static int64_t satadd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

TEST(Layout, LineStartMatchesLineByLineMoves) {
  static const layoutparams cases[] = {
      {false, 0, 0, 1, 1, 20000},
      {false, 5, 2, 2, 3, 4},
      {true, 0, 0, 1, 1, 3},
      {true, 7, 1, -2, 5, 1},
      {false, 0, 0, 1, 1, 0},
      {false, 0, 0, 1, 1, -7},
      {false, INT32_MAX, 701, INT32_MAX, INT32_MAX, 2},
      {true, INT32_MAX, 0, INT32_MAX, INT32_MIN, 3},
      {false, 0, 0, INT32_MIN, INT32_MIN, 5},
      {true, 3, 3, 0, 0, 2},
  };
  for (const layoutparams &p : cases) {
    int64_t brow = p.startrow, bcol = p.startcol, lines = 0, blocks = 0;
    // Long enough for the steps of 2^31 to saturate 64 bits.
    for (int64_t i = 0; i < 30000; i++) {
      linestart s = startofline(p, i);
      ASSERT_TRUE(s.baserow == brow && s.basecol == bcol && s.linecount == lines &&
                  s.blocks == blocks)
          << "line " << i << " (rowmode " << p.rowmode << ", -n " << p.blocklen << ", -R "
          << p.rowstep << ", -C " << p.colstep << "): got " << s.baserow << "/" << s.basecol
          << "/" << s.linecount << "/" << s.blocks << ", wanted " << brow << "/" << bcol << "/"
          << lines << "/" << blocks;
      if (lines + 1 >= p.blocklen) {
        lines = 0;
        blocks++;
        if (p.rowmode) {
          bcol = p.startcol;
          brow = satadd(brow, p.rowstep);
        } else {
          brow = p.startrow;
          bcol = satadd(bcol, p.colstep);
        }
      } else {
        lines++;
        if (p.rowmode)
          bcol = satadd(bcol, p.colstep);
        else
          brow = satadd(brow, p.rowstep);
      }
    }
  }
}

TEST(Layout, FarLinesSaturate) {
  layoutparams p{false, 0, 0, INT32_MAX, INT32_MAX, 1};
  linestart s = startofline(p, INT64_MAX);
  EXPECT_EQ(s.blocks, INT64_MAX);
  EXPECT_EQ(s.basecol, INT64_MAX);
  EXPECT_EQ(s.baserow, 0);
  // Downwards too, in row mode.
  p = {true, 0, 0, INT32_MIN, 1, 1};
  s = startofline(p, INT64_MAX / 2);
  EXPECT_EQ(s.baserow, INT64_MIN);
  EXPECT_EQ(s.basecol, 0);
}

// Where the lines of s end, byte by byte: every newline; under CSV
// (delimiter d) only those outside a quoted field, which a quote opens at
// a field's start only, and "" inside does not close.
static std::vector<size_t> lineends(const std::string &s, bool csv, char d = ',') {
  std::vector<size_t> ends;
  bool inside = false, atstart = true;
  for (size_t i = 0; i < s.size(); i++) {
    char ch = s[i];
    if (inside) {
      if (ch == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"')
          i++;
        else
          inside = false;
      }
      continue;
    }
    if (csv && ch == '"' && atstart && ch != d)
      inside = true;
    else if (ch == '\n')
      ends.push_back(i);
    atstart = ch == d || ch == '\n';
  }
  return ends;
}

// Every piece a cutter gives, LONG lines put together again.
struct cut {
  std::vector<std::string> pieces; // whole lines, or a long line whole
  std::vector<bool> islong;
  int64_t lines = 0;
};

static cut cutall(cutter &c, size_t restreads, bool csv = false) {
  cut r;
  std::vector<unsigned char> buf(std::max(c.piecebytes(), restreads) + INROOM);
  for (;;) {
    size_t len;
    int64_t lines;
    int k = c.next(buf.data(), len, lines);
    if (k == cutter::END)
      break;
    EXPECT_GT(len, 0u);
    std::string piece(reinterpret_cast<char *>(buf.data()), len);
    EXPECT_EQ(static_cast<int64_t>(lineends(piece, csv).size()), lines);
    r.lines += lines;
    if (k == cutter::LONG) {
      EXPECT_EQ(len, c.piecebytes());
      EXPECT_TRUE(lineends(piece, csv).empty());
      // Read in parts of restreads bytes, which may be more than a piece.
      cutter::restofline rest(c);
      for (;;) {
        size_t n = rest.read(buf.data(), restreads);
        if (n == 0)
          break;
        piece += std::string(reinterpret_cast<char *>(buf.data()), n);
        std::vector<size_t> ends = lineends(piece, csv);
        EXPECT_TRUE(ends.empty() || (ends.size() == 1 && ends[0] == piece.size() - 1))
            << "a part past the line";
      }
      EXPECT_EQ(rest.read(buf.data(), restreads), 0u) << "the end of the line is final";
      r.lines += rest.newline;
      EXPECT_EQ(rest.newline, !lineends(piece, csv).empty());
    }
    r.pieces.push_back(piece);
    r.islong.push_back(k == cutter::LONG);
  }
  return r;
}

TEST(Cutter, CutAtLineEnds) {
  std::string lines;
  for (int i = 0; i < 500; i++)
    lines += std::string(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26)) + " \"q\"\n";
  std::string noend = lines + "tail without newline";
  std::string longline = "short\n" + std::string(1000, 'x') + "\nafter\n" + std::string(300, 'y');
  std::string nuls = std::string("a\0b\n\0\0\nc", 8) + '\0';
  // As many newlines as a piece can hold, and one in the same byte of
  // every 16: the most a count kept per byte must take.
  std::string newlines(20000, '\n');
  std::string every16;
  while (every16.size() < 20000)
    every16 += "fifteen bytes..\n";
  static const size_t sizes[] = {1, 2, 7, 64, 100, 4096, 20000};
  static const size_t piecesizes[] = {0, 1, 3, 1000};
  const struct {
    const char *name;
    const std::string &in;
    bool dropnul;
    std::string want;
  } cases[] = {
      {"whole lines", lines, true, lines},
      {"the last line without its newline", noend, true, noend},
      {"lines longer than a piece", longline, true, longline},
      {"NULs dropped", nuls, true, "ab\n\nc"},
      {"NULs kept where they delimit", nuls, false, nuls},
      {"empty", std::string(), true, ""},
      {"only NULs", std::string(5, '\0'), true, ""},
      {"newlines only", newlines, true, newlines},
      {"a newline in every 16 bytes", every16, true, every16},
  };
  for (const auto &c : cases)
    for (size_t size : sizes)
      for (size_t pc : piecesizes) {
        source src(c.in.data(), c.in.size(), pc);
        src.dropnuls(c.dropnul);
        byteclasses cls = makeclasses(' ', '\t', true, false, false, false, false);
        cutter ch(src, size, cls);
        ASSERT_TRUE(ch.prepare());
        cut r = cutall(ch, size + pc % 5);
        std::string whole;
        for (size_t i = 0; i < r.pieces.size(); i++) {
          const std::string &p = r.pieces[i];
          // Every piece but the input's last ends at a newline.
          if (i + 1 < r.pieces.size()) {
            EXPECT_EQ(p.back(), '\n') << c.name << ", piece " << i;
          }
          EXPECT_TRUE(r.islong[i] || p.size() <= size) << c.name << ", piece " << i;
          whole += p;
        }
        EXPECT_EQ(whole, c.want) << c.name << ", pieces of " << size << ", reads of " << pc;
        EXPECT_EQ(r.lines, std::count(c.want.begin(), c.want.end(), '\n')) << c.name;
        EXPECT_EQ(ch.error(), 0);
      }
}

// Under -c a piece ends at a record's end, which a newline in a quoted
// field is not; a quote inside an unquoted field opens nothing, and ""
// inside a quoted one closes nothing, whatever piece or read it falls in.
TEST(Cutter, CsvRecordsStayWhole) {
  std::string in;
  for (int i = 0; i < 200; i++) {
    switch (i % 6) {
    case 0: in += "a,\"b\nc\",d\n"; break;                 // a quoted newline
    case 1: in += "x\"y,\"z,\nw\"\r\n"; break;             // a stray quote, then a quoted field
    case 2: in += "\"q\"\"\n\"\"\",1\n"; break;           // doubled quotes around a newline
    case 3: in += std::string(static_cast<size_t>(i % 90), 'k') + ",\"\"\n"; break;
    case 4: in += "\"\"\"\",\"\n\n\n\"\n"; break;
    case 5: in += "\n"; break;
    }
  }
  const std::string unterminated = in + "\"open\nto the end\n";
  for (const std::string *s : std::vector<const std::string *>{&in, &unterminated}) {
    std::vector<size_t> want = lineends(*s, true);
    for (size_t size : {1, 2, 3, 5, 8, 13, 64, 65, 100, 4096})
      for (size_t pc : {0, 1, 7}) {
        source src(s->data(), s->size(), pc);
        byteclasses cls = makeclasses(',', ',', false, false, false, true, true);
        cutter ch(src, size, cls);
        ASSERT_TRUE(ch.prepare());
        cut r = cutall(ch, size + pc, true);
        std::string whole;
        size_t at = 0;
        for (size_t i = 0; i < r.pieces.size(); i++) {
          whole += r.pieces[i];
          at += r.pieces[i].size();
          // Every piece but the input's last ends at a record's end.
          if (i + 1 < r.pieces.size()) {
            EXPECT_TRUE(std::find(want.begin(), want.end(), at - 1) != want.end())
                << "pieces of " << size << ", reads of " << pc << ": piece " << i
                << " ends inside a record";
          }
        }
        EXPECT_EQ(whole, *s) << "pieces of " << size << ", reads of " << pc;
        EXPECT_EQ(r.lines, static_cast<int64_t>(want.size()))
            << "pieces of " << size << ", reads of " << pc;
      }
  }
}

TEST(Cutter, ReadErrorEndsTheInput) {
  source src(-1); // a descriptor that is not open
  byteclasses cls = makeclasses(' ', '\t', true, false, false, false, false);
  cutter ch(src, 64, cls);
  ASSERT_TRUE(ch.prepare());
  unsigned char buf[64 + INROOM];
  size_t len;
  int64_t lines;
  EXPECT_EQ(ch.next(buf, len, lines), cutter::END);
  EXPECT_EQ(ch.error(), EBADF);
}

// A job of the pipeline's test: its number, and what the work made of it.
struct numjob {
  int n = -1;
  long twice = 0;
  bool direct = false;
};

// Jobs are taken in the order filled, each work job worked on once, and
// no fill starts while a direct job, which goes on being filled as it is
// taken, is not yet taken.
TEST(Pipeline, TakesJobsInTheOrderFilled) {
  for (int workers : {1, 2, 5})
    for (size_t slots : {1, 2, 3, 9}) {
      pipeline<numjob> p;
      ASSERT_TRUE(p.make(slots));
      int next = 0, want = 0, directs = 0;
      bool ordered = true, worked = true, directopen = false, filledbeside = false;
      std::atomic<int> inflightmax{0}, inflight{0};
      crew c;
      int ran = p.run(
          workers, c,
          [&](numjob &j) {
            filledbeside = filledbeside || directopen;
            if (next == 2000)
              return jobkind::none;
            j.n = next++;
            j.twice = 0;
            j.direct = j.n % 11 == 3;
            directopen = j.direct;
            return j.direct ? jobkind::direct : jobkind::work;
          },
          [&](numjob &j, int me) {
            EXPECT_TRUE(me >= 0 && me < workers) << "thread " << me;
            int now = ++inflight;
            int seen = inflightmax;
            while (now > seen && !inflightmax.compare_exchange_weak(seen, now))
              ;
            j.twice = 2L * j.n;
            --inflight;
          },
          [&](numjob &j) {
            ordered = ordered && j.n == want++;
            worked = worked && (j.direct ? j.twice == 0 : j.twice == 2L * j.n);
            if (j.direct) {
              directopen = false;
              directs++;
            }
            return true;
          });
      std::string where = std::to_string(workers) + " workers, " + std::to_string(slots) + " slots";
      EXPECT_EQ(ran, workers) << where;
      EXPECT_EQ(want, 2000) << where;
      EXPECT_TRUE(ordered) << where;
      EXPECT_TRUE(worked) << where;
      EXPECT_FALSE(filledbeside) << where << ": a fill while a direct job was open";
      EXPECT_EQ(directs, 2000 / 11 + (2000 % 11 > 3)) << where;
      EXPECT_LE(inflightmax.load(), static_cast<int>(std::min<size_t>(slots, workers)));
    }
}

// Fewer slots kept than made: no more jobs than those are in flight.
TEST(Pipeline, KeepsOnlyTheSlotsItIsTold) {
  pipeline<numjob> p;
  ASSERT_TRUE(p.make(6));
  p.keep(2);
  int next = 0, want = 0;
  std::atomic<int> inflight{0}, inflightmax{0};
  crew c;
  p.run(
      4, c,
      [&](numjob &j) {
        if (next == 500)
          return jobkind::none;
        j.n = next++;
        return jobkind::work;
      },
      [&](numjob &j, int) {
        int now = ++inflight;
        int seen = inflightmax;
        while (now > seen && !inflightmax.compare_exchange_weak(seen, now))
          ;
        j.twice = j.n;
        --inflight;
      },
      [&](numjob &j) { return j.n == want++; });
  EXPECT_EQ(want, 500);
  EXPECT_LE(inflightmax.load(), 2);
}

// Jobs take() holds keep their slots: none is filled again, so each still
// holds what it was filled with when it is let go, oldest first; and the
// slots let go are filled again, so the run goes to its end.
TEST(Pipeline, HeldJobsKeepTheirSlotsUntilLetGo) {
  for (int workers : {1, 2, 4})
    for (size_t slots : {2, 3, 6}) {
      pipeline<numjob> p;
      ASSERT_TRUE(p.make(slots));
      int next = 0, want = 0;
      bool intact = true;
      std::vector<numjob *> held;
      crew c;
      p.run(
          workers, c,
          [&](numjob &j) {
            if (next == 3000)
              return jobkind::none;
            j.n = next++;
            return jobkind::work;
          },
          [](numjob &j, int) { j.twice = 2L * j.n; },
          [&](numjob &j) {
            EXPECT_EQ(j.n, want++);
            held.push_back(&j);
            for (size_t k = 0; k < held.size(); k++)
              intact = intact && held[k]->n == j.n - static_cast<int>(held.size() - 1 - k) &&
                       held[k]->twice == 2L * held[k]->n;
            // Up to all the slots but one, then all let go at once or
            // one at a time.
            size_t keep = j.n % 7 == 0 ? 0 : std::min(held.size(), slots - 1);
            if (j.n % 5 == 0 && keep > 1)
              keep--;
            held.erase(held.begin(), held.end() - static_cast<long>(keep));
            return takeresult(true, keep);
          });
      std::string where = std::to_string(workers) + " workers, " + std::to_string(slots) + " slots";
      EXPECT_EQ(want, 3000) << where;
      EXPECT_TRUE(intact) << where << ": a held job's slot was filled again";
    }
}

// A stop from take() ends every thread, even one waiting in fill() for
// input that never comes, once the taker interrupts that input.
TEST(Pipeline, StopEndsTheFillerAndTheWorkers) {
  for (int workers : {1, 3}) {
    pipeline<numjob> p;
    ASSERT_TRUE(p.make(4));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    source in(fds[0]);
    ASSERT_TRUE(in.interruptible());
    int next = 0, took = 0;
    crew c;
    p.run(
        workers, c,
        [&](numjob &j) {
          if (next == 10) {
            // No more is written: the wait ends only through the stop.
            unsigned char b;
            EXPECT_EQ(in.read(&b, 1), 0u);
            return jobkind::none;
          }
          j.n = next++;
          return jobkind::work;
        },
        [](numjob &j, int) { j.twice = j.n; },
        [&](numjob &j) {
          took++;
          if (j.n < 5)
            return true;
          in.interrupt();
          return false;
        });
    EXPECT_EQ(took, 6);
    EXPECT_TRUE(p.stopped());
    EXPECT_EQ(in.error(), 0) << "an interrupted input is no failed read";
    close(fds[0]);
    close(fds[1]);
  }
}

// A crew kept from run to run: each round runs on threads 1 to n - 1 of
// it exactly once, whatever ran before, more threads joining as asked for.
TEST(Crew, KeptFromRunToRun) {
  crew c;
  for (int round = 0; round < 50; round++) {
    int n = 1 + round % 5;
    std::atomic<int> ran[8] = {};
    struct ctx {
      std::atomic<int> *ran;
    } x{ran};
    int got = c.start(n, [](void *a, int t) { static_cast<ctx *>(a)->ran[t]++; }, &x);
    c.wait();
    EXPECT_EQ(got, n) << "round " << round;
    for (int t = 1; t < 8; t++)
      EXPECT_EQ(ran[t].load(), t < n ? 1 : 0) << "round " << round << ", thread " << t;
  }
}
