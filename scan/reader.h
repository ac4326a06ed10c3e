// What every copy of the token reader shares (scan/walk.h, one per set of
// instructions): the byte classes of the settings, the bits of a stride
// and the walks over them, which are plain 64-bit words on every machine,
// and the rare paths, kept out of line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int FIELDMAX = 999;

// What each byte means, made once from the settings.
struct byteclasses {
  uint8_t d1, d2;   // the delimiter bytes
  uint64_t runs;    // all ones when a run of delimiters counts once, else 0
  uint64_t signok;  // all ones when signs and exponent letters may be in a number
  uint64_t firstok; // all ones when a field may be a number at all
  bool csv;         // -c: quoted fields and line ends as CSV has them
  bool wellformed;  // -N: only well-formed numbers are numbers
};

// From the option values: the delimiter bytes (0..255), whether runs
// collapse, whether every field is a label (-S), whether numbers hold only
// digits and points (-P), CSV (-c), well-formed numbers only (-N).
byteclasses makeclasses(int delim1, int delim2, bool strip, bool allstrings, bool plainnums,
                        bool csv, bool wellformed);

// What the reader says of a field beside its text, the last argument of
// onfield: words the conversion has to say about it.
enum {
  FIELD_CUT = 1,   // bytes past FIELDMAX were dropped
  FIELD_CRLF = 2,  // it ends in a CR that the line's newline follows (not -c)
  FIELD_QUOTE = 4, // a label that holds a double quote
};

// No point in a field (yet), as an offset past any field's end.
constexpr uint64_t NOPOINT = ~uint64_t{0};

// The bits of one stride, bit i for byte i.
struct stridebits {
  uint64_t end;   // ends an unquoted field: a delimiter or a newline (and
                  // under -c the CR of a CR LF)
  uint64_t run;   // continues a delimiter run: a delimiter but a newline or NUL
  uint64_t quote; // opens a quoted field at a token's start
  uint64_t qend;  // ends a quoted field: a quote, a newline, a NUL
  uint64_t nlnul; // a newline or a NUL
  uint64_t rawquote; // every double quote
  uint64_t crlf;  // under -c, the CR of a CR LF, which belongs to no token
  uint64_t cr;    // under -c, every CR
  uint64_t first; // may begin a number
  uint64_t ok;    // accepted by the number walk
  uint64_t dig, sgn, pt, ex;
};

// Bits 0 to k - 1, for k < 64; bits i to j - 1, for i <= j < 64.
[[gnu::always_inline]] inline uint64_t below(unsigned k) {
  return (uint64_t{1} << k) - 1;
}
[[gnu::always_inline]] inline uint64_t bitsfrom(unsigned i, unsigned j) {
  return below(j) & ~below(i);
}

// Where the first point of a field is: the one it had (NOPOINT for none),
// or else the first of the bits m of s, bit 0 of s at offset off in the
// field. Masked, not branched on, as fracof below.
[[gnu::always_inline]] inline uint64_t firstpoint(const stridebits &s, uint64_t m, uint64_t off,
                                                  uint64_t had) {
  uint64_t p = s.pt & m;
  uint64_t here = (off + static_cast<unsigned>(__builtin_ctzll(p | uint64_t{1} << 63))) |
                  -static_cast<uint64_t>(p == 0);
  return had < here ? had : here;
}


// The number rule, in the one place it is written: a field is a number
// when its first byte may begin one, every byte is accepted (digits,
// points, and unless -P signs and exponent letters), it holds a digit,
// and no sign stands after its last digit.
//
// It is walked for every field of a stride at once, by carries: adding a
// bit to a run of set bits carries out of the run's top just when the bit
// lies in it, and a field's bytes are such runs, each ended by a byte
// that is not of the field. okin has a bit where a walk begins and may go
// on (a field's first byte, when it may begin a number); the carry from it
// runs to the field's end through accepted bytes only. pendin has a bit
// where a walk begins still wanting a digit (every field's first byte);
// that carry, and one from every sign, runs to the field's end through
// bytes that are no digit. The byte that ends a field then has its bit set
// in ok when every byte was accepted, and in pend when a digit is wanted
// still. A field that goes on past the stride has both at the stop past
// the stride's end, to give to the next stride's walk as okin and pendin
// (bit 0 there); the bytes
// of pass (those past the 999 kept of a long field) are passed through as
// if they were not there.
struct numcarry {
  uint64_t ok, pend;
  // The walk's state at bit k (up to 63) of the stride: whether all so
  // far was accepted and whether a digit is wanted.
  bool okat(unsigned k) const { return ok >> k & 1; }
  bool pendat(unsigned k) const { return pend >> k & 1; }
};
[[gnu::always_inline]] inline numcarry numwalk(const stridebits &s, uint64_t field,
                                               uint64_t pass, uint64_t okin,
                                               uint64_t pendin) {
  uint64_t acc = (field & s.ok) | pass, nodig = (field & ~s.dig) | pass;
  // No carry runs out of bit 63, which no field has.
  return {acc + okin, nodig + (pendin | (s.sgn & field & ~pass))};
}

