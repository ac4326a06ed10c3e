#include "base/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/qelmalloc.h"

output::output(sink s, size_t bufbytes, bufferstore *from)
    : cap(bufbytes ? bufbytes : OUTBUFBYTES), owned(true), to(s), store(from) {
  buf = static_cast<char *>(takebuffer(store, cap + OUTSLACK));
  if (!buf)
    qelnomemory();
}

// No sink at all: what flush() finds fails it.
output::output(char *b, size_t n)
    : buf(b), cap(n), owned(false), to(sink::nowhere()), store(nullptr) {}

output::~output() {
  if (owned)
    givebuffer(store, buf, cap + OUTSLACK);
}

void output::reuse(char *b, size_t n) {
  buf = b;
  cap = n;
  len = 0;
  err = 0;
}

// A pipe holds 64 KiB unless asked for more; with room for a whole output
// buffer the reader takes it in one wake-up instead of four. Only a hint:
// where the system refuses, the pipe stays as it was.
void output::widenpipe() {
#ifdef F_SETPIPE_SZ
  struct stat st;
  if (owned && to.fd() >= 0 && fstat(to.fd(), &st) == 0 && S_ISFIFO(st.st_mode))
    fcntl(to.fd(), F_SETPIPE_SZ, static_cast<int>(cap));
#endif
}

bool output::flush() {
  if (err == 0 && len > 0)
    err = owned ? to.put(buf, len) : ENOBUFS;
  len = 0;
  return err == 0;
}

bool output::flushfrom(const char *p, size_t n) {
  if (err == 0 && n > 0)
    err = to.put(p, n);
  return err == 0;
}

void output::append(const char *p, size_t n) {
  memcpy(buf + len, p, n);
  len += n;
}

void output::write(const char *p, size_t n) {
  while (n > 0) {
    if (len == cap)
      flush();
    size_t k = cap - len < n ? cap - len : n;
    memcpy(buf + len, p, k);
    len += k;
    p += k;
    n -= k;
  }
}

void errsink::str(const char *s) { write(s, strlen(s)); }

void errsink::printf(const char *fmt, ...) {
  char small[512];
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n >= 0 && (size_t)n < sizeof small) {
    write(small, (size_t)n);
  } else if (n >= 0) {
    // Only a very long program name gets here; print it whole.
    char *big = static_cast<char *>(malloc((size_t)n + 1));
    if (big) {
      vsnprintf(big, (size_t)n + 1, fmt, again);
      write(big, (size_t)n);
      free(big);
    }
  }
  va_end(again);
}

void faultscope::writeoutthensay(void *ctx, const char *msg) {
  auto *s = static_cast<faultscope *>(ctx);
  s->out->flush();
  s->err->printf("%s\n", msg);
  exit(1);
}

faultscope::faultscope(output &o, errsink &e) : out(&o), err(&e) {
  qelonfault(writeoutthensay, this);
}

faultscope::~faultscope() { qelonfault(nullptr, nullptr); }
