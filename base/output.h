// Standard output and standard error of a run, each over a sink its
// caller hands in. Standard output is assembled in one large buffer and
// written out in large writes; standard error is written at once. Each
// run has its own of both, so that runs can go side by side.
//
// Who writes the output buffer: the conversion loop assembles commands
// straight into it, from cursor() on, with up to OUTSLACK bytes past
// end(), and says how far it got with commit(); write() appends bytes
// from anywhere else. A flush writes out what is committed.
#pragma once
#include <cstddef>
#include <string>

#include "base/bufferstore.h"
#include "base/io.h"

constexpr size_t OUTBUFBYTES = 1 << 18;
constexpr size_t OUTSLACK = 2048; // room for one whole command past end()

// Standard error: every diagnostic is written as it is said.
class errsink {
public:
  explicit errsink(sink s = sink(2)) : to(s) {}
  // A failure here has nowhere left to be reported.
  void write(const char *p, size_t n) {
    said++;
    to.put(p, n);
  }
  // How many writes it has had, so that a caller can tell whether
  // anything was said since it last looked.
  size_t words() const { return said; }
  void str(const char *s);
  void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

private:
  sink to;
  size_t said = 0;
};

class output {
public:
  // The buffer comes from store (null: the allocator); where memory is
  // short the process ends as a failed allocation ends it.
  explicit output(sink to = sink(1), size_t bufbytes = OUTBUFBYTES,
                  bufferstore *store = nullptr);
  // A buffer of the caller's, buf[0..n + OUTSLACK), which is never
  // written out: a flush that finds anything in it fails (ENOBUFS), so a
  // conversion into it stops once it is full.
  output(char *buf, size_t n);
  ~output();
  output(const output &) = delete;
  output &operator=(const output &) = delete;

  // Points an output made on a caller's buffer at another one, empty and
  // without an error.
  void reuse(char *buf, size_t n);

  // Asks for a pipe on standard output to hold a whole buffer.
  void widenpipe();

  char *cursor() const { return buf + len; }
  // Past this the buffer is full; OUTSLACK bytes of room follow it.
  char *end() const { return buf + cap; }
  void commit(char *upto) { len = static_cast<size_t>(upto - buf); }
  size_t pending() const { return len; }
  size_t size() const { return cap; }

  // Writes out the buffer. Returns true, or false once a write has failed
  // (what the buffer held is then dropped, and so is all that follows).
  bool flush();
  // Makes room for n more bytes (n <= OUTSLACK) at cursor().
  void reserve(size_t n) {
    if (len + n > cap)
      flush();
  }
  void write(const char *p, size_t n);

  // Writes p[0..n) out as a buffer of its own, as flush() would have had
  // it been in the buffer, which must be empty. Returns what flush() does.
  bool flushfrom(const char *p, size_t n);
  // Copies p[0..n) to the cursor, which has room for them in the buffer
  // and its slack, without writing anything out.
  void append(const char *p, size_t n);

  // errno of the first failed write, 0 if none.
  int error() const { return err; }

private:
  char *buf;  // cap + OUTSLACK bytes
  size_t len = 0, cap;
  int err = 0;
  bool owned;  // whether buf came from takebuffer()
  sink to;
  bufferstore *store;
};

// While it lives, a fatal allocation error on this thread writes out what
// was converted into out before the message reaches err, as the reader
// expects, and then ends the process.
class faultscope {
public:
  faultscope(output &out, errsink &err);
  ~faultscope();
  faultscope(const faultscope &) = delete;
  faultscope &operator=(const faultscope &) = delete;

private:
  static void writeoutthensay(void *ctx, const char *msg);
  output *out;
  errsink *err;
};