// Whether a field whose first byte is b may be a number: the byte-by-byte
// form of stridebits' first.
[[gnu::always_inline]] inline bool maybegins(unsigned char b, const byteclasses &c) {
  return c.firstok && (static_cast<unsigned>(b - '0') < 10 || b == '.' || b == '+' || b == '-');
}

// The walk for the fields that begin at bit `from` or later of a stride,
// each after a byte that ends one (or at `from` itself).
[[gnu::always_inline]] inline numcarry numfields(const stridebits &s, unsigned from) {
  uint64_t field = ~s.end & ~below(from);
  uint64_t starts = field & ~(field << 1);
  return numwalk(s, field, 0, starts & s.first, starts);
}

// The -N rule, for a field the number rule above already reads as a
// number: an optional sign; digits with at most one point and at least one
// digit; then, optionally, e or E, an optional sign and at least one
// digit. Under -P (no signs, no exponent letters: sgn and ex given as
// none) digits with at most one point. Walked a look of up to 63 bytes at
// a time: the field's bytes are bits 0 to n - 1 of the masks.
struct wellformedwalk {
  bool bad = false, point = false, exp = false, mantdigit = false, expdigit = false;
  bool signnext = true; // a sign may stand at the look's first byte
  [[gnu::always_inline]] void look(uint64_t dig, uint64_t pt, uint64_t sgn, uint64_t ex,
                                   unsigned n) {
    uint64_t r = below(n), d = dig & r, p = pt & r, e = ex & r;
    uint64_t mant = exp ? 0 : e ? e - 1 : r; // before the exponent
    bad |= (exp && e) || (e & (e - 1)) || (sgn & r & ~(uint64_t{signnext} | e << 1)) ||
           (p & (p - 1)) || (point && p) || (p & ~mant);
    point |= p != 0;
    mantdigit |= (d & mant) != 0;
    expdigit |= (d & ~mant & ~e) != 0;
    exp |= e != 0;
    signnext = e >> (n - 1) & 1;
  }
  bool number() const { return !bad && mantdigit && (!exp || expdigit); }
};

// The same rule for every field of a stride at once, from bit `from` on:
// the bits at the ends of the fields that break it. A byte breaks it
// when it is a sign neither first nor right after the exponent letter, a
// second exponent letter, or a point after an earlier point or the
// exponent; a field breaks it too when no digit comes before its exponent
// (or its end), or none after its exponent. "After an earlier one in the
// same field" is a carry through the field's bytes from the first one, as
// the number walk's carries run.
[[gnu::always_inline]] inline uint64_t malformed(const stridebits &s, unsigned from,
                                                 const byteclasses &c) {
  uint64_t r = ~s.end & ~below(from); // the fields' bytes
  uint64_t starts = r & ~(r << 1);
  uint64_t e = s.ex & c.signok & r, sg = s.sgn & c.signok & r, pt = s.pt & r, d = s.dig & r;
  // From the first of m in each field to the field's end, and after it.
  auto fromfirst = [r](uint64_t m) { return (r & ~(r + m)) | m; };
  auto afterfirst = [r, fromfirst](uint64_t m) { return fromfirst(m) << 1 & r; };
  auto toend = [r](uint64_t m) { return (r + (m & r)) & ~r; }; // a field's bits to its end
  uint64_t bad = (sg & ~starts & ~(e << 1)) | (e & afterfirst(e)) | (pt & afterfirst(pt | e));
  // From the start through bytes that are neither digits nor the exponent
  // letter: landing on the letter or the end, the mantissa has no digit.
  uint64_t nodige = r & ~d & ~e;
  uint64_t mant = (nodige + starts) & ~nodige & (e | ~r);
  // From after the exponent letter through bytes that are no digit:
  // landing on the end, the exponent has none.
  uint64_t nodig = r & ~d, after = (e & ~afterfirst(e)) << 1;
  uint64_t exp = ((nodig + (after & r)) & ~nodig & ~r) | (after & ~r);
  return toend(bad) | toend(mant) | (mant & ~r) | exp;
}

