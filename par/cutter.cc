#include "par/cutter.h"

#include <cstdlib>
#include <cstring>

#include "scan/basic.h"
#include "scan/scan.h"

namespace vec = basic::vec;

// The bits set in x. x86-64's baseline has no instruction for it, and
// the compiler's own count is then a call into its runtime; these shifts
// and a multiply cost less, and have no branch for the CPU to guess.
static inline unsigned ones(uint64_t x) {
#if defined(__x86_64__) && !defined(__POPCNT__)
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return static_cast<unsigned>((x * 0x0101010101010101) >> 56);
#else
  return static_cast<unsigned>(__builtin_popcountll(x));
#endif
}

cutter::cutter(source &s, size_t bytes, const byteclasses &c)
    : src(s), size(bytes ? bytes : 1), cls(c) {}

size_t recordscan::scan(const unsigned char *p, size_t n, const byteclasses &c, bool first,
                        int64_t &count) {
  size_t last = 0;
  count = 0;
  const vec::rep d1(c.d1), d2(c.d2);
  for (size_t at = 0; at < n; at += 64) {
    vec::bytes64 v = vec::load64(p + at);
    unsigned len = n - at < 64 ? static_cast<unsigned>(n - at) : 64;
    uint64_t in = len < 64 ? below(len) : ~uint64_t{0};
    uint64_t d = vec::mask(eq(v, d1) | eq(v, d2)) & in;
    uint64_t q = vec::mask(eq(v, '"')) & in & ~d, nl = vec::mask(eq(v, '\n')) & in & ~d;
    if (!q && !pending) {
      // No quote: inside, nothing changes; outside, every newline ends a
      // record.
      if (inside)
        continue;
      if (nl) {
        unsigned k = first ? lowest(nl) : 63 - static_cast<unsigned>(__builtin_clzll(nl));
        count += first ? 1 : ones(nl);
        last = at + k + 1;
        if (first)
          return last;
      }
      atstart = (d | nl) >> (len - 1) & 1;
      continue;
    }
    // Quotes: each event in turn. A quote at a field's start opens, one
    // elsewhere outside is a byte; inside, a quote and what follows it
    // decide.
    uint64_t ev = q | d | nl;
    uint64_t startok = ((d | nl) << 1) | uint64_t{atstart};
    if (pending) {
      pending = false;
      if (q & 1)
        ev &= ~uint64_t{1}; // "" : a quote
      else
        inside = false;
    }
    while (ev) {
      unsigned k = lowest(ev);
      ev &= ev - 1;
      uint64_t b = uint64_t{1} << k;
      if (inside) {
        if (!(q & b))
          continue;
        if (k + 1 == len) {
          pending = true;
        } else if (q & b << 1) {
          ev &= ~(b << 1); // "" : a quote
        } else {
          inside = false;
        }
      } else if (q & b) {
        inside = (startok & b) != 0; // else a byte of an unquoted field
      } else if (nl & b) {
        count++;
        last = at + k + 1;
        if (first) {
          atstart = true;
          return last;
        }
      }
    }
    atstart = !inside && ((d | nl) >> (len - 1) & 1);
  }
  return last;
}

bool cutter::prepare() {
  carry.reset(static_cast<unsigned char *>(malloc(size)));
  return carry != nullptr;
}

// The newlines of p[0..n); p has INROOM bytes of room after n, which the
// last look may read. Every piece is counted before any worker may start
// on the next, so this is on the path every piece waits on.
static int64_t countlines(const unsigned char *p, size_t n) {
  int64_t lines = 0;
  size_t i = 0;
#ifdef ISA_X86
  // A compare gives each newline's byte -1, which is subtracted from a
  // counter per byte: no mask and no bit count, which x86-64's baseline
  // has no instruction for. A look adds at most 4 to a counter, so 63
  // looks fit in its byte before the counters are summed.
  const __m128i nl = _mm_set1_epi8('\n');
  while (n - i >= 64) {
    size_t looks = (n - i) / 64 < 63 ? (n - i) / 64 : 63;
    __m128i count = _mm_setzero_si128();
    for (size_t end = i + looks * 64; i < end; i += 64) {
      __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), nl);
      __m128i b =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16)), nl);
      __m128i c =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 32)), nl);
      __m128i d =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 48)), nl);
      count = _mm_sub_epi8(count, _mm_add_epi8(_mm_add_epi8(a, b), _mm_add_epi8(c, d)));
    }
    __m128i sums = _mm_sad_epu8(count, _mm_setzero_si128());
    lines += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
#endif
  for (; i < n; i += 64) {
    uint64_t m = vec::mask(eq(vec::load64(p + i), '\n'));
    if (n - i < 64)
      m &= (uint64_t{1} << (n - i)) - 1;
    lines += ones(m);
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
  // Just past the last line's end; under -c the records' are looked for
  // from a record's start, which every piece begins at.
  size_t keep;
  int64_t counted = -1;
  if (cls.csv) {
    records = recordscan{};
    keep = records.scan(buf, len, cls, false, counted);
  } else {
    const void *nl = memrchr(buf, '\n', len);
    keep = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - buf) + 1 : 0;
  }
  if (keep == 0) {
    if (len < size)
      return LINES; // the input's last line, without its newline
    return LONG; // under -c, records holds where the record's scan stands
  }
  if (keep < len && src.ended()) {
    keep = len; // the input's end: the last line goes with the others
  } else {
    memcpy(carry.get(), buf + keep, len - keep);
    to = len - keep;
  }
  lines = counted >= 0 ? counted : countlines(buf, keep);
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
  // The line's end: under -c, the record's, from where its scan stands.
  size_t keep;
  if (cut.cls.csv) {
    int64_t counted;
    keep = cut.records.scan(p, len, cut.cls, true, counted);
  } else {
    const void *nl = memchr(p, '\n', len);
    keep = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - p) + 1 : 0;
  }
  if (keep) {
    // What follows the newline is carried to the next piece.
    size_t rest = len - keep;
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
