// The converter through the I/O seam: input buffers of every small size,
// whose edges every path of the reader meets, and read and write calls
// that come up short, are interrupted or fail.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/io.h"
#include "base/output.h"
#include "testutil.h"

namespace {

runresult inbuffers(const std::vector<std::string> &args, const std::string &in, size_t bytes) {
  return runmem(args, in, {.inbufbytes = bytes});
}

// Lines whose fields, runs and quotes fall on every offset of a block.
std::string mixed() {
  std::string s;
  for (int i = 0; i < 60; i++) {
    s += std::to_string(i * 37) + " w" + std::string(static_cast<size_t>(i % 23), 'x') +
         "\t\t\"q " + std::to_string(i) + "\"" + std::string(static_cast<size_t>(i % 5), ' ') +
         "-1." + std::to_string(i) + "e3";
    s += i % 7 ? "\n" : "\r\n";
  }
  return s;
}

TEST(Io, EveryBufferSizeGivesTheOneBufferResult) {
  const std::string longfield(1500, '7');
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::string in;
  } cases[] = {
      {"mixed", {}, mixed()},
      {"mixed, -k", {"-k"}, mixed()},
      {"csv with NULs", {"-k", "-d", ","}, "1,,2\n\"a,b\",c" + std::string(1, '\0') + ",3\n,x\n"},
      {"NULs dropped", {}, std::string("1 \0 2\0\0 3\n", 10) + mixed()},
      {"long fields", {"-r"}, longfield + " " + longfield + "\n\"" + longfield + "\"\n"},
  };
  for (const auto &c : cases) {
    runresult want = inbuffers(c.args, c.in, 0);
    std::vector<size_t> sizes = {c.in.size(), c.in.size() - 1, 4096};
    for (size_t b = 1; b <= 140; b++)
      sizes.push_back(b);
    for (size_t b : sizes) {
      runresult got = inbuffers(c.args, c.in, b);
      ASSERT_EQ(got.out, want.out) << c.name << ", buffers of " << b;
      ASSERT_EQ(got.err, want.err) << c.name << ", buffers of " << b;
      ASSERT_EQ(got.status, want.status) << c.name << ", buffers of " << b;
    }
  }
}

// Stand-ins for the calls: every call of a kind does what its plan says in
// turn, the last step over and over. Standard output may also end after
// `endsat` bytes: the write that goes past them fails with err, having
// taken what fits when `partly` (a full device) or nothing (a reader
// gone), and so does every later one. Standard error takes everything.
enum step { ALL, ONE, INTR, AGAIN, FAIL };
struct plan {
  std::vector<step> reads, writes;
  int err = EIO;
  size_t endsat = SIZE_MAX;
  bool partly = false;
} p;
std::string given, written;
std::string said, both; // standard error; both streams as one file has them
std::string offered;     // what the failed write of standard output was given
size_t inpos;
unsigned reads, writes, waits, afterfail;
bool failed;

step next(const std::vector<step> &steps, unsigned call) {
  return steps.empty() ? ALL : steps[std::min<size_t>(call, steps.size() - 1)];
}

// The calls as the plan has them.
struct fakesys : sysio {
  ssize_t read(int fd, void *buf, size_t n) override;
  ssize_t write(int fd, const void *buf, size_t n) override;
  int poll(struct pollfd *fds, nfds_t n, int timeout) override;
} fake;

ssize_t fakesys::read(int, void *buf, size_t n) {
  step s = next(p.reads, reads++);
  if (s == INTR || s == AGAIN || s == FAIL) {
    errno = s == INTR ? EINTR : s == AGAIN ? EAGAIN : p.err;
    return -1;
  }
  size_t k = std::min(s == ONE ? 1 : n, given.size() - inpos);
  memcpy(buf, given.data() + inpos, k);
  inpos += k;
  return static_cast<ssize_t>(k);
}

