// The token reader: one pass over the input's bytes in strides of 63 bytes
// that finds every field, delimiter run and line end and hands each to
// its caller's actions as it finds it. No include guard: compiled once
// per set of instructions, after scan/vec.h in the same namespace (see
// scan/isa.h); what the copies share is in scan/reader.h.
//
// A stride (64 bytes loaded, the last a stop past it, so that every mask
// that ends things has a bit to find) is turned into a bit per byte for
// each class a token needs, and the walk from one token to the next is a
// few bit operations on those. A stride begins where the last one
// stopped. A short token that goes on past it begins the next one, to be
// looked at again there; a long one carries its state into the next one
// (struct carry). Past the end of what the input buffer holds a token
// carries on in the next bufferful the same way, its bytes so far kept
// aside.
//
// The actions are the caller's (a template, so the calls are inlined):
//   bool onfield(int label, const char *text, int len, int frac, int flags)
//   bool ondelim()
//   bool oneol()
// each returning false to stop the reader after that token; the next
// call goes on from there. Between calls the reader keeps nothing but the
// input's position: a token that crosses a stride or a buffer is carried
// in locals and always finished within one call. For a field, label is 1
// for a label and 0 for a number, text holds len bytes (at most FIELDMAX,
// with 16 readable from it), frac counts the bytes after its first point
// (which only a number's fraction digits are made of) and flags says
// what the conversion has to say of it (FIELD_CUT ...).

// The delimiters as repeated bytes, made once per call of the reader.
struct delims {
  vec::rep d1, d2;
  explicit delims(const byteclasses &c) : d1(c.d1), d2(c.d2) {}
};

