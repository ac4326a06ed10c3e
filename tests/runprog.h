// Runs a program the way a test needs it run, without a shell: an exact
// argument vector (argv[0] chosen, or none at all), standard input from
// bytes, a path, a terminal or closed, standard output to a pipe, a path
// or closed, resource limits and a user of its own, and back come
// everything it wrote, how it ended and its peak memory.
//
// The program is started from a small launcher process rather than forked
// from the test itself, so its peak RSS is its own and not that of the
// test's heap (a fork's copied pages count towards the child's peak).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace runprog {

enum class Input { Bytes, Path, Closed, Pty };
enum class Output { Pipe, Path, Closed };

struct Options {
  std::string path;              // the program to execute
  std::vector<std::string> argv; // the whole vector, argv[0] included
  bool noargv = false;           // execute with an empty vector (argv unused)
  std::vector<std::string> env;  // "NAME=value" added to the test's environment

  // Input::Pty: standard input is the far side of a terminal in raw mode
  // (not the program's controlling one). input is typed into it, and once
  // the program has taken all of it and none of its threads runs, the
  // terminal is hung up, its master side closed, as when a session drops
  // while a program waits for more. (A hang-up drops what is not yet read,
  // hence the wait.)
  Input in = Input::Bytes;
  std::string input;  // Input::Bytes and Pty; may hold any byte; written as read
  std::string inpath; // Input::Path, opened read-only (a directory works)
  // Input::Bytes: the pipe stays open after the input until the program
  // ends, as a writer with more to say later keeps it.
  bool inputheld = false;
  bool innonblocking = false; // standard input starts O_NONBLOCK, as a parent may leave it

  Output out = Output::Pipe;
  std::string outpath;          // Output::Path, e.g. /dev/full
  size_t outlimit = SIZE_MAX;   // Output::Pipe: close our end after this many bytes
  bool errclosed = false;       // start with standard error closed
  bool ignoresigpipe = false;   // start with SIGPIPE ignored, as a parent may

  // Resource limits of the program, set (soft and hard) just before it
  // is executed, so that they bind it and not the test nor the launcher:
  // RLIMIT_NOFILE, RLIMIT_AS (bytes), RLIMIT_NPROC and so on.
  struct Limit {
    int resource;
    rlim_t value;
  };
  std::vector<Limit> limits;
  // The program runs as this user and group (no supplementary groups),
  // which takes root; -1 keeps the test's. RLIMIT_NPROC binds no user
  // but one without privileges, whose tasks it counts everywhere.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);

  int timeoutsec = 120; // then the whole process group is killed
};

struct Result {
  std::string out; // what reached the stdout pipe (at most outlimit bytes)
  std::string err;
  bool exited = false;
  int status = -1;        // exit status, when exited
  int signal = 0;         // terminating signal, when killed
  bool timedout = false;
  long peakrsskb = 0;     // ru_maxrss of the program, in KiB
  size_t inwritten = 0;   // input bytes taken before the program shut its stdin
  std::string error;      // why the program could not be run; empty if it ran
  int errnum = 0;         // the errno behind error, when there is one
};

Result run(const Options &opt);

// "exit 1", "signal 13 (Broken pipe)", "timed out", "not run: ...".
std::string describe(const Result &r);

// Bytes made readable for a failure message: C escapes for anything
// unprintable, a newline shown as \n and kept as a line break so that a
// diff stays line by line, and long runs of one byte shortened to [x*N].
std::string escape(std::string_view s);

// Whether a program executed with an empty argument vector sees argc 0.
// Linux since 5.18 hands it a single empty string instead, and so does an
// emulator.
bool emptyargvreaches();

// How to execute path with the vector argv where a test starts a program
// itself: file and vector for execv, through the emulator for a program
// built for the target.
struct Command {
  std::string file;
  std::vector<std::string> argv;
};
Command command(const std::string &path, const std::vector<std::string> &argv);

// Whether programs built for the target run under an emulator (a cross
// build's tests): their peak RSS is then the emulator's.
bool emulated();

} // namespace runprog
