// Running short, end to end: too few file descriptors, too little address
// space, too few processes, a terminal that hangs up, and a diagnostic on
// every line. Whatever runs short, the threads do what one thread does
// under the same limit: the same output, the same messages, the same exit
// status. Where one thread cannot go on either, the run ends as one thread
// does: what was converted written, "qelmalloc: no memory", status 1, and
// never a signal.
//
// The limits are set in the converter's own process (runprog), and each
// is found from what one thread needs here rather than written down, so
// that another libc or loader moves them and not the tests' meaning.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runprog.h"

#include "sanitizer.h"

namespace {

// Whether a pseudo-terminal can be had here: a chroot without /dev/pts,
// or a container without one, has none, and the tests that hang one up
// say so and skip rather than fail.
bool ptyhere(std::string &why) {
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  int s = -1;
  if (m >= 0 && grantpt(m) == 0 && unlockpt(m) == 0) {
    const char *name = ptsname(m);
    s = name ? open(name, O_RDWR | O_NOCTTY) : -1;
  }
  if (s < 0)
    why = std::string("no pseudo-terminal can be had here: ") + strerror(errno);
  if (s >= 0)
    close(s);
  if (m >= 0)
    close(m);
  return s >= 0;
}
#define SKIP_WITHOUT_PTY()                                                                   \
  do {                                                                                       \
    std::string why;                                                                         \
    if (!ptyhere(why))                                                                       \
      GTEST_SKIP() << why;                                                                   \
  } while (0)

const char BIN[] = TXT2SHEET_BIN;

#ifdef UNDER_ASAN
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// o on `threads` threads, in pieces of piecebytes (0: the converter's own).
runprog::Options onthreads(runprog::Options o, int threads, size_t piecebytes = 0) {
  std::erase_if(o.env, [](const std::string &e) { return e.starts_with("TXT2SHEET_"); });
  o.env.push_back("TXT2SHEET_THREADS=" + std::to_string(threads));
  if (piecebytes)
    o.env.push_back("TXT2SHEET_PIECEBYTES=" + std::to_string(piecebytes));
  return o;
}

std::string onthreadsname(int threads, size_t piecebytes = 0) {
  return threads == 1 ? "on one thread"
                      : "on " + std::to_string(threads) + " threads" +
                            (piecebytes ? ", pieces of " + std::to_string(piecebytes) : "");
}

runprog::Options converter(std::vector<std::string> args, int threads, size_t piecebytes = 0) {
  runprog::Options o;
  o.path = BIN;
  args.insert(args.begin(), "txt2sheet");
  o.argv = args;
  o.timeoutsec = 60; // against a hang, not a measure of speed
  return onthreads(o, threads, piecebytes);
}

std::string numbers(int from, int to, char sep) {
  std::string s;
  for (int i = from; i <= to; i++)
    s += std::to_string(i) + sep;
  return s;
}

// Ordinary lines of numbers, words and quoted text.
std::string lines(size_t bytes) {
  std::string s;
  for (unsigned i = 0; s.size() < bytes; i++)
    s += std::to_string(i) + " w" + std::to_string(i % 97) + "\t\"q " + std::to_string(i % 13) +
         "\" " + std::to_string(i % 1000) + ".25\n";
  return s;
}

// Bytes shown on one line, cut short: a message here names many runs.
std::string shown(std::string_view s, size_t n = 100) {
  std::string e = runprog::escape(s.substr(0, n));
  std::erase(e, '\n');
  return "\"" + e + (s.size() > n ? "\"..." : "\"");
}

size_t partat(const std::string &a, const std::string &b) {
  size_t n = std::min(a.size(), b.size());
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

// Where a run parts from what one thread did, or "" if it does not.
std::string differ(const runprog::Result &one, const runprog::Result &r) {
  std::string d;
  if (runprog::describe(r) != runprog::describe(one))
    d += "ended: " + runprog::describe(r) + " where one thread: " + runprog::describe(one) + "; ";
  if (r.err != one.err) {
    size_t at = partat(r.err, one.err);
    d += "stderr: " + std::to_string(r.err.size()) + " bytes where one thread said " +
         std::to_string(one.err.size()) + ", from byte " + std::to_string(at) + " on " +
         shown(std::string_view(r.err).substr(at)) + " where one thread said " +
         shown(std::string_view(one.err).substr(at)) + "; ";
  }
  if (r.out != one.out)
    d += "stdout: " + std::to_string(r.out.size()) + " bytes where one thread wrote " +
         std::to_string(one.out.size()) + ", parting at byte " +
         std::to_string(partat(r.out, one.out)) + "; ";
  return d;
}

// The last line of s without its newline; "" if s does not end in one.
std::string_view lastline(std::string_view s) {
  if (s.empty() || s.back() != '\n')
    return "";
  s.remove_suffix(1);
  size_t nl = s.rfind('\n');
  return nl == std::string_view::npos ? s : s.substr(nl + 1);
}

// What a run must be when memory runs out: whole commands up to there
// written, "qelmalloc: no memory" said last, status 1. Returns "" or
// what is wrong.
std::string outofmemorywrong(const runprog::Result &r, const std::string &full) {
  std::string d;
  if (runprog::describe(r) != "exit 1")
    d += "ended: " + runprog::describe(r) + "; ";
  if (lastline(r.err) != "qelmalloc: no memory")
    d += "stderr does not end in the allocator's message: " + shown(r.err) + "; ";
  if (full.compare(0, r.out.size(), r.out) != 0 || (!r.out.empty() && r.out.back() != '\n'))
    d += "stdout (" + std::to_string(r.out.size()) +
         " bytes) is not whole commands from the start of the full output; ";
  return d;
}

// Whether the converter ran at all: the loader's own failure to map a
// library (status 127) says nothing of it.
bool reachedconverter(const runprog::Result &r) {
  return r.error.empty() && !(r.exited && r.status == 127);
}

struct threadsetting {
  int threads;
  size_t piecebytes;
};

// Runs o (on one thread) and then o on each of settings, all under the
// same limits, and compares each with the one thread, whose output must
// be full unless full is empty. Where one thread itself ran out of memory
// (and outofmemorymay), each run, the one thread's too, is held to
// outofmemorywrong against full instead. A run that did not reach the
// converter is passed over. Returns the one thread's run.
runprog::Result compareunder(runprog::Options o, std::vector<runprog::Options::Limit> limits,
                             const std::vector<threadsetting> &settings, const std::string &what,
                             const std::string &full = "", bool outofmemorymay = false) {
  o.limits = limits;
  runprog::Result one = runprog::run(o);
  if (!reachedconverter(one))
    return one;
  bool onefailed = outofmemorymay && !(one.exited && one.status == 0);
  if (onefailed) {
    EXPECT_EQ(outofmemorywrong(one, full), "") << what << " on one thread";
  } else if (!full.empty()) {
    EXPECT_TRUE(one.out == full) << what << " on one thread: " << one.out.size()
                                 << " bytes out where the whole conversion is " << full.size();
  }
  for (const threadsetting &t : settings) {
    runprog::Result r = runprog::run(onthreads(o, t.threads, t.piecebytes));
    if (!reachedconverter(r))
      continue;
    std::string name = what + " " + onthreadsname(t.threads, t.piecebytes);
    if (onefailed) {
      EXPECT_EQ(outofmemorywrong(r, full), "") << name;
    } else {
      EXPECT_EQ(differ(one, r), "") << name;
    }
  }
  return one;
}

// ---------------------------------------------------------------------
// The harness: what it sets reaches the program.

TEST(RunProgLimits, LimitsAndUserReachTheProgram) {
  runprog::Options o;
  o.path = "/bin/sh";
  o.argv = {"sh", "-c", "cat /proc/self/limits; id -u; id -g"};
  o.in = runprog::Input::Closed;
  o.limits = {{RLIMIT_NOFILE, 9}, {RLIMIT_NPROC, 50}};
  std::vector<std::string> lines = {"Max open files            9                    9 ",
                                    "Max processes             50                   50 "};
  // An emulator keeps a limit on address space to itself.
  if (!runprog::emulated()) {
    o.limits.push_back({RLIMIT_AS, 512u << 20});
    lines.push_back("Max address space         536870912            536870912 ");
  }
  bool root = geteuid() == 0;
  if (root) {
    o.uid = 65534;
    o.gid = 65534;
  }
  runprog::Result r = runprog::run(o);
  ASSERT_EQ(runprog::describe(r), "exit 0") << r.err;
  for (const std::string &line : lines)
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " not in:\n" << r.out;
  std::string ids = root ? "65534\n65534\n" : std::to_string(geteuid()) + "\n" +
                                                  std::to_string(getegid()) + "\n";
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), ids.size())), ids);

  // A limit no process may have (more descriptors than the kernel
  // allows, root or not) is the set-up's failure, said as one.
  o.limits = {{RLIMIT_NOFILE, RLIM_INFINITY}};
  r = runprog::run(o);
  EXPECT_EQ(r.errnum, EPERM) << r.error;
  EXPECT_NE(r.error.find("cannot set up"), std::string::npos) << r.error;
}

