#include "par/cutter.h"

#include <cstdlib>
#include <cstring>

#include "scan/scan.h"
#include "scan/vec.h"

cutter::cutter(source &s, size_t bytes) : src(s), size(bytes ? bytes : 1) {}

bool cutter::prepare() {
  carry.reset(static_cast<unsigned char *>(malloc(size)));
  return carry != nullptr;
}

// The newlines of p[0..n), 64 bytes a look; p has INROOM bytes of room
// after n, which the last look may read.
static int64_t countlines(const unsigned char *p, size_t n) {
  int64_t lines = 0;
  size_t i = 0;
  // Lines are mostly longer than a look: a bit or two in each, taken one
  // by one (a bit count is a call where the machine has no instruction
  // for it in the build's baseline).
  for (; i < n; i += 64) {
    uint64_t m = vec::mask(eq(vec::load64(p + i), '\n'));
    if (n - i < 64)
      m &= (uint64_t{1} << (n - i)) - 1;
    for (; m; m &= m - 1)
      lines++;
  }
  return lines;
}

int cutter::next(unsigned char *buf, size_t &len, int64_t &lines) {
  len = to - from;
  memcpy(buf, carry.get() + from, len);
  from = to = 0;
  // Filled, not just read once: a pipe hands over a few KiB per read,
  // and a piece is worth its hand-over only when it is large.
  while (len < size) {
    size_t k = src.read(buf + len, size - len);
    if (k == 0)
      break;
    len += k;
  }
  lines = 0;
  if (len == 0)
    return END;
  const unsigned char *nl = static_cast<const unsigned char *>(memrchr(buf, '\n', len));
  if (!nl) {
    if (len < size)
      return LINES; // the input's last line, without its newline
    return LONG;
  }
  size_t keep = static_cast<size_t>(nl - buf) + 1;
  if (keep < len && src.ended()) {
    keep = len; // the input's end: the last line goes with the others
  } else {
    memcpy(carry.get(), buf + keep, len - keep);
    to = len - keep;
  }
  lines = countlines(buf, keep);
  len = keep;
  return LINES;
}

size_t cutter::restofline::read(unsigned char *p, size_t n) {
  if (ended)
    return 0;
  // At most a piece, so that what follows the line fits the carry.
  n = n < cut.size ? n : cut.size;
  bool carried = cut.to > cut.from;
  size_t len;
  if (carried) {
    len = cut.to - cut.from < n ? cut.to - cut.from : n;
    memcpy(p, cut.carry.get() + cut.from, len);
    cut.from += len;
  } else {
    len = cut.src.read(p, n);
  }
  ended = len == 0;
  const unsigned char *nl = static_cast<const unsigned char *>(memchr(p, '\n', len));
  if (nl) {
    // What follows the newline is carried to the next piece.
    size_t keep = static_cast<size_t>(nl - p) + 1, rest = len - keep;
    if (carried) {
      cut.from -= rest;
    } else {
      memcpy(cut.carry.get(), p + keep, rest);
      cut.from = 0;
      cut.to = rest;
    }
    len = keep;
    ended = newline = true;
  }
  return len;
}
