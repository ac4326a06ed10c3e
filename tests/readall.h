// readall() for tests/reader_test.cc, in each copy of the reader
// (tests/copies.h): all of raw read by this copy, in blocks of chunk
// bytes, and with `one` a token a call.
inline std::string readall(const opts &o, const std::string &raw, size_t chunk, bool one) {
  byteclasses c = makeclasses(o.delim1, o.delim2, o.strip, o.allstrings, o.plainnums, false, false);
  memin src(o, raw, chunk);
  char buf[FIELDMAX + 2];
  collect k{{}, one};
  size_t calls = 0;
  while (!readtokens(src, buf, c, k))
    if (++calls > raw.size() + 1)
      return k.out + "<no end>";
  // The end of input stays the end.
  if (!readtokens(src, buf, c, k))
    k.out += "<read past the end>";
  return k.out;
}

const readcopy thiscopy = {vec::name, readall};