TEST(RunProgLimits, TerminalHangsUpOnceItsReaderWaits) {
  SKIP_WITHOUT_PTY();
  runprog::Options o;
  o.path = "/bin/cat";
  o.argv = {"cat"};
  o.in = runprog::Input::Pty;
  o.input = "typed\nand more";
  o.timeoutsec = 20;
  runprog::Result r = runprog::run(o);
  // Raw: nothing waits for a line's end, and nothing is echoed.
  EXPECT_EQ(r.out, "typed\nand more");
  EXPECT_EQ(runprog::describe(r), "exit 1");
  EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
}

TEST(RunProgLimits, HeldInputStaysOpen) {
  runprog::Options o;
  o.path = "/bin/cat";
  o.argv = {"cat"};
  o.input = "all of it\n";
  o.inputheld = true;
  o.timeoutsec = 1; // cat ends only at the input's end, which never comes
  runprog::Result r = runprog::run(o);
  EXPECT_EQ(r.out, "all of it\n");
  EXPECT_TRUE(r.timedout) << runprog::describe(r);
}

// ---------------------------------------------------------------------
// File descriptors

// The fewest descriptors with which one thread converts: those it is
// started with and the one the loader opens its libraries with, here.
rlim_t fewestfiles() {
  runprog::Options o = converter({}, 1);
  o.input = "1 2\n";
  for (rlim_t n = 1; n < 64; n++) {
    o.limits = {{RLIMIT_NOFILE, n}};
    runprog::Result r = runprog::run(o);
    if (r.exited && r.status == 0 && !r.out.empty())
      return n;
  }
  return 0;
}

