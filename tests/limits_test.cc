// Running short, end to end. First the harness's own means to that:
// resource limits and another user for the program, a terminal that
// hangs up under it, and input held open.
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
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runprog.h"

#include "sanitizer.h"

namespace {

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

} // namespace
