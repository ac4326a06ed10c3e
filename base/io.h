// The outside world of a run: the system calls it reads and writes
// through (sysio), where its input comes from (source) and where its
// output and diagnostics go (sink). The caller makes them and hands them
// in. The program's make the system calls directly; a test or the fuzzer
// hands in a sysio of its own, which may cut any transfer short,
// interrupt it, say EAGAIN or fail it. Waiting out EINTR and EAGAIN,
// watching a stop descriptor and dropping NUL bytes are written here once,
// for every reader and writer of the program.
#pragma once
#include <cstddef>
#include <poll.h>
#include <string>
#include <sys/types.h>

class sysio {
public:
  virtual ~sysio() = default;
  virtual ssize_t read(int fd, void *p, size_t n);
  virtual ssize_t write(int fd, const void *p, size_t n);
  virtual int poll(struct pollfd *fds, nfds_t n, int timeout);
  // Whether fd is a terminal that has hung up. A read from one that hung
  // up while no read was waiting gives nothing rather than an error, and
  // is told from the end of input so.
  virtual bool hungup(int fd);
  // Whether fd is a regular file, whose reads never wait.
  virtual bool regular(int fd);
  // A pipe, both ends closed on exec; false where none can be had.
  virtual bool pipe(int fds[2]);
};

// The system's own calls.
sysio &systemio();

// Where bytes go: a file descriptor, written through a sysio, or a
// string. A small handle: copies go to the same place.
class sink {
public:
  sink(int fd, sysio &calls = systemio()) : to(fd), sys(&calls) {}
  sink(std::string *str) : to(-1), sys(nullptr), mem(str) {}
  // Takes everything and keeps nothing.
  static sink nowhere() { return sink(nullptr); }

  // Writes all of p[0..n), waiting out interruptions and a full
  // non-blocking descriptor. Returns 0, or the errno of the write that
  // failed (EIO for one that took nothing).
  int put(const char *p, size_t n);

  // The descriptor, or -1 for a string.
  int fd() const { return to; }

private:
  int to;
  sysio *sys;
  std::string *mem = nullptr;
};

// What a reader takes its bytes from, a read at a time.
class feed {
public:
  // Reads at most n bytes (n > 0) into p and returns how many, or 0 at
  // the end, which a failure also is; the end is final.
  virtual size_t read(unsigned char *p, size_t n) = 0;

protected:
  ~feed() = default;
};

// Where input comes from: a file descriptor read through a sysio, or
// memory handed over at most `perread` bytes a read, so that tests can
// make every token cross the edge of what one read brings. A byte-order
// mark at the very start (EF BB BF, as read) is no input.
class source final : public feed {
public:
  explicit source(int fd, sysio &sys = systemio());
  // perread 0: as much as each read asks for.
  source(const char *p, size_t n, size_t perread = 0);
  source(const source &) = delete;
  source &operator=(const source &) = delete;

  // NUL bytes are dropped from what is read, as if they were not there.
  void dropnuls(bool on) { nuls = on; }
  ~source();

  // Makes ready a way for another thread to end the input (interrupt()),
  // for a source whose reads may wait for input that may never come (a
  // descriptor other than a regular file); false where none can be had.
  bool interruptible();
  // Ends the input at its current or next wait, from another thread; that
  // is no error. After interruptible().
  void interrupt();

  // A failed read ends the input, with error() saying why.
  size_t read(unsigned char *p, size_t n) override;

  bool ended() const { return done; }
  int error() const { return err; }
  // The descriptor, or -1 for memory.
  int fd() const { return from; }

private:
  ssize_t readonce(unsigned char *p, size_t n);
  size_t readraw(unsigned char *p, size_t n);
  void readhead();
  bool waitfor();

  int from;
  sysio *sys = nullptr;
  const char *mem = nullptr;
  size_t memlen = 0, mempos = 0, perread = 0;
  int stop[2] = {-1, -1}; // the pipe interrupt() writes to
  bool nuls = false, done = false;
  int err = 0;
  unsigned char head[3]; // the first bytes as read, until known
  size_t headlen = 0, headpos = 0;
  bool headread = false;
};

// Drops the NUL bytes of p[0..n); returns the bytes left.
size_t dropnuls(unsigned char *p, size_t n);