ssize_t fakesys::write(int fd, const void *buf, size_t n) {
  const char *b = static_cast<const char *>(buf);
  if (fd == 2) {
    said.append(b, n);
    both.append(b, n);
    return static_cast<ssize_t>(n);
  }
  afterfail += failed;
  step s = next(p.writes, writes++);
  if (s == INTR || s == AGAIN || s == FAIL) {
    if (s == FAIL && !failed)
      offered.assign(b, n);
    failed = failed || s == FAIL;
    errno = s == INTR ? EINTR : s == AGAIN ? EAGAIN : p.err;
    return -1;
  }
  size_t k = s == ONE ? 1 : n;
  size_t room = p.endsat - written.size();
  if (k > room) {
    if (!p.partly || room == 0) {
      if (!failed)
        offered.assign(b, n);
      failed = true;
      errno = p.err;
      return -1;
    }
    k = room;
  }
  written.append(b, k);
  both.append(b, k);
  return static_cast<ssize_t>(k);
}

int fakesys::poll(struct pollfd *fds, nfds_t, int) {
  waits++;
  fds[0].revents = fds[0].events;
  return 1;
}

runresult faulty(const plan &pl, const std::string &in) {
  p = pl;
  given = in;
  written.clear();
  inpos = reads = writes = waits = afterfail = 0;
  failed = false;
  argvec av({});
  runresult r;
  source src(0, fake);
  // A small output buffer, so that output is written while input is read.
  r.status = txt2sheet(av.argc(), av.argv(),
                       {.in = src, .out = sink(1, fake), .err = &r.err, .outbufbytes = 64,
                        .threads = 1});
  r.out = written;
  return r;
}

TEST(Io, ShortInterruptedAndBlockedCallsLoseNothing) {
  const std::string in = mixed();
  const runresult want = runmem({}, in);
  const struct {
    const char *name;
    plan pl;
    unsigned minwaits;
  } cases[] = {
      {"a byte a read", {{ONE}, {}}, 0},
      {"a byte a write", {{}, {ONE}}, 0},
      {"interrupted, then a byte", {{INTR, ONE, INTR, ONE, ONE, INTR, ONE}, {INTR, ONE, INTR, ONE}}, 0},
      {"EAGAIN waits", {{AGAIN, ONE, AGAIN, ONE}, {AGAIN, ONE, AGAIN, ALL}}, 4},
  };
  for (const auto &c : cases) {
    runresult got = faulty(c.pl, in);
    EXPECT_EQ(got.out, want.out) << c.name;
    EXPECT_EQ(got.err, want.err) << c.name;
    EXPECT_EQ(got.status, 0) << c.name;
    EXPECT_GE(waits, c.minwaits) << c.name;
  }
}

TEST(Io, AFailedCallKeepsWhatCameBeforeAndSaysSoOnce) {
  const std::string in = mixed();
  const runresult whole = runmem({}, in);
  // The read fails at its 301st call, a byte a read before it.
  plan readfails{std::vector<step>(300, ONE), {}, EIO};
  readfails.reads.push_back(FAIL);
  runresult got = faulty(readfails, in);
  runresult pre = runmem({}, in.substr(0, 300));
  EXPECT_EQ(got.out, pre.out);
  EXPECT_EQ(got.err, pre.err + "txt2sheet: read error: " + strerror(EIO) + "\n");
  EXPECT_EQ(got.status, 1);

  // The 41st write fails, a byte a write before it.
  plan writefails{{}, std::vector<step>(40, ONE), ENOSPC};
  writefails.writes.push_back(FAIL);
  got = faulty(writefails, in);
  EXPECT_EQ(got.out, whole.out.substr(0, 40));
  // The first line ends in CR LF, which is said as its last field is
  // converted, before the first write.
  EXPECT_EQ(got.err, "txt2sheet: line 1: the line ends in CR LF; the CR stays in its last field "
                     "(see -c)\ntxt2sheet: write error: " +
                         std::string(strerror(ENOSPC)) + "\n");
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(writes, 41u) << "a write after the failed one";
}

