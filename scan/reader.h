// The token reader: one pass over the input's bytes in strides of 63 bytes
// that finds every field, delimiter run and line end and hands each to
// its caller's actions as it finds it.
//
// A stride (64 bytes loaded, the last a stop past it, so that every mask
// that ends things has a bit to find) is turned into a bit per byte for
// each class a token needs (scan/vec.h does that on every machine), and
// the walk from one token to the next is a few bit operations on those.
// A stride begins where the last one stopped. A short token that goes on
// past it begins the next one, to be looked at again there; a long one
// carries its state into the next one: what kind of token it is, where
// its text starts, how far the number walk has got and how long the field
// is so far. Past the end of what the input buffer holds a token carries
// on in the next bufferful the same way, its bytes so far kept aside.
//
// The actions are the caller's (a template, so the calls are inlined):
//   bool onfield(int label, const char *text, int len, int frac, int cut)
//   bool ondelim()
//   bool oneol()
// each returning false to stop the reader after that token; the next
// call goes on from there. Between calls the reader keeps nothing but the
// input's position: a token that crosses a stride or a buffer is carried
// in locals and always finished within one call. For a field, label is 1
// for a label and 0 for a number, text holds len bytes (at most FIELDMAX,
// with 16 readable from it), frac counts the bytes after its first point
// (which only a number's fraction digits are made of) and cut is 1 when
// bytes past FIELDMAX were dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scan/vec.h"

constexpr int FIELDMAX = 999;

