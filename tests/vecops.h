// The vector layer's operations for tests/vec_test.cc, in each copy
// (tests/copies.h): each as the scanner combines them, the mask of the 64
// bytes at p.
inline std::vector<opcase> cases(uint8_t c, uint8_t d) {
  vec::rep rc(c), rd(d), all(0xff), none(0);
#define MASK(expr)                                                                                \
  [=](const unsigned char *p) -> uint64_t {                                                      \
    vec::bytes64 v = vec::load64(p);                                                             \
    return vec::mask(expr);                                                                      \
  }
  return {
      {"eq c", [=](uint8_t b) { return b == c; }, MASK(eq(v, rc))},
      // As the scanner's own bytes are given, known when compiling.
      {"eq c as a byte", [=](uint8_t b) { return b == c; }, MASK(eq(v, c))},
      {"eq c or eq d as bytes", [=](uint8_t b) { return b == c || b == d; },
       MASK(eq(v, c) | eq(v, d))},
      {"eq c or eq d", [=](uint8_t b) { return b == c || b == d; }, MASK(eq(v, rc) | eq(v, rd))},
      {"eq c and eq d", [=](uint8_t b) { return b == c && b == d; }, MASK(eq(v, rc) & eq(v, rd))},
      {"eq c after | 0x20", [=](uint8_t b) { return (b | 0x20) == c; },
       MASK(eq(v | vec::rep(0x20), rc))},
      {"eq c after & 0xdf", [=](uint8_t b) { return (b & 0xdf) == c; },
       MASK(eq(v & vec::rep(0xdf), rc))},
      {"eq c after & all ones", [=](uint8_t b) { return b == c; }, MASK(eq(v & all, rc))},
      {"eq c after | zeros", [=](uint8_t b) { return b == c; }, MASK(eq(v | none, rc))},
      {"in c & 0x7f .. 0x7f", [=](uint8_t b) { return b >= (c & 0x7f) && b <= 0x7f; },
       MASK(inrange(v, c & 0x7f, 0x7f))},
      {"in 0 .. c & 0x7f", [=](uint8_t b) { return b <= (c & 0x7f); },
       MASK(inrange(v, 0, c & 0x7f))},
      {"in c & 0x7f", [=](uint8_t b) { return b == (c & 0x7f); },
       MASK(inrange(v, c & 0x7f, c & 0x7f))},
  };
#undef MASK
}

// The mask of the bytes equal to c, and whether there is one.
inline uint64_t maskof(const unsigned char *p, uint8_t c) {
  return vec::mask(eq(vec::load64(p), c));
}
inline bool anyof(const unsigned char *p, uint8_t c) { return vec::any(eq(vec::load64(p), c)); }

const veccopy thiscopy = {vec::name, cases, maskof, anyof};