// A line longer than a piece is handed over while it is read, and each
// one in flight holds descriptors of its own; none of them may be lost
// when there are none left to make. The limits run from the fewest one
// thread needs to past all that the pieces in flight could hold.
TEST(Limits, LongLinesWithFewDescriptors) {
  if (runprog::emulated())
    GTEST_SKIP() << "a limit on descriptors would bind the emulator";
  if (SANITIZED)
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own (a pipe to test "
                    "memory with), and reports errors that are not there without them";
  const rlim_t fewest = fewestfiles();
  ASSERT_GT(fewest, 0u) << "one thread converts with no number of descriptors below 64";
  RecordProperty("fewest descriptors", static_cast<int>(fewest));

  const std::string oneline = numbers(1, 40000, ' ') + "\n";
  std::string mixed;
  for (int i = 0; i < 40; i++)
    mixed += "short " + std::to_string(i) + "\n" +
             numbers(1000000 * (i + 1), 1000000 * (i + 1) + 599, ' ') + "\n";
  const struct {
    const char *name;
    std::vector<std::string> args;
    const std::string &input;
    size_t piecebytes;
  } shapes[] = {
      {"one line of 40000 numbers", {"-r", "-f"}, oneline, 0},
      {"40 lines of 600 numbers among short ones", {}, mixed, 4096},
  };
  for (const auto &s : shapes) {
    runprog::Options o = converter(s.args, 1);
    o.input = s.input;
    runprog::Result whole = runprog::run(o);
    ASSERT_EQ(runprog::describe(whole), "exit 0") << s.name;
    for (int threads : {2, 8}) {
      // Two for each piece in flight, and a few more.
      rlim_t most = fewest + 2 * (2 * threads + 2) + 4;
      for (rlim_t n = fewest; n <= most; n++)
        compareunder(o, {{RLIMIT_NOFILE, n}}, {{threads, s.piecebytes}},
                     std::string(s.name) + ", " + std::to_string(n) + " descriptors", whole.out);
    }
  }
}

// An output that fails while more input may still come: the run stops
// at once, as one thread does, and does not wait for the input to end,
// even where there was no descriptor to spare to wake the reader with.
// The input is one whole piece and the start of the next, held open: one
// thread converts the piece while another waits for the rest of the
// next, and the piece's output fails when it is written. The piece is
// large, so that the other thread is waiting by then even on a busy
// machine.
TEST(Limits, FailedOutputWithFewDescriptorsEndsTheRun) {
  if (runprog::emulated())
    GTEST_SKIP() << "a limit on descriptors would bind the emulator";
  if (SANITIZED)
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own (a pipe to test "
                    "memory with), and reports errors that are not there without them";
  const rlim_t fewest = fewestfiles();
  ASSERT_GT(fewest, 0u) << "one thread converts with no number of descriptors below 64";
  runprog::Options o = converter({}, 1);
  o.input = lines((4 << 20) + (64 << 10)) + "1 2";
  o.inputheld = true;
  o.out = runprog::Output::Path;
  o.outpath = "/dev/full";
  o.timeoutsec = 10; // against a hang, not a measure of speed
  for (rlim_t n = fewest; n <= fewest + 4; n++) {
    std::string name = std::to_string(n) + " descriptors";
    runprog::Result one =
        compareunder(o, {{RLIMIT_NOFILE, n}}, {{2, 4 << 20}, {8, 4 << 20}}, name);
    EXPECT_EQ(runprog::describe(one), "exit 1") << name << " on one thread";
    EXPECT_EQ(one.err, "txt2sheet: write error: No space left on device\n") << name;
  }
}

// ---------------------------------------------------------------------
// Address space

constexpr rlim_t KIB = 1024, MIB = 1024 * KIB;

// The smallest address space, to 16 KiB, in [lo, hi] at which pred holds,
// pred being false below it and true from it on; hi + 1 if it holds at
// none.
rlim_t smallest(rlim_t lo, rlim_t hi, const std::function<bool(rlim_t)> &pred) {
  if (!pred(hi))
    return hi + 1;
  while (hi - lo > 16 * KIB) {
    rlim_t mid = lo + (hi - lo) / 2 / (16 * KIB) * (16 * KIB);
    if (pred(mid))
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

// Numbers, as a pipe gives them: one thread's memory stays flat however
// long the input. From the smallest address space in which one thread
// converts it (probed here, as the libraries take what they take), up to
// far past what the threads need, the threads give exactly what one
// thread does. Below it, down to where the loader itself gives up, one
// thread runs out at start-up, and every run must end as out of memory.
TEST(Limits, AddressSpace) {
  if (SANITIZED)
    GTEST_SKIP() << "the sanitizer reserves terabytes of address space at start-up";
  if (runprog::emulated())
    GTEST_SKIP() << "a limit on address space would bind the emulator";
  runprog::Options o = converter({"-f"}, 1);
  o.input = numbers(1, 300000, '\n');
  runprog::Result whole = runprog::run(o);
  ASSERT_EQ(runprog::describe(whole), "exit 0");
  const std::string full = whole.out;

  auto onethread = [&](rlim_t limit) {
    runprog::Options l = o;
    l.limits = {{RLIMIT_AS, limit}};
    return runprog::run(l);
  };
  const rlim_t floor = 1 * MIB, ceiling = 1024 * MIB;
  const rlim_t converts = smallest(floor, ceiling, [&](rlim_t limit) {
    runprog::Result r = onethread(limit);
    return r.exited && r.status == 0 && r.out == full;
  });
  ASSERT_LE(converts, ceiling) << "one thread converts in no address space up to 1 GiB";
  const rlim_t loads = smallest(floor, converts, [&](rlim_t limit) {
    return reachedconverter(onethread(limit));
  });
  RecordProperty("address space in KiB the converter starts in", static_cast<int>(loads / KIB));
  RecordProperty("address space in KiB one thread converts in", static_cast<int>(converts / KIB));

  // The start of one thread is its output block and its input's: they
  // fit in a few MiB past what loading the program takes.
  EXPECT_LE(converts - loads, 4 * MIB) << "one thread needs " << (converts - loads) / KIB
                                       << " KiB of address space past the "
                                       << loads / KIB << " KiB its start takes";

  std::vector<rlim_t> limits;
  for (rlim_t extra : {rlim_t{0}, 64 * KIB, 256 * KIB, 1 * MIB, 4 * MIB, 16 * MIB, 32 * MIB,
                       64 * MIB, 128 * MIB})
    limits.push_back(converts + extra);
  // Eight steps from where the loader succeeds to where one thread does.
  for (int step = 0; step < 8 && loads < converts; step++)
    limits.push_back(loads + (converts - loads) * static_cast<rlim_t>(step) / 8 / KIB * KIB);
  int reached = 0;
  for (rlim_t limit : limits)
    reached += reachedconverter(compareunder(o, {{RLIMIT_AS, limit}},
                                             {{2, 0}, {8, 0}, {2, 4096}, {8, 4096}},
                                             std::to_string(limit / KIB) + " KiB of address space",
                                             full, true));
  EXPECT_GT(reached, 0) << "the converter was never started";
}

// ---------------------------------------------------------------------
// Processes

// The tasks, threads included, that uid runs now: what RLIMIT_NPROC
// counts against it.
int tasksof(uid_t uid) {
  int n = 0;
  DIR *d = opendir("/proc");
  if (!d)
    return -1;
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9')
      continue;
    FILE *f = fopen((std::string("/proc/") + e->d_name + "/status").c_str(), "r");
    if (!f)
      continue;
    char line[256];
    long real = -1, threads = 0;
    while (fgets(line, sizeof line, f)) {
      if (strncmp(line, "Uid:", 4) == 0)
        real = strtol(line + 4, nullptr, 10);
      else if (strncmp(line, "Threads:", 8) == 0)
        threads = strtol(line + 8, nullptr, 10);
    }
    fclose(f);
    if (real == static_cast<long>(uid))
      n += static_cast<int>(threads);
  }
  closedir(d);
  return n;
}

// Whether this process lacks what would let it pass RLIMIT_NPROC by.
bool unprivileged() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f)
    return false;
  char line[256];
  unsigned long long caps = ~0ULL;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "CapEff:", 7) == 0)
      caps = strtoull(line + 7, nullptr, 16);
  fclose(f);
  const unsigned long long admin = 1ULL << 21, resource = 1ULL << 24;
  return geteuid() != 0 && !(caps & (admin | resource));
}