// The bits of v, the 64 bytes at a stride's start, where the stride or
// the input's bytes end lim bytes in (lim < 64): there every field, quoted
// field and run stops, so nothing past it is taken for input. First those
// that end things, then those of the number walk.
[[gnu::always_inline]] inline void tokenends(stridebits &s, vec::bytes64 v, unsigned lim,
                                             const byteclasses &c, const delims &d) {
  vec::hits64 nl = eq(v, '\n');
  uint64_t end = vec::mask(nl | eq(v, d.d1) | eq(v, d.d2)), nlnul = vec::mask(nl | eq(v, '\0'));
  uint64_t quote = vec::mask(eq(v, '"'));
  uint64_t past = ~uint64_t{0} << lim;
  s.crlf = s.cr = 0;
  if (c.csv) {
    // A CR right before a newline ends the field it follows; that the
    // newline is there is known only within the input's bytes.
    s.cr = vec::mask(eq(v, '\r'));
    s.crlf = s.cr & vec::mask(nl) >> 1 & below(lim - (lim > 0));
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
// The classes of the number walk: digits, points, signs, exponent
// letters, and the bytes it accepts (digits, points, and unless -P signs
// and exponent letters).
[[gnu::always_inline]] inline void numberbits(stridebits &s, vec::bytes64 v,
                                              const byteclasses &c) {
  s.dig = vec::mask(inrange(v, '0', '9'));
  s.pt = vec::mask(eq(v, '.'));
  s.sgn = vec::mask(eq(v, '+') | eq(v, '-'));
  s.ex = vec::mask(eq(v | vec::rep(0x20), 'e'));
  s.ok = s.dig | s.pt | ((s.sgn | s.ex) & c.signok);
  s.first = (s.dig | s.pt | s.sgn) & c.firstok;
}
[[gnu::always_inline]] inline stridebits stride(const unsigned char *p, unsigned lim,
                                                const byteclasses &c, const delims &d) {
  vec::bytes64 v = vec::load64(p);
  stridebits s;
  tokenends(s, v, lim, c, d);
  numberbits(s, v, c);
  return s;
}

// The bytes of the 64 at p that end an unquoted field (a delimiter or a
// newline), or with QUOTED those that end a quoted field.
template <bool QUOTED>
[[gnu::always_inline]] inline vec::hits64 fieldendbytes(const unsigned char *p, const delims &d) {
  vec::bytes64 v = vec::load64(p);
  vec::hits64 nl = eq(v, '\n');
  return QUOTED ? nl | eq(v, '"') | eq(v, '\0') : nl | eq(v, d.d1) | eq(v, d.d2);
}
// The first byte from p on that ends such a field, or end when the buffer
// holds none: for a long field, whose end is all that is still wanted of
// it, 64 bytes a step, asking only whether there is one, which on some
// machines is much cheaper than where. Out of line, as it is rare.
template <bool QUOTED>
[[gnu::noinline]] inline const unsigned char *scanfieldend(const unsigned char *p,
                                                           const unsigned char *end,
                                                           const byteclasses &c) {
  const delims d(c);
  while (end - p >= 64 && !vec::any(fieldendbytes<QUOTED>(p, d)))
    p += 64;
  size_t left = static_cast<size_t>(end - p);
  uint64_t m = vec::mask(fieldendbytes<QUOTED>(p, d));
  if (left < 64)
    m |= ~uint64_t{0} << left;
  return p + __builtin_ctzll(m);
}
[[gnu::always_inline]] inline const unsigned char *
findfieldend(const unsigned char *p, const unsigned char *end, bool quoted, const byteclasses &c) {
  return quoted ? scanfieldend<true>(p, end, c) : scanfieldend<false>(p, end, c);
}

// What a token that goes on past a stride carries into the next one (or
// the next bufferful): what kind of token it is, where its text starts in
// the buffer, its bytes so far (all of them) and those of them kept in
// buf (from earlier buffers); for a field, the number walk's state and
// where its first point is.
struct carry {
  enum kind { NONE, FIELD, QUOTE, RUN };
  kind mode = NONE;
  const unsigned char *tok = nullptr;
  uint64_t flen = 0, point = NOPOINT;
  int kept = 0;
  bool ok = false, pend = false;
};

// A stride as the walk goes through it: where it begins, how many of its
// bytes are input (lim < 64), its bits, the number walk over the fields
// that begin in it, and the walk's place in it.
struct strideat {
  const unsigned char *base;
  unsigned lim, i;
  stridebits s;
  bool nums;    // whether s has the number walk's bits
  numcarry w;   // the number walk from i on
  uint64_t num; // at the end of each field from i on that is a number
};

// What a step of the reader comes to: the next stride begins at p (where
// the last stopped), the stride's walk goes on from i, an action said
// stop (in.at.pos is where the reader goes on), or a field was read past
// the stride (p is where it ended).
enum { NEXTSTRIDE, WALK, STOP, JUMP };

// A token with fewer bytes than this in a stride that does not finish it
// begins the next stride, its bytes looked at again, rather than carrying
// its state: most such tokens end in the next stride, and a stride costs
// less than the carry and its branch on the token's kind.
constexpr unsigned SHORT = 16;

// The text of the carried field that ends at upto: where it lies, or in
// buf when earlier buffers held some of it.
[[gnu::always_inline]] inline const char *carriedtext(carry &k, char *buf,
                                                      const unsigned char *upto) {
  if (k.kept) {
    k.kept = keepfield(buf, k.kept, k.tok, upto);
    buf[k.kept] = '\0';
    return buf;
  }
  return reinterpret_cast<const char *>(k.tok);
}

// The carried field, of n bytes at t, handed over. Mostly a long label
// with nothing to say of it; else what its text says is looked at out of
// line.
template <class Act>
[[gnu::always_inline]] inline bool oncarried(Act &act, const byteclasses &c, const carry &k,
                                             int label, const char *t, int n, bool atnl) {
  if (!c.csv && !c.wellformed && k.flen <= FIELDMAX && !(atnl && n > 0 && t[n - 1] == '\r') &&
      (!label || !memchr(t, '"', static_cast<size_t>(n))))
    return act.onfield(label, t, n, label ? 0 : fracat(k.point, n), 0);
  fieldverdict v = carriedfield(c, label, t, n, k.flen, k.mode == carry::QUOTE, atnl);
  return v.none || act.onfield(v.label, t, v.len, v.frac, v.flags);
}

// A field that may be a number still goes on through the stride: the
// walk goes on through the bytes kept and passes through the rest.
// Returns where it ends in the stride, or lim when it goes on.
[[gnu::always_inline]] inline unsigned carryfield(carry &k, const stridebits &s, unsigned lim) {
  unsigned j = lowest(s.end);
  unsigned upto = j < lim ? j : lim;
  uint64_t room = FIELDMAX - k.flen;
  unsigned keepto = room < upto ? static_cast<unsigned>(room) : upto;
  uint64_t keepbits = below(keepto);
  numcarry w = numwalk(s, keepbits, bitsfrom(keepto, upto), k.ok, k.pend);
  k.ok = w.okat(upto);
  k.pend = w.pendat(upto);
  k.point = firstpoint(s, keepbits, k.flen, k.point);
  k.flen += upto;
  return upto;
}

// The token carried in from the last stride (or buffer) ends in this one
// or goes on again; at the end of input (more is false) it ends where it
// got to. Returns NEXTSTRIDE, STOP, or WALK when the stride's bits are
// made and its walk goes on at st.i.
template <class In, class Act>
[[gnu::always_inline]] inline int endcarried(In &in, char *buf, const byteclasses &c,
                                             const delims &d, Act &act, carry &k, bool more,
                                             strideat &st, const unsigned char *&p) {
  const unsigned char *end = in.at.end, *at;
  bool go;
  auto onfield = [&](int label, const unsigned char *upto) __attribute__((always_inline)) {
    bool atnl = upto < end && *upto == '\n';
    return oncarried(act, c, k, label, carriedtext(k, buf, upto), keptlen(k.flen), atnl);
  };
  bool made = false;
  if (!more) {
    at = p;
    go = k.mode == carry::RUN ? act.ondelim()
                              : onfield(k.mode == carry::QUOTE || !k.ok || k.pend, at);
  } else if (k.mode == carry::QUOTE || (k.mode == carry::FIELD && (!k.ok || k.flen >= FIELDMAX))) {
    // A field known for a label, or past the bytes kept, or a quoted one:
    // all that is still wanted of it is where it ends.
    at = findfieldend(p, end, k.mode == carry::QUOTE, c);
    k.flen += static_cast<uint64_t>(at - p);
    if (at == end) {
      p = end;
      return NEXTSTRIDE;
    }
    go = onfield(k.mode == carry::QUOTE || !k.ok || k.pend, at);
    if (k.mode == carry::QUOTE)
      at += *at == '"'; // the closing quote is consumed
  } else {
    st.s = stride(st.base, st.lim, c, d);
    made = true;
    if (k.mode == carry::RUN) {
      unsigned j = lowest(~st.s.run);
      if (j >= st.lim) {
        p = st.base + st.lim;
        return NEXTSTRIDE;
      }
      go = act.ondelim();
      at = st.base + j;
    } else {
      unsigned j = carryfield(k, st.s, st.lim);
      if (j >= st.lim) {
        p = st.base + st.lim;
        return NEXTSTRIDE;
      }
      // Under -c a CR of a CR LF ends the field; the walk passes it by.
      at = st.base + j;
      go = onfield(!k.ok || k.pend, at);
    }
  }
  k = carry();
  p = at;
  if (!go) {
    in.at.pos = p;
    return STOP;
  }
  // What follows begins a stride of its own, unless this one's bits are
  // made already.
  if (!made)
    return NEXTSTRIDE;
  st.i = static_cast<unsigned>(at - st.base);
  return WALK;
}

// The bits of a stride that no carried token began in. The number walk's
// bits are wanted where a field ends in it; in one where a long field
// only begins they are made when that field begins.
[[gnu::always_inline]] inline void classify(strideat &st, const byteclasses &c,
                                            const delims &d) {
  vec::bytes64 v = vec::load64(st.base);
  tokenends(st.s, v, st.lim, c, d);
  // Bit 0 ends no field of this stride: the one before it was finished
  // where it began.
  st.nums = (st.s.end & ~st.s.end << 1 & below(st.lim) & ~uint64_t{1}) != 0;
  if (st.nums) [[likely]] {
    numberbits(st.s, v, c);
  } else {
    stridebits &s = st.s;
    s.first = s.ok = s.dig = s.sgn = s.pt = s.ex = 0;
  }
}

// The steps of the walk through a stride, each from the token at st.i:
// WALK when the walk goes on at st.i; NEXTSTRIDE when the stride ends
// (p is where the next begins: at the token at st.i, or after a carried
// one); STOP when an action said stop (in.at.pos is where the reader goes
// on); JUMP when a CSV quoted field was read past the stride (p is where
// it ended). With CHECK a step also looks at what a field's text says
// (-c, -N, a quote in a label); the plain walk pays nothing for that.
[[gnu::always_inline]] inline int nextstride(const strideat &st, const unsigned char *&p) {
  p = st.base + st.i;
  return NEXTSTRIDE;
}
template <class In> [[gnu::always_inline]] inline int stopat(In &in, const unsigned char *pos) {
  in.at.pos = pos;
  return STOP;
}
// Whether the token at st.i, which goes on past the stride, is left to
// begin the next one rather than carried into it.
[[gnu::always_inline]] inline bool leftshort(const strideat &st) {
  return st.i > 0 && st.lim - st.i < SHORT;
}

// A quoted field.
template <bool CHECK, class In, class Act>
[[gnu::always_inline]] inline int quotedstep(In &in, char *buf, const byteclasses &c, Act &act,
                                             carry &k, strideat &st, const unsigned char *&p) {
  const unsigned char *base = st.base;
  const unsigned i = st.i;
  unsigned j = lowest(st.s.qend & ~uint64_t{1} << i);
  if (CHECK && c.csv) {
    // Most quoted fields of an export close within the stride, right
    // before a delimiter or a line end, with no doubled quote, line break
    // or NUL inside: their text is the bytes between the quotes. The
    // others are decoded byte by byte.
    if (j + 1 < st.lim && base[j] == '"' && (st.s.end >> (j + 1) & 1) &&
        !(st.s.cr & bitsfrom(i + 1, j))) [[likely]] {
      bool go = act.onfield(1, reinterpret_cast<const char *>(base + i + 1),
                            static_cast<int>(j - i - 1), 0, 0);
      st.i = j + 1;
      return go ? WALK : stopat(in, base + st.i);
    }
    int len, flags;
    p = csvfield(in, base + i, buf, c, len, flags);
    return act.onfield(1, buf, len, 0, flags) ? JUMP : stopat(in, p);
  }
  // Not under -c from here on: a stride with a quote is always checked
  // there, so its quoted fields never reach this step's plain half or
  // the carry of a quoted field.
  if (j >= st.lim) [[unlikely]] {
    if (!leftshort(st)) {
      k.mode = carry::QUOTE;
      k.tok = base + i + 1;
      k.flen = st.lim - i - 1;
      st.i = st.lim;
    }
    return nextstride(st, p);
  }
  int flags = CHECK && base[j] == '\n' && j > i + 1 && base[j - 1] == '\r' ? FIELD_CRLF : 0;
  bool go = act.onfield(1, reinterpret_cast<const char *>(base + i + 1),
                        static_cast<int>(j - i - 1), 0, flags);
  st.i = j + (base[j] == '"'); // the closing quote is consumed
  if (!go)
    return stopat(in, base + st.i);
  // A field right after the closing quote begins after no byte that ends
  // one: a stride begins there, its walk with it.
  if (st.i < st.lim && !((st.s.end | st.s.quote) >> st.i & 1)) [[unlikely]]
    return nextstride(st, p);
  return WALK;
}

// An unquoted field long enough to be carried begins at st.i: the number
// walk's bits, if the stride has none yet, say whether it may be a number.
[[gnu::always_inline]] inline void carrylong(carry &k, strideat &st, const byteclasses &c) {
  const unsigned i = st.i, lim = st.lim;
  k.mode = carry::FIELD;
  k.tok = st.base + i;
  k.flen = lim - i;
  if (!st.nums) {
    // A field whose first byte cannot begin a number is a label, whatever
    // follows: as a long one mostly is, and the bits would be for it alone.
    if (!maybegins(st.base[i], c)) {
      k.ok = false;
      k.pend = true;
      k.point = NOPOINT;
      st.i = lim;
      return;
    }
    numberbits(st.s, vec::load64(st.base), c);
    st.w = numfields(st.s, i);
  }
  k.ok = st.w.okat(lim);
  k.pend = st.w.pendat(lim);
  k.point = firstpoint(st.s, bitsfrom(i, lim), -uint64_t{i}, NOPOINT);
  st.i = lim;
}

// An unquoted field, and the delimiter run after it when it ends in the
// stride, as it mostly does.
template <bool CHECK, class In, class Act>
[[gnu::always_inline]] inline int fieldstep(In &in, const byteclasses &c, Act &act, carry &k,
                                            strideat &st, const unsigned char *&p) {
  const unsigned char *base = st.base;
  const stridebits &s = st.s;
  const unsigned i = st.i;
  unsigned j = lowest(s.end & ~uint64_t{0} << i);
  if (j >= st.lim) [[unlikely]] {
    if (!leftshort(st))
      carrylong(k, st, c);
    return nextstride(st, p);
  }
  int label = !(st.num >> j & 1);
  int flags = 0;
  if (CHECK) {
    if (label && (s.rawquote & bitsfrom(i, j)))
      flags |= FIELD_QUOTE;
    if (!c.csv && base[j] == '\n' && base[j - 1] == '\r')
      flags |= FIELD_CRLF;
  }
  // Hide where the kind comes from, or the compiler makes a copy of the
  // action for each kind.
  __asm__("" : "+r"(label));
  bool go = act.onfield(label, reinterpret_cast<const char *>(base + i), static_cast<int>(j - i),
                        fracof(s, i, j), flags);
  st.i = j;
  if (go && base[j] != '\n') {
    if (CHECK && (s.crlf >> j & 1)) {
      st.i = j + 1; // the CR of a CR LF: the newline follows
    } else {
      unsigned r = lowest(~s.run & ~uint64_t{1} << j);
      if (r < st.lim) {
        go = act.ondelim();
        st.i = r;
      }
    }
  }
  return go ? WALK : stopat(in, base + st.i);
}

// A delimiter, or a run of them.
template <class In, class Act>
[[gnu::always_inline]] inline int runstep(In &in, Act &act, carry &k, strideat &st,
                                          const unsigned char *&p) {
  unsigned j = lowest(~st.s.run & ~uint64_t{1} << st.i);
  if (j >= st.lim) [[unlikely]] {
    if (!leftshort(st)) {
      k.mode = carry::RUN;
      st.i = st.lim;
    }
    return nextstride(st, p);
  }
  bool go = act.ondelim();
  st.i = j;
  return go ? WALK : stopat(in, st.base + j);
}

// The walk through a stride's tokens from st.i on, a step a token.
template <bool CHECK, class In, class Act>
[[gnu::always_inline]] inline int walkstride(In &in, char *buf, const byteclasses &c, Act &act,
                                             carry &k, strideat &st, const unsigned char *&p) {
  while (st.i < st.lim) {
    uint64_t b = uint64_t{1} << st.i;
    int how;
    if (!(st.s.end & b)) {
      how = st.s.quote & b ? quotedstep<CHECK>(in, buf, c, act, k, st, p)
                           : fieldstep<CHECK>(in, c, act, k, st, p);
    } else if (st.base[st.i] == '\n') {
      st.i++;
      how = act.oneol() ? WALK : stopat(in, st.base + st.i);
    } else if (CHECK && (st.s.crlf & b)) {
      st.i++; // the CR of a CR LF, which belongs to no token
      how = WALK;
    } else {
      how = runstep(in, act, k, st, p);
    }
    if (how != WALK)
      return how;
  }
  return nextstride(st, p);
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
  const delims d(c);
  const unsigned char *p = in.at.pos;
  carry k;
  for (;;) {
    bool more = true;
    if (p >= in.at.end) [[unlikely]] {
      // A token's bytes in this buffer go to buf before the buffer is
      // read over.
      if (k.mode == carry::FIELD || k.mode == carry::QUOTE)
        k.kept = keepfield(buf, k.kept, k.tok, in.at.end);
      more = in.refill();
      p = k.tok = in.at.pos;
      if (!more && k.mode == carry::NONE)
        return true;
    }
    // A stride begins where the last one stopped: at the token it did not
    // finish, or within a long token.
    strideat st;
    st.base = p;
    size_t left = static_cast<size_t>(in.at.end - p);
    st.lim = left < 63 ? static_cast<unsigned>(left) : 63;
    st.i = 0;
    st.nums = true;
    if (k.mode != carry::NONE) [[unlikely]] {
      int how = endcarried(in, buf, c, d, act, k, more, st, p);
      if (how == STOP)
        return false;
      if (how == NEXTSTRIDE)
        continue;
    } else {
      classify(st, c, d);
    }

    st.w = numfields(st.s, st.i);
    st.num = st.w.ok & ~st.w.pend & st.s.end;
    if (c.wellformed && st.num)
      st.num &= ~malformed(st.s, st.i, c);
    const stridebits &s = st.s;
    bool check = c.csv ? (s.rawquote | s.crlf) != 0
                       : (s.rawquote && strayquotes(s, st.i)) || (s.nlnul && crlfin(s, st.base));
    int how = check ? walkstride<true>(in, buf, c, act, k, st, p)
                    : walkstride<false>(in, buf, c, act, k, st, p);
    if (how == STOP)
      return false;
  }
}
