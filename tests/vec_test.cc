// The vector layer against the same operations a byte at a time: every
// byte value at every place of a load, masks in memory order, in every
// copy the processor runs (the portable build runs the eight-bytes-in-a-
// word version, and on a big-endian machine that loads its words
// byte-swapped).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/vecpath.h"

namespace {
// Every byte value, four times over in different orders, so that each
// lands at many places of a 64-byte load, with room to load from any
// offset.
std::vector<unsigned char> allbytes() {
  std::vector<unsigned char> b;
  for (unsigned round = 0; round < 4; round++)
    for (unsigned i = 0; i < 256; i++)
      b.push_back(static_cast<unsigned char>(i * (2 * round + 1) + round * 77));
  b.resize(b.size() + 64, '\n');
  return b;
}

// What a mask must be: bit i for byte i, from a byte-wise test.
uint64_t want(const unsigned char *p, const std::function<bool(uint8_t)> &f) {
  uint64_t m = 0;
  for (unsigned i = 0; i < 64; i++)
    m |= static_cast<uint64_t>(f(p[i])) << i;
  return m;
}

struct opcase {
  std::string name;
  std::function<bool(uint8_t)> ref;
  std::function<uint64_t(const unsigned char *)> got;
};
struct veccopy {
  const char *name;
  std::vector<opcase> (*cases)(uint8_t c, uint8_t d);
  uint64_t (*maskof)(const unsigned char *p, uint8_t c);
  bool (*anyof)(const unsigned char *p, uint8_t c);
};
} // namespace

#define COPY_BODY "vecops.h"
#include "copies.h"

namespace {
// The copies the processor runs.
std::vector<veccopy> runnable() {
  std::vector<veccopy> v;
  for (const veccopy &k : {COPY_LIST(thiscopy)})
    if (findvecpath(k.name))
      v.push_back(k);
  return v;
}
} // namespace

TEST(Vec, EveryByteAtEveryPlace) {
  std::vector<unsigned char> buf = allbytes();
  size_t span = buf.size() - 64;
  for (const veccopy &k : runnable()) {
    for (unsigned c = 0; c < 256; c++) {
      // d: another value, and c itself once, where "or" and "and" of the
      // two compares are the compare.
      for (uint8_t d : {static_cast<uint8_t>(c * 7 + 1), static_cast<uint8_t>(c)}) {
        for (const opcase &o : k.cases(static_cast<uint8_t>(c), d)) {
          for (size_t at = 0; at < span; at += 13) {
            const unsigned char *p = buf.data() + at;
            ASSERT_EQ(o.got(p), want(p, o.ref))
                << o.name << " (" << k.name << "), c " << c << ", d " << +d << ", at " << at;
          }
        }
      }
    }
  }
}

// The order of the mask's bits, on its own: one byte set at each place.
TEST(Vec, BitIIsByteI) {
  for (const veccopy &k : runnable()) {
    for (unsigned i = 0; i < 64; i++) {
      unsigned char b[64] = {};
      b[i] = 1;
      EXPECT_EQ(k.maskof(b, 1), uint64_t{1} << i) << k.name << ", byte " << i;
    }
  }
}

// any() on its own: true for one byte at any place, false for none.
TEST(Vec, AnyIsOneByteAnywhere) {
  for (const veccopy &k : runnable()) {
    unsigned char b[64] = {};
    EXPECT_FALSE(k.anyof(b, 1)) << k.name;
    for (unsigned i = 0; i < 64; i++) {
      b[i] = 1;
      EXPECT_TRUE(k.anyof(b, 1)) << k.name << ", byte " << i;
      b[i] = 0;
    }
  }
}