// With room for fewer threads than asked for, and at the last for none
// but the first, the conversion is still exactly that of one thread.
TEST(Limits, FewProcesses) {
  if (SANITIZED)
    GTEST_SKIP() << "the sanitizer's runtime starts threads and processes of its own";
  if (runprog::emulated())
    GTEST_SKIP() << "a limit on processes would count the emulator's own threads";
  runprog::Options o = converter({}, 1);
  o.input = numbers(1, 100000, '\n');
  o.timeoutsec = 60;
  uid_t user;
  int launcher = 0; // the launcher counts when it runs as the same user
  if (geteuid() == 0) {
    user = 65534;
    o.uid = 65534;
    o.gid = 65534;
  } else if (unprivileged()) {
    user = getuid();
    launcher = 1;
  } else {
    GTEST_SKIP() << "neither root, to run the converter as another user, nor without "
                    "privileges, which the limit on processes would bind";
  }
  runprog::Result whole = runprog::run(o);
  if (whole.errnum == EACCES || whole.errnum == EPERM || whole.errnum == EINVAL)
    GTEST_SKIP() << "the converter cannot be run as uid " << user << ": " << whole.error;
  ASSERT_EQ(runprog::describe(whole), "exit 0") << whole.err;

  for (int threads : {2, 8}) {
    for (int room = 1; room <= threads + 1; room++) {
      int others = tasksof(user);
      ASSERT_GE(others, 0) << "no /proc to count tasks in";
      rlim_t limit = static_cast<rlim_t>(others + launcher + room);
      compareunder(o, {{RLIMIT_NPROC, limit}}, {{threads, 0}, {threads, 4096}},
                   std::to_string(room) + " of the converter's tasks allowed", whole.out);
    }
  }
}

