// The field scanner: turns the input into tokens for the conversion loop.
// Input is read in large buffers; "pushing back" a byte is leaving it in
// the buffer for the next call. A field's text is left in fieldbuf
// (NUL-terminated, at most FIELDMAX bytes).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bufferstore.h"
#include "base/io.h"
#include "base/settings.h"
#include "scan/reader.h"

enum {
  TOK_EOF = 0,    // end of input (sticky: every later call says so again)
  TOK_NUMBER = 1, // an unquoted field that reads as a number
  TOK_LABEL = 2,  // any other field
  TOK_DELIM = 3,  // a delimiter, or a run of them when stripdelims is set
  TOK_EOL = 4,    // a newline
};

// The byte classes of the settings: made once per conversion, only read
// after.
inline byteclasses classesof(const settings &set) {
  return makeclasses(set.delim1, set.delim2, set.stripdelims, set.allstrings, set.plainnums,
                     set.csv, set.wellformed);
}

// The input buffer's size unless a caller asks for another: large enough
// that reading costs little per byte, small enough to stay in the cache.
constexpr size_t INBUFBYTES = 1 << 17;
// Readable bytes past the end of what the reader is given, for the last
// stride's look, which loads 64 bytes wherever the input's bytes end.
constexpr size_t INROOM = 64;

// The input as the reader sees it: the bytes of a feed read a buffer at a
// time, or bytes that lie in memory already, and then maybe a feed.
class input {
public:
  // The buffer comes from store (null: the allocator) at the first read.
  explicit input(size_t bufbytes = INBUFBYTES, bufferstore *store = nullptr);
  ~input();
  input(const input &) = delete;
  input &operator=(const input &) = delete;

  // Reads from f, which must outlive the reading and drop what is no
  // input (NUL bytes, while they are none).
  void from(feed &f);
  // The input is p[0..n), read where it lies, without a copy, and then
  // what rest gives, if anything: p is on a 64-byte boundary as the
  // input's own buffer is, the INROOM bytes after p[n - 1] are readable,
  // and a NUL that is no input must already be gone.
  void frombytes(unsigned char *p, size_t n, feed *rest = nullptr);

  // Makes the buffer now rather than at the first read; false where
  // memory is short.
  bool prepare();
  // Reads the next bufferful into at. Returns false at the end of input,
  // which a read error also is (error() then says which), leaving an
  // empty buffer there; the end is final.
  bool refill();

  bufpos at;

private:
  void empty();
  unsigned char *buf = nullptr;
  size_t cap;
  bufferstore *store;
  alignas(64) static constexpr unsigned char noroom[INROOM] = {};
  feed *src = nullptr;
};

class scanner {
public:
  explicit scanner(const settings &set, size_t inbufbytes = INBUFBYTES,
                   bufferstore *store = nullptr);

  // One token, its field's text left in fieldbuf (for the tests and
  // whoever wants tokens one at a time; the conversion loop gives the
  // reader its own actions).
  int nexttoken();

  // Reads tokens into the actions (see readtokens): false when one of
  // them said stop, true at the end of input.
  template <class Act> [[gnu::always_inline]] bool read(Act &act) {
    return readtokens(in, fieldbuf, cls, act);
  }

  byteclasses cls;
  input in;
  // The field and the byte after a cut, and room for a look of 64 bytes
  // at any of them.
  char fieldbuf[FIELDMAX + 2 + INROOM];
  int fieldcut = 0; // 1 when the last field was longer than FIELDMAX
};