// What each byte means, made once from the settings.
struct byteclasses {
  vec::rep delim1, delim2; // the delimiter bytes
  uint8_t d1, d2;           // the same, one byte each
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

// The classes of the number walk, bit i for byte i of v: digits, points,
// signs, and the bytes it accepts (digits, points, and unless -P signs and
// exponent letters).
template <unsigned N> struct numclass {
  vec::maskof<N> dig, pt, sgn, ex, ok;
};
template <unsigned N>
[[gnu::always_inline]] inline numclass<N> numclassof(vec::bytes<N> v, const byteclasses &c) {
  using m = vec::maskof<N>;
  numclass<N> k;
  k.dig = vec::mask(inrange(v, '0', '9'));
  k.pt = vec::mask(eq(v, '.'));
  k.sgn = vec::mask(eq(v, '+') | eq(v, '-'));
  k.ex = vec::mask(eq(v | vec::rep(0x20), 'e'));
  k.ok = k.dig | k.pt | ((k.sgn | k.ex) & static_cast<m>(c.signok));
  return k;
}

// The bits of v, the 64 bytes at a stride's start, where the stride or
// the input's bytes end lim bytes in (lim < 64): there every field, quoted field
// and run stops, so nothing past it is taken for input. First those that
// end things, then those of the number walk.
[[gnu::always_inline]] inline void tokenends(stridebits &s, vec::b64 v, unsigned lim,
                                          const byteclasses &c) {
  vec::b64 nl = eq(v, '\n'), d = eq(v, c.delim1) | eq(v, c.delim2), q = eq(v, '"');
  uint64_t end = vec::mask(nl | d), nlnul = vec::mask(nl | eq(v, '\0'));
  uint64_t quote = vec::mask(q);
  uint64_t past = ~uint64_t{0} << lim;
  s.crlf = 0;
  if (c.csv) {
    // A CR right before a newline ends the field it follows; that the
    // newline is there is known only within the input's bytes.
    uint64_t cr = vec::mask(eq(v, '\r'));
    s.crlf = cr & vec::mask(nl) >> 1 & below(lim - (lim > 0));
    end |= s.crlf;
  }
  s.end = end | past;
  // A quote that is a delimiter opens nothing.
  s.rawquote = quote & ~past;
  s.quote = quote & ~end;
  s.qend = quote | nlnul | past;
  s.nlnul = nlnul & ~past;
  s.run = end & ~nlnul & ~past & c.runs;
}
[[gnu::always_inline]] inline void numberbits(stridebits &s, vec::b64 v, const byteclasses &c) {
  numclass<64> k = numclassof(v, c);
  s.first = (k.dig | k.pt | k.sgn) & c.firstok;
  s.ok = k.ok;
  s.dig = k.dig;
  s.sgn = k.sgn;
  s.pt = k.pt;
  s.ex = k.ex;
}
[[gnu::always_inline]] inline stridebits stride(const unsigned char *p, unsigned lim,
                                                const byteclasses &c) {
  vec::b64 v = vec::load64(p);
  stridebits s;
  tokenends(s, v, lim, c);
  numberbits(s, v, c);
  return s;
}

// Whether a field whose first n bytes (n >= 1) are those at p may be a
// number, as far as its first 16 bytes tell: when not, it is a label
// whatever follows them.
[[gnu::always_inline]] inline bool maybenumber(const unsigned char *p, unsigned n,
                                               const byteclasses &c) {
  numclass<16> k = numclassof(vec::load16(p), c);
  unsigned want = n < 16 ? (1u << n) - 1 : 0xffffu;
  return (k.ok & want) == want && ((k.dig | k.pt | k.sgn) & c.firstok & 1);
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


// The bytes of the 64 at p that end an unquoted field (a delimiter or a
// newline), or with `quoted` those that end a quoted field; and whether
// there is one, which on some machines is much cheaper to ask.
[[gnu::always_inline]] inline vec::b64 fieldendbytes(const unsigned char *p, bool quoted,
                                                const byteclasses &c) {
  vec::b64 v = vec::load64(p);
  vec::b64 nl = eq(v, '\n');
  return quoted ? nl | eq(v, '"') | eq(v, '\0') : nl | eq(v, c.delim1) | eq(v, c.delim2);
}
[[gnu::always_inline]] inline uint64_t fieldendmask(const unsigned char *p, bool quoted,
                                               const byteclasses &c) {
  return vec::mask(fieldendbytes(p, quoted, c));
}
[[gnu::always_inline]] inline bool anyfieldend(const unsigned char *p, bool quoted,
                                          const byteclasses &c) {
  return vec::any(fieldendbytes(p, quoted, c));
}

// The first byte from p on that ends such a field, or end when the buffer
// holds none: for a long field, whose end is all that is still wanted of
// it, 64 bytes a step. Out of line, as it is rare.
const unsigned char *findfieldend(const unsigned char *p, const unsigned char *end, bool quoted,
                             const byteclasses &c);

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
  auto more = [&]() {
    if (q < in.at.end)
      return true;
    if (eof || !in.refill()) {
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
    if (*q != '\r')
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
[[gnu::always_inline]] inline uint64_t strayquotes(const stridebits &s, unsigned from) {
  uint64_t open = s.quote & ((s.end << 1) | (uint64_t{1} << from));
  uint64_t close = (~s.qend + (open << 1)) & s.qend;
  return s.rawquote & ~open & ~close & ~below(from);
}

// Reads tokens from in into the actions until one of them says stop
// (returns false; the next call goes on after that token) or the input
// ends (returns true, and again at every later call). In has
//   bufpos at;   bool refill();
// where refill() reads the next bufferful into at and returns true, or
// returns false at the end of input (and at every later call), leaving
// an empty buffer in at. buf (FIELDMAX + 2 bytes) keeps the bytes of a
// field that crosses a buffer's edge, and a CSV quoted field's decoded
// text; such a field's text is handed over from there, NUL-terminated.
template <class In, class Act>
[[gnu::always_inline]] inline bool readtokens(In &in, char *buf, const byteclasses &c, Act &act) {
  enum { M_START, M_FIELD, M_QUOTE, M_RUN };
  // A token with fewer bytes than this in a stride that does not finish
  // it begins the next stride, its bytes looked at again, rather than
  // carrying its state: most such tokens end in the next stride, and a
  // stride costs less than the carry and its branch on the token's kind.
  constexpr unsigned SHORT = 16;
  const unsigned char *p = in.at.pos;
  // The token that goes on past a stride, while mode is not M_START:
  // where its text starts in the buffer, its bytes so far (all of them),
  // those of them kept in buf (from earlier buffers); for a field, the
  // number walk's state and where its first point is.
  int mode = M_START;
  const unsigned char *tok = nullptr;
  uint64_t flen = 0, point = NOPOINT;
  int kept = 0;
  bool ok = false, pend = false;
  const bool checkall = c.csv || c.wellformed; // a carried field's text is looked at
  for (;;) {
    bool more = true;
    if (p >= in.at.end) [[unlikely]] {
      // A token's bytes in this buffer go to buf before the buffer is
      // read over.
      if (mode == M_FIELD || mode == M_QUOTE)
        kept = keepfield(buf, kept, tok, in.at.end);
      more = in.refill();
      p = tok = in.at.pos;
      if (!more && mode == M_START)
        return true;
    }
    // A stride begins where the last one stopped: at the token it did not
    // finish, or within a long token.
    const unsigned char *end = in.at.end, *base = p;
    size_t left = static_cast<size_t>(end - base);
    unsigned lim = left < 63 ? static_cast<unsigned>(left) : 63;
    unsigned i = 0;
    stridebits s;
    bool nums = true; // whether s has the number walk's bits

    if (mode != M_START) [[unlikely]] {
      // The token that went on past the last stride (or buffer) ends here
      // or goes on again; at the end of input it ends where it got to.
      bool go, made = false;
      const unsigned char *at;
      auto text = [&](const unsigned char *upto) __attribute__((always_inline)) {
        if (kept) {
          kept = keepfield(buf, kept, tok, upto);
          buf[kept] = '\0';
          return static_cast<const char *>(buf);
        }
        return reinterpret_cast<const char *>(tok);
      };
      auto carried = [&](int label, const char *t, int n, bool quoted,
                         const unsigned char *upto) __attribute__((always_inline)) {
        bool atnl = upto < in.at.end && *upto == '\n';
        // Mostly a long label with nothing to say of it.
        if (!checkall && flen <= FIELDMAX && !(atnl && n > 0 && t[n - 1] == '\r') &&
            (!label || !memchr(t, '"', static_cast<size_t>(n))))
          return act.onfield(label, t, n, label ? 0 : fracat(point, n), 0);
        fieldverdict v = carriedfield(c, label, t, n, flen, quoted, atnl);
        return v.none || act.onfield(v.label, t, v.len, v.frac, v.flags);
      };
      int len;
      if (!more) {
        at = p;
        len = keptlen(flen);
        go = mode == M_RUN ? act.ondelim()
                           : carried(mode == M_QUOTE || !ok || pend, text(at), len,
                                     mode == M_QUOTE, at);
      } else if (mode == M_QUOTE || (mode == M_FIELD && (!ok || flen >= FIELDMAX))) {
        // A field known for a label, or past the bytes kept, or a quoted
        // one: all that is still wanted of it is where it ends.
        at = findfieldend(p, end, mode == M_QUOTE, c);
        flen += static_cast<uint64_t>(at - p);
        if (at == end) {
          p = end;
          continue;
        }
        len = keptlen(flen);
        go = carried(mode == M_QUOTE || !ok || pend, text(at), len, mode == M_QUOTE, at);
        if (mode == M_QUOTE)
          at += *at == '"'; // the closing quote is consumed
      } else {
        s = stride(base, lim, c);
        made = true;
        if (mode == M_RUN) {
          unsigned j = lowest(~s.run);
          if (j >= lim) {
            p = base + lim;
            continue;
          }
          go = act.ondelim();
          at = base + j;
        } else {
          // A field that may be a number still: the walk goes on through
          // the bytes kept, and passes through the rest.
          unsigned j = lowest(s.end);
          unsigned upto = j < lim ? j : lim;
          uint64_t room = FIELDMAX - flen;
          unsigned keepto = room < upto ? static_cast<unsigned>(room) : upto;
          uint64_t keepbits = below(keepto);
          numcarry w = numwalk(s, keepbits, bitsfrom(keepto, upto), ok, pend);
          ok = w.okat(upto);
          pend = w.pendat(upto);
          point = firstpoint(s, keepbits, flen, point);
          flen += upto;
          if (j >= lim) {
            p = base + lim;
            continue;
          }
          at = base + j;
          len = keptlen(flen);
          // Under -c a CR of a CR LF ends the field; it is passed by below.
          go = carried(!ok || pend, text(at), len, false, at);
        }
      }
      mode = M_START;
      kept = 0;
      p = at;
      if (!go) {
        in.at.pos = p;
        return false;
      }
      // What follows begins a stride of its own, unless this one's bits
      // are made already.
      if (!made)
        continue;
      i = static_cast<unsigned>(at - base);
    } else {
      vec::b64 v = vec::load64(base);
      tokenends(s, v, lim, c);
      // The number walk's bits are wanted where a field ends in the
      // stride; in one where a long field only begins they are made only
      // if its first bytes may begin a number.
      nums = (s.end & ~s.end << 1 & below(lim)) != 0;
      if (nums) [[likely]] {
        numberbits(s, v, c);
      } else {
        s.first = s.ok = s.dig = s.sgn = s.pt = s.ex = 0;
      }
    }

    // The tokens that start in this stride. The walk comes in two forms:
    // the plain one, and one that also looks at what a field's text says
    // (-c, -N, a quote in a label), taken where the stride or the
    // settings call for it, so that the plain walk pays nothing for it.
    numcarry w = numfields(s, i);
    uint64_t num = w.ok & ~w.pend & s.end; // at the end of each field that is a number
    if (c.wellformed && num)
      num &= ~malformed(s, i, c);
    enum { NEXTSTRIDE, STOP, JUMP };
    auto walk = [&]<bool CHECK>() __attribute__((always_inline)) {
      while (i < lim) {
        uint64_t b = uint64_t{1} << i;
        bool go;
        if (!(s.end & b)) {
          if (s.quote & b) {
            if (CHECK && c.csv) {
              int len, flags;
              p = csvfield(in, base + i, buf, c, len, flags);
              if (!act.onfield(1, buf, len, 0, flags)) {
                in.at.pos = p;
                return STOP;
              }
              return JUMP;
            }
            unsigned j = lowest(s.qend & ~uint64_t{1} << i);
            if (j >= lim) [[unlikely]] {
              if (i > 0 && lim - i < SHORT)
                return NEXTSTRIDE;
              mode = M_QUOTE;
              tok = base + i + 1;
              flen = lim - i - 1;
              i = lim;
              return NEXTSTRIDE;
            }
            int flags = 0;
            if (CHECK && base[j] == '\n' && j > i + 1 && base[j - 1] == '\r')
              flags = FIELD_CRLF;
            go = act.onfield(1, reinterpret_cast<const char *>(base + i + 1),
                             static_cast<int>(j - i - 1), 0, CHECK ? flags : 0);
            i = j + (base[j] == '"'); // the closing quote is consumed
            // A field right after the closing quote begins after no byte
            // that ends one: a stride begins there, its walk with it.
            if (go && i < lim && !((s.end | s.quote) >> i & 1)) [[unlikely]]
              return NEXTSTRIDE;
          } else {
            unsigned j = lowest(s.end & ~uint64_t{0} << i);
            if (j >= lim) [[unlikely]] {
              if (i > 0 && lim - i < SHORT)
                return NEXTSTRIDE;
              // Without the stride's number bits it is a label (ok is 0),
              // unless its first bytes may begin a number.
              if (!nums && maybenumber(base + i, lim - i, c)) {
                numberbits(s, vec::load64(base), c);
                w = numfields(s, i);
              }
              mode = M_FIELD;
              tok = base + i;
              flen = lim - i;
              ok = w.okat(lim);
              pend = w.pendat(lim);
              point = firstpoint(s, bitsfrom(i, lim), -uint64_t{i}, NOPOINT);
              i = lim;
              return NEXTSTRIDE;
            }
            int label = !(num >> j & 1);
            int flags = 0;
            if (CHECK) {
              if (label && (s.rawquote & bitsfrom(i, j)))
                flags |= FIELD_QUOTE;
              if (!c.csv && base[j] == '\n' && base[j - 1] == '\r')
                flags |= FIELD_CRLF;
            }
            // Hide where the kind comes from, or the compiler makes a copy
            // of the action for each kind.
            __asm__("" : "+r"(label));
            const char *text = reinterpret_cast<const char *>(base + i);
            int len = static_cast<int>(j - i);
            int frac = fracof(s, i, j);
            go = act.onfield(label, text, len, frac, CHECK ? flags : 0);
            i = j;
            // Mostly a delimiter follows, and its run ends in the stride.
            if (go && base[j] != '\n') {
              if (CHECK && (s.crlf >> j & 1)) {
                i = j + 1; // the CR of a CR LF: the newline follows
              } else {
                unsigned k = lowest(~s.run & ~uint64_t{1} << j);
                if (k < lim) {
                  go = act.ondelim();
                  i = k;
                }
              }
            }
          }
        } else if (base[i] == '\n') {
          go = act.oneol();
          i++;
        } else if (CHECK && (s.crlf & b)) {
          go = true;
          i++; // the CR of a CR LF, which belongs to no token
        } else {
          unsigned j = lowest(~s.run & ~uint64_t{1} << i);
          if (j >= lim) [[unlikely]] {
            if (i > 0 && lim - i < SHORT)
              return NEXTSTRIDE;
            mode = M_RUN;
            i = lim;
            return NEXTSTRIDE;
          }
          go = act.ondelim();
          i = j;
        }
        if (!go) {
          in.at.pos = base + i;
          return STOP;
        }
      }
      return NEXTSTRIDE;
    };
    bool check = c.csv ? (s.rawquote | s.crlf) != 0
                       : (s.rawquote && strayquotes(s, i)) || (s.nlnul && crlfin(s, base));
    int how = check ? walk.template operator()<true>() : walk.template operator()<false>();
    if (how == STOP)
      return false;
    if (how == NEXTSTRIDE)
      p = base + i;
  }
}