// ---------------------------------------------------------------------
// A terminal that hangs up

// Standard input a terminal whose other side goes away while the
// converter waits for more: a read error, as for any input that fails,
// after what was read is converted as if the input had ended there. The
// threads say the same, in every way the reader may have been waiting.
//
// What the hang-up looks like from the reader's side (Linux 6.18, raw
// mode): a read that waits on the terminal fails with EIO. Every read
// after it returns 0, as at the end of the input, and so does one that
// follows a poll; poll gives POLLIN | POLLERR | POLLHUP (a pipe at its end
// gives POLLHUP alone), and tcgetattr fails with EIO. A reader that polls
// first, or is busy when the hang-up comes, can tell it only by those.
TEST(Limits, TerminalHangingUpIsAReadError) {
  SKIP_WITHOUT_PTY();
  const std::string ioerror = "txt2sheet: read error: Input/output error\n";
  const struct {
    const char *name;
    std::string input;
    bool nonblocking;
  } cases[] = {
      {"a few lines", "1 2 3\nfoo \"bar\" 4.5\n", false},
      {"a last line without its newline", "1 2\n3 four", false},
      {"many pieces", lines(300 << 10), false},
      {"a few lines, the terminal left non-blocking", "1 2 3\nfoo 4.5\n", true},
  };
  for (const auto &c : cases) {
    // What the same bytes give when their input ends as a pipe's does.
    runprog::Options p = converter({}, 1);
    p.input = c.input;
    runprog::Result ended = runprog::run(p);
    ASSERT_EQ(runprog::describe(ended), "exit 0") << c.name;
    for (auto [threads, piecebytes] : {std::pair{1, 0}, {2, 0}, {2, 4096}, {8, 4096}}) {
      std::string name = std::string(c.name) + " " +
                         onthreadsname(threads, static_cast<size_t>(piecebytes));
      runprog::Options o = converter({}, threads, static_cast<size_t>(piecebytes));
      o.in = runprog::Input::Pty;
      o.input = c.input;
      o.innonblocking = c.nonblocking;
      runprog::Result r = runprog::run(o);
      ASSERT_EQ(r.error, "") << name;
      EXPECT_EQ(runprog::describe(r), "exit 1") << name;
      EXPECT_EQ(r.err, ended.err + ioerror) << name;
      EXPECT_TRUE(r.out == ended.out)
          << name << ": " << r.out.size() << " bytes out where the input's end gives "
          << ended.out.size();
    }
  }
}