// Whether the len bytes at t (readable 64 bytes on) are a number, by the
// rules the settings choose: for a field that did not lie in one stride,
// or whose bytes changed after the stride's walk (a CR dropped).
bool textisnumber(const unsigned char *t, int len, const byteclasses &c);

// The length of a field cut to FIELDMAX bytes, less the first bytes of a
// UTF-8 character that the cut would split: t[len] is the byte after the
// cut.
int cututf8(const unsigned char *t, int len);

// The bytes after the first point of a field that lies wholly in one
// stride, bits i to j - 1 (j < 64), found with a stand-in point on its
// last byte (which gives 0, as no point or a point there does).
// Computed, not branched on: whether a field has a point is as good as
// random to the branch predictor.
[[gnu::always_inline]] inline int fracof(const stridebits &s, unsigned i, unsigned j) {
  uint64_t last = uint64_t{1} << (j - 1);
  return static_cast<int>(j - 1) -
         static_cast<int>(__builtin_ctzll((s.pt & ~uint64_t{0} << i) | last));
}

// The lowest set bit of x, which has one: the masks that end things
// always have bit 63, past the stride's 63 bytes.
[[gnu::always_inline]] inline unsigned lowest(uint64_t x) {
  return static_cast<unsigned>(__builtin_ctzll(x));
}

// How many of a field's flen bytes are kept: at most FIELDMAX. The bound
// is hidden from the compiler, which would otherwise copy the text out
// with a string instruction, much slower for a long field than the call.
[[gnu::always_inline]] inline int keptlen(uint64_t flen) {
  int len = flen < FIELDMAX ? static_cast<int>(flen) : FIELDMAX;
  __asm__("" : "+r"(len));
  return len;
}

// The bytes after the first point of a field of len bytes whose first
// point is at offset point (NOPOINT for none).
[[gnu::always_inline]] inline int fracat(uint64_t point, int len) {
  uint64_t n = static_cast<uint64_t>(len);
  return static_cast<int>(n - 1 - point) & -static_cast<int>(point < n);
}

// Where the reader is in the input's bytes: [begin, end) is what it has
// of them now, with 64 readable bytes past the end, and pos the next
// token's start.
struct bufpos {
  const unsigned char *begin, *pos, *end;
};

// Keeps what fits of [p, q) after the kept bytes of buf; returns how many
// it holds now.
int keepfield(char *buf, int kept, const unsigned char *p, const unsigned char *q);