// The input from memory, standard output and error through the stand-ins,
// in an output buffer of `buffer` bytes, on one thread or on worker threads
// in pieces of `piece` bytes.
runresult faultywrites(const plan &pl, const std::vector<std::string> &args,
                       const std::string &in, size_t buffer, int threads, size_t piece) {
  p = pl;
  written.clear();
  said.clear();
  both.clear();
  offered.clear();
  inpos = reads = writes = waits = afterfail = 0;
  failed = false;
  argvec av(args);
  runresult r;
  source src(in.data(), in.size());
  r.status = txt2sheet(av.argc(), av.argv(),
                       {.in = src,
                        .out = sink(1, fake),
                        .err = sink(2, fake),
                        .outbufbytes = buffer,
                        .threads = threads,
                        .piecebytes = piece});
  r.out = written;
  r.err = said;
  return r;
}

// On worker threads a piece's commands are written from where its worker
// put them, so the writes are not one thread's; but none comes before one
// thread's would, and everything one thread would have written is written
// before anything more is said. So standard output and error, as one file
// that takes both has them, are one thread's; and wherever standard output
// ends (a full device taking what fits, or a reader gone), the same words
// are said, the status is the same, what was written is a start of one
// thread's output, the failed write was given the bytes that follow it,
// and no write follows the failed one.
TEST(Io, WorkerThreadsWriteAndSayWhatOneThreadWould) {
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::string in;
  } inputs[] = {
      {"mixed", {}, mixed()},
      {"every line with words past ZZ", {"-s", "zw"}, mixed()},
      {"a cut field now and then", {"-r"}, mixed() + std::string(1200, 'c') + "\n" + mixed()},
  };
  for (const auto &c : inputs) {
    const std::string whole = faultywrites({}, c.args, c.in, 64, 1, 0).out;
    std::vector<plan> plans = {{{}, {}}, {{}, {ONE, INTR, ONE, AGAIN, ALL}}};
    const size_t step = std::max<size_t>(1, whole.size() / 150);
    for (size_t at = 0; at <= whole.size(); at += at < 100 ? 7 : step) {
      plans.push_back({{}, {}, ENOSPC, at, true});
      plans.push_back({{}, {}, EPIPE, at, false});
    }
    // A buffer smaller than most pieces' commands, and one that takes
    // several pieces' before it is written.
    for (const plan &pl : plans)
      for (size_t buffer : {64, 700}) {
        const runresult want = faultywrites(pl, c.args, c.in, buffer, 1, 0);
        const std::string wantboth = both;
        for (size_t piece : {1, 29, 200, 4096}) {
          runresult got = faultywrites(pl, c.args, c.in, buffer, 2, piece);
          std::string where = std::string(c.name) + ", output ending after " +
                              (pl.endsat == SIZE_MAX ? "all" : std::to_string(pl.endsat)) +
                              (pl.partly ? " bytes that fit" : " bytes") + ", buffers of " +
                              std::to_string(buffer) + ", pieces of " + std::to_string(piece);
          EXPECT_EQ(got.status, want.status) << where;
          EXPECT_EQ(got.err, want.err) << where;
          EXPECT_EQ(afterfail, 0u) << where << ": a write after the failed one";
          EXPECT_EQ(whole.compare(0, got.out.size(), got.out), 0)
              << where << ": standard output is no start of one thread's";
          EXPECT_EQ(failed, want.status != 0) << where;
          EXPECT_EQ(whole.compare(got.out.size(), offered.size(), offered), 0)
              << where << ": the failed write was not given the output's next bytes";
          if (pl.partly || pl.endsat == SIZE_MAX) {
            EXPECT_TRUE(both == wantboth)
                << where << ": the words fall otherwise among the output than on one thread";
          }
        }
      }
  }
}

} // namespace