// ---------------------------------------------------------------------
// Memory

// 4 MiB on one thread, and 2 MiB more for each worker.
long rsslimitkb(int threads) { return 4096 + (threads > 1 ? 2048L * threads : 0); }

// Every line says something: the messages and output of the pieces in
// flight must not pile up past the bound on any number of threads.
TEST(Limits, MemoryWithDiagnosticsOnEveryLine) {
  // Seven columns past the last on each line, with a few messages each:
  // some fifty bytes of messages for each byte of input.
  std::string eights;
  while (eights.size() < 600000)
    eights += "1 1 1 1 1 1 1 1\n";
  std::string cut;
  for (int i = 0; i < 6000; i++)
    cut += std::string(1200, static_cast<char>('a' + i % 26)) + " " + std::to_string(i) + "\n";
  const struct {
    const char *name;
    std::vector<std::string> args;
    const std::string &input;
  } cases[] = {
      {"columns past the last, on every line", {"-s", "zz"}, eights},
      {"a field cut on every line", {}, cut},
  };
  for (const auto &c : cases) {
    runprog::Result one;
    for (int threads : {1, 2, 8}) {
      std::string name = std::string(c.name) + " " + onthreadsname(threads);
      runprog::Options o = converter(c.args, threads);
      o.input = c.input;
      runprog::Result r = runprog::run(o);
      ASSERT_EQ(r.error, "") << name;
      if (threads == 1) {
        ASSERT_TRUE(r.exited) << name << ": " << runprog::describe(r);
        ASSERT_NE(r.err, "") << name << ": no diagnostics";
        one = r;
      } else {
        EXPECT_EQ(differ(one, r), "") << name;
      }
      // The sanitizer's shadow memory dwarfs the converter's, and so does an
      // emulator's.
      if (!SANITIZED && !runprog::emulated()) {
        EXPECT_LT(r.peakrsskb, rsslimitkb(threads)) << name << ": peak RSS in KiB";
      }
      RecordProperty("peakrsskb " + name, static_cast<int>(r.peakrsskb));
    }
  }
}

} // namespace