// A field that begins with a quote, as CSV has it (-c), from its opening
// quote at p: "" inside it is one quote, delimiters and line ends inside
// it are its own (a line end written as one space, so that each command
// stays one line), it ends at the next lone quote, and the bytes after
// that quote up to the next delimiter or line end are added to it. Its
// text is decoded into buf (FIELDMAX + 2 bytes: the byte after a cut is
// kept too), and len and flags are as onfield takes them. Returns where
// it ends: at the delimiter or line end after it (the CR of a CR LF), or
// the input's end, having read on through as many buffers as it takes.
// Out of line: such fields are rare on the stride's path, and long.
template <class In>
[[gnu::noinline]] const unsigned char *csvfield(In &in, const unsigned char *p, char *buf,
                                                const byteclasses &c, int &len, int &flags) {
  const unsigned char *q = p + 1;
  uint64_t total = 0; // the decoded field's bytes, kept or not
  int kept = 0;
  bool quoted = false;
  auto put = [&](const unsigned char *from, size_t n) {
    size_t room = static_cast<size_t>(FIELDMAX + 1 - kept);
    size_t k = n < room ? n : room;
    for (size_t x = 0; x < k; x++)
      quoted |= from[x] == '"';
    memcpy(buf + kept, from, k);
    kept += static_cast<int>(k);
    total += n;
  };
  auto putbyte = [&](unsigned char b) { put(&b, 1); };
  // The next byte, reading on where the buffer ends; false at the end of
  // input.
  bool eof = false;
  // Once the input has ended, at no longer holds the buffer q is in.
  auto more = [&]() {
    if (eof)
      return false;
    if (q < in.at.end)
      return true;
    if (!in.refill()) {
      eof = true;
      return false;
    }
    q = in.at.pos;
    return true;
  };
  // Inside the quotes.
  bool inside = true;
  while (inside && more()) {
    const unsigned char *from = q, *end = in.at.end;
    while (q < end && *q != '"' && *q != '\r' && *q != '\n')
      q++;
    put(from, static_cast<size_t>(q - from));
    if (q == end)
      continue;
    unsigned char b = *q++;
    if (b == '"') {
      if (more() && *q == '"') {
        putbyte('"');
        q++;
      } else {
        inside = false;
      }
    } else {
      // A line end inside the field, CR LF as one.
      if (b == '\r' && more() && *q == '\n')
        q++;
      putbyte(' ');
    }
  }
  // After the closing quote, up to the next delimiter or line end: a CR
  // of a CR LF belongs to no field, a lone CR is a byte of the field.
  const uint8_t d1 = c.d1, d2 = c.d2;
  while (!inside && more()) {
    const unsigned char *from = q, *end = in.at.end;
    while (q < end && *q != d1 && *q != d2 && *q != '\n' && *q != '\r')
      q++;
    put(from, static_cast<size_t>(q - from));
    if (q == end)
      continue;
    if (*q != '\r' || d1 == '\r' || d2 == '\r')
      break; // a delimiter or a newline: the next token
    if (q + 1 < end) {
      if (q[1] == '\n')
        break; // the CR of a CR LF: the reader's walk passes it by
      putbyte(*q++);
      continue;
    }
    // A CR at the buffer's end: what follows it decides.
    q++;
    if (more() && *q == '\n')
      break;
    putbyte('\r');
  }
  flags = 0;
  len = kept;
  if (total > FIELDMAX) {
    len = cututf8(reinterpret_cast<unsigned char *>(buf), FIELDMAX);
    flags |= FIELD_CUT;
  }
  if (quoted && memchr(buf, '"', static_cast<size_t>(len)))
    flags |= FIELD_QUOTE;
  buf[len] = '\0';
  return eof ? in.at.pos : q;
}

// What a field that went on past a stride is, once its end is known:
// what its text says beside it (a cut, a quote in a label, a CR LF),
// under -c the CR of a CR LF dropped (then none, when that was all of
// it), and under -N the number rule looked at again over the whole text.
// Rare, so out of the walk's way, and given all it needs as arguments:
// the walk's state it could reach would live in memory for every field.
struct fieldverdict {
  int label, len, frac, flags;
  bool none;
};
fieldverdict carriedfield(const byteclasses &c, int label, const char *text, int len,
                          uint64_t whole, bool quoted, bool atnl);

// Whether a line of the stride ends in CR LF: where a field's text ends in
// a CR, as the walk that looks at the text is to say. Bit 0 has no byte
// before it in the stride; a field that ends there began before it, and
// was carried.
[[gnu::always_inline]] inline bool crlfin(const stridebits &s, const unsigned char *base) {
  for (uint64_t m = s.nlnul & ~uint64_t{1}; m; m &= m - 1) {
    unsigned k = lowest(m);
    if (base[k - 1] == '\r' && base[k] == '\n')
      return true;
  }
  return false;
}

// Where a stride holds a double quote that is neither a quoted field's
// opening quote nor its closing one: a label that holds a quote, which
// the walk must tell the conversion of. Opening quotes are those at a
// token's start; each one's closing byte is the first that ends a quoted
// field after it, found by a carry as the number walk finds a field's end.
// A quote that closes one field and stands where a token could start (a
// blank before it, inside the quotes) is taken for both; which it is
// depends on the quotes before it, so such a stride is said to hold a
// stray quote, and the walk looks at every label's text.
[[gnu::always_inline]] inline uint64_t strayquotes(const stridebits &s, unsigned from) {
  uint64_t open = s.quote & ((s.end << 1) | (uint64_t{1} << from));
  uint64_t close = (~s.qend + (open << 1)) & s.qend;
  uint64_t mine = s.rawquote & ~below(from);
  return open & close ? mine : mine & ~open & ~close;
}
