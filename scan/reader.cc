// The reader's rare parts: its byte classes, made once per set of
// options, and the keeping of a field that crosses a buffer's edge.
#include "scan/reader.h"

#include <cstring>

#include "scan/basic.h"

byteclasses makeclasses(int delim1, int delim2, bool strip, bool allstrings, bool plainnums,
                        bool csv, bool wellformed) {
  byteclasses c;
  c.d1 = static_cast<uint8_t>(delim1);
  c.d2 = static_cast<uint8_t>(delim2);
  c.runs = strip ? ~uint64_t{0} : 0;
  c.signok = plainnums ? 0 : ~uint64_t{0};
  c.firstok = allstrings ? 0 : ~uint64_t{0};
  c.csv = csv;
  c.wellformed = wellformed;
  return c;
}

// The number rule's walk and the -N rule's, 63 bytes a look, carried
// from look to look as a long field's are.
bool textisnumber(const unsigned char *t, int len, const byteclasses &c) {
  if (len <= 0)
    return false;
  bool ok = false, pend = true;
  wellformedwalk well;
  for (int at = 0; at < len; at += 63) {
    unsigned n = len - at < 63 ? static_cast<unsigned>(len - at) : 63;
    stridebits s;
    basic::numberbits(s, basic::vec::load64(t + at), c);
    numcarry w = numwalk(s, below(n), 0, at == 0 ? s.first & 1 : ok, at == 0 ? 1 : pend);
    ok = w.okat(n);
    pend = w.pendat(n);
    well.look(s.dig, s.pt, s.sgn & c.signok, s.ex & c.signok, n);
  }
  return ok && !pend && (!c.wellformed || well.number());
}

fieldverdict carriedfield(const byteclasses &c, int label, const char *text, int len,
                          uint64_t whole, bool quoted, bool atnl) {
  auto t = reinterpret_cast<const unsigned char *>(text);
  int flags = 0;
  // Under -c the CR of a CR LF is no part of the field, so it neither
  // counts towards the cut nor stays in the text (then none, when that was
  // all of it). The text holds one byte past FIELDMAX, so that CR is seen.
  if (c.csv && !quoted && atnl && whole > 0 && whole <= FIELDMAX + 1 && t[whole - 1] == '\r') {
    whole--;
    len = static_cast<int>(whole);
    if (len == 0)
      return {0, 0, 0, 0, true};
    label = !textisnumber(t, len, c);
  }
  if (whole > FIELDMAX) {
    int kept = cututf8(t, len);
    // A cut before a character leaves other bytes, which are what is
    // judged, as for any cut field.
    if (kept != len && !quoted)
      label = !textisnumber(t, kept, c);
    len = kept;
    flags |= FIELD_CUT;
  } else if (!c.csv && atnl && len > 0 && t[len - 1] == '\r') {
    flags |= FIELD_CRLF;
  }
  if (!label && c.wellformed && !textisnumber(t, len, c))
    label = 1;
  if (label && memchr(text, '"', static_cast<size_t>(len)))
    flags |= FIELD_QUOTE;
  // The fraction digits from the text: the walk's point is not kept for a
  // field it took for a label before a CR was dropped.
  int frac = 0;
  if (!label) {
    const void *pt = memchr(text, '.', static_cast<size_t>(len));
    frac = pt ? len - 1 - static_cast<int>(static_cast<const char *>(pt) - text) : 0;
  }
  return {label, len, frac, flags, false};
}

int cututf8(const unsigned char *t, int len) {
  if ((t[len] & 0xC0) != 0x80)
    return len;
  for (int k = len - 1; k >= len - 3 && k >= 0; k--) {
    if ((t[k] & 0xC0) == 0xC0)
      return k; // the character's first byte
    if ((t[k] & 0xC0) != 0x80)
      break;
  }
  return len;
}

int keepfield(char *buf, int kept, const unsigned char *p, const unsigned char *q) {
  // One more than is handed over: the byte after a cut tells whether the
  // cut splits a character.
  size_t n = static_cast<size_t>(q - p), room = static_cast<size_t>(FIELDMAX + 1 - kept);
  if (n > room)
    n = room;
  memcpy(buf + kept, p, n);
  return kept + static_cast<int>(n);
}
