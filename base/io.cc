#include "base/io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

ssize_t sysio::read(int fd, void *p, size_t n) { return ::read(fd, p, n); }
ssize_t sysio::write(int fd, const void *p, size_t n) { return ::write(fd, p, n); }
int sysio::poll(struct pollfd *fds, nfds_t n, int timeout) { return ::poll(fds, n, timeout); }
bool sysio::hungup(int fd) {
  struct termios t;
  return tcgetattr(fd, &t) != 0 && errno == EIO;
}
bool sysio::regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
bool sysio::pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

sysio &systemio() {
  static sysio system;
  return system;
}

int sink::put(const char *p, size_t n) {
  if (!sys) {
    if (mem)
      mem->append(p, n);
    return 0;
  }
  while (n > 0) {
    ssize_t w = sys->write(to, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd pf = {to, POLLOUT, 0};
      sys->poll(&pf, 1, -1);
    } else {
      return w < 0 ? errno : EIO;
    }
  }
  return 0;
}

source::source(int fd, sysio &s) : from(fd), sys(&s) {}

source::source(const char *p, size_t n, size_t most)
    : from(-1), mem(p), memlen(n), perread(most) {}

source::~source() {
  for (int fd : stop)
    if (fd >= 0)
      close(fd);
}

// fd itself if it is above the standard streams, else a copy that is (and
// fd is closed): with a standard stream closed, a new descriptor would
// take its number, and reads or writes meant for it would reach ours.
static int abovestdio(int fd) {
  if (fd < 0 || fd > 2)
    return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return high;
}

bool source::interruptible() {
  if (stop[0] >= 0 || from < 0 || sys->regular(from))
    return true;
  if (!sys->pipe(stop))
    return false;
  for (int &fd : stop)
    fd = abovestdio(fd);
  if (stop[0] >= 0 && stop[1] >= 0)
    return true;
  for (int &fd : stop)
    if (fd >= 0)
      close(fd);
  stop[0] = stop[1] = -1;
  return false;
}

void source::interrupt() {
  if (stop[1] >= 0) {
    char c = 0;
    (void)!::write(stop[1], &c, 1);
  }
}

size_t dropnuls(unsigned char *p, size_t n) {
  unsigned char *z = static_cast<unsigned char *>(memchr(p, 0, n));
  if (!z)
    return n;
  unsigned char *o = z, *end = p + n;
  for (unsigned char *i = z + 1; i < end; i++)
    if (*i)
      *o++ = *i;
  return static_cast<size_t>(o - p);
}

ssize_t source::readonce(unsigned char *p, size_t n) {
  if (!mem)
    return sys->read(from, p, n);
  size_t k = memlen - mempos;
  if (perread && k > perread)
    k = perread;
  if (k > n)
    k = n;
  memcpy(p, mem + mempos, k);
  mempos += k;
  return static_cast<ssize_t>(k);
}

// Waits until the input may be read, or the stop comes first (then
// false).
bool source::waitfor() {
  struct pollfd pf[2] = {{from, POLLIN, 0}, {stop[0], POLLIN, 0}};
  while (sys->poll(pf, stop[0] >= 0 ? 2 : 1, -1) < 0)
    if (errno != EINTR)
      return true; // the read says what is wrong, if anything
  return !pf[1].revents;
}

// Some bytes as read, waiting out interruptions and a descriptor not yet
// ready: how many (> 0), or 0 at the end of input or a failure.
size_t source::readraw(unsigned char *p, size_t n) {
  while (!done) {
    if (stop[0] >= 0 && !waitfor()) {
      done = true;
      break;
    }
    ssize_t got = readonce(p, n);
    if (got > 0)
      return static_cast<size_t>(got);
    if (got == 0) {
      // A terminal that hangs up is a failed read, however the read saw
      // it: while it waited (EIO), or after (nothing).
      if (!mem && sys->hungup(from))
        err = EIO;
      done = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (stop[0] < 0)
        waitfor();
    } else if (errno != EINTR) {
      err = errno;
      done = true;
    }
  }
  return 0;
}

static const unsigned char BOM[3] = {0xEF, 0xBB, 0xBF};

// The input's first bytes, held back until they are known to be no
// byte-order mark, which marks the encoding and is no part of the first
// field: dropped where they are one.
void source::readhead() {
  while (headlen < sizeof BOM && memcmp(head, BOM, headlen) == 0) {
    size_t got = readraw(head + headlen, sizeof BOM - headlen);
    if (got == 0)
      break;
    headlen += got;
  }
  if (headlen == sizeof BOM && memcmp(head, BOM, sizeof BOM) == 0)
    headlen = 0;
  if (nuls)
    headlen = ::dropnuls(head, headlen);
  headread = true;
}

size_t source::read(unsigned char *p, size_t n) {
  if (!headread) [[unlikely]]
    readhead();
  if (headpos < headlen) [[unlikely]] {
    size_t k = headlen - headpos < n ? headlen - headpos : n;
    memcpy(p, head + headpos, k);
    headpos += k;
    return k;
  }
  for (;;) {
    size_t got = readraw(p, n);
    if (got == 0)
      return 0;
    if (nuls)
      got = ::dropnuls(p, got);
    if (got > 0)
      return got;
  }
}
