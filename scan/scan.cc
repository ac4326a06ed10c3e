// The field scanner: the input read a buffer at a time, and nexttoken()
// over the token reader (scan/reader.h).
#include <cstring>

#include "base/qelmalloc.h"
#include "scan/scan.h"

input::input(size_t bufbytes, bufferstore *from)
    : cap(bufbytes ? bufbytes : INBUFBYTES), store(from) {
  empty();
}

input::~input() { givebuffer(store, buf, cap + INROOM); }

// Before the first read, at holds no bytes and a stride's look at them is
// a look at the room.
void input::empty() {
  const unsigned char *p = buf ? buf : noroom;
  at = {p, p, p};
}

void input::from(feed &f) {
  src = &f;
  empty();
}

void input::frombytes(unsigned char *p, size_t n, feed *rest) {
  src = rest;
  at = {p, p, p + n};
}

// The buffer lies at the start of its storage and its room at the end,
// so that a look past the room is an overflow the address sanitizer sees,
// whatever the buffer's size.
bool input::prepare() {
  if (!buf)
    buf = static_cast<unsigned char *>(takebuffer(store, cap + INROOM));
  return buf != nullptr;
}

bool input::refill() {
  if (!src) {
    empty();
    return false;
  }
  // Made at the first read, so that an input only ever given bytes in
  // memory (a worker's) has none.
  if (!prepare())
    qelnomemory();
  size_t got = src->read(buf, cap);
  if (got == 0) {
    empty();
    return false;
  }
  at = {buf, buf, buf + got};
  return true;
}

scanner::scanner(const settings &set, size_t inbufbytes, bufferstore *store)
    : cls(classesof(set)), in(inbufbytes, store) {
  fieldbuf[0] = '\0';
}

int scanner::nexttoken() {
  // Stops the reader after one token and keeps what it was.
  struct one {
    scanner &sc;
    int tok;
    bool onfield(int label, const char *text, int len, int, int cut) {
      tok = TOK_NUMBER + label;
      if (text != sc.fieldbuf)
        memcpy(sc.fieldbuf, text, static_cast<size_t>(len));
      sc.fieldbuf[len] = '\0';
      sc.fieldcut = cut & FIELD_CUT;
      return false;
    }
    bool ondelim() {
      tok = TOK_DELIM;
      return false;
    }
    bool oneol() {
      tok = TOK_EOL;
      return false;
    }
  } act{*this, TOK_EOF};
  read(act);
  return act.tok;
}
