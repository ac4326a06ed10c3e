// The byte-parallel operations the scanner is built from, for one set of
// instructions: 64 bytes loaded at once, compared with a byte, the
// compares combined and turned into a mask with bit i for byte i in
// memory. No include guard: scan/isa.h says how this file is compiled
// once per set, inside that set's namespace, with one of these defined:
//   VEC_AVX512  AVX-512BW: a compare goes straight into a 64-bit mask
//   VEC_AVX2    32 bytes a register
//   VEC_SSE2    16 (every x86-64 has it)
//   VEC_NEON    16 (every aarch64 has it)
//   VEC_SWAR    eight bytes at a time in a uint64_t, on any machine
//
// Loaded bytes (bytes64) and compared ones (hits64) are told apart, as
// AVX-512 keeps them in different registers. A repeated byte (rep) is
// made once where it comes from the settings.

namespace vec {

#if defined(VEC_AVX512)
constexpr const char *name = "avx512";
struct rep {
  __m512i r;
  rep() = default;
  explicit rep(uint8_t c) : r(_mm512_set1_epi8(static_cast<char>(c))) {}
};
struct bytes64 {
  __m512i x;
};
struct hits64 {
  uint64_t m;
};
[[gnu::always_inline]] inline bytes64 load64(const unsigned char *p) {
  return {_mm512_loadu_si512(p)};
}
[[gnu::always_inline]] inline hits64 eq(bytes64 a, rep c) {
  return {_mm512_cmpeq_epi8_mask(a.x, c.r)};
}
[[gnu::always_inline]] inline hits64 eq(bytes64 a, uint8_t c) { return eq(a, rep(c)); }
// The bytes from lo to hi, with lo <= hi.
[[gnu::always_inline]] inline hits64 inrange(bytes64 a, uint8_t lo, uint8_t hi) {
  __m512i d = _mm512_sub_epi8(a.x, rep(lo).r);
  return {_mm512_cmple_epu8_mask(d, rep(static_cast<uint8_t>(hi - lo)).r)};
}
[[gnu::always_inline]] inline bytes64 operator|(bytes64 a, rep b) {
  return {_mm512_or_si512(a.x, b.r)};
}
[[gnu::always_inline]] inline bytes64 operator&(bytes64 a, rep b) {
  return {_mm512_and_si512(a.x, b.r)};
}
[[gnu::always_inline]] inline hits64 operator|(hits64 a, hits64 b) { return {a.m | b.m}; }
[[gnu::always_inline]] inline hits64 operator&(hits64 a, hits64 b) { return {a.m & b.m}; }
[[gnu::always_inline]] inline uint64_t mask(hits64 h) { return h.m; }
[[gnu::always_inline]] inline bool any(hits64 h) { return h.m != 0; }

#else
// The sets whose compares leave, per byte, all of it or none of it set (the
// portable one only the byte's top bit), in registers of W bytes.
#if defined(VEC_AVX2)
constexpr const char *name = "avx2";
using native = __m256i;
constexpr unsigned W = 32;
inline native loadn(const unsigned char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
inline native splatn(uint8_t c) { return _mm256_set1_epi8(static_cast<char>(c)); }
inline native eqn(native a, native b) { return _mm256_cmpeq_epi8(a, b); }
inline native eqn(native a, uint8_t c) { return eqn(a, splatn(c)); }
inline native orn(native a, native b) { return _mm256_or_si256(a, b); }
inline native andn(native a, native b) { return _mm256_and_si256(a, b); }
inline native inrangen(native a, uint8_t lo, uint8_t hi) {
  native d = _mm256_sub_epi8(a, splatn(lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, splatn(static_cast<uint8_t>(hi - lo))), d);
}
inline bool anyn(native m) { return !_mm256_testz_si256(m, m); }
inline uint64_t maskn(native m) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}
#elif defined(VEC_SSE2)
constexpr const char *name = "sse2";
using native = __m128i;
constexpr unsigned W = 16;
inline native loadn(const unsigned char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline native splatn(uint8_t c) { return _mm_set1_epi8(static_cast<char>(c)); }
inline native eqn(native a, native b) { return _mm_cmpeq_epi8(a, b); }
inline native eqn(native a, uint8_t c) { return eqn(a, splatn(c)); }
inline native orn(native a, native b) { return _mm_or_si128(a, b); }
inline native andn(native a, native b) { return _mm_and_si128(a, b); }
// lo <= hi: the bytes from lo to hi, unsigned.
inline native inrangen(native a, uint8_t lo, uint8_t hi) {
  native d = _mm_sub_epi8(a, splatn(lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, splatn(static_cast<uint8_t>(hi - lo))), d);
}
inline bool anyn(native m) { return _mm_movemask_epi8(m) != 0; }
inline uint64_t maskn(native m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
#elif defined(VEC_NEON)
constexpr const char *name = "neon";
using native = uint8x16_t;
constexpr unsigned W = 16;
inline native loadn(const unsigned char *p) { return vld1q_u8(p); }
inline native splatn(uint8_t c) { return vdupq_n_u8(c); }
inline native eqn(native a, native b) { return vceqq_u8(a, b); }
inline native eqn(native a, uint8_t c) { return eqn(a, splatn(c)); }
inline native orn(native a, native b) { return vorrq_u8(a, b); }
inline native andn(native a, native b) { return vandq_u8(a, b); }
inline native inrangen(native a, uint8_t lo, uint8_t hi) {
  return vcleq_u8(vsubq_u8(a, splatn(lo)), splatn(static_cast<uint8_t>(hi - lo)));
}
inline bool anyn(native m) { return vmaxvq_u8(m) != 0; }
#elif defined(VEC_SWAR)
// Eight bytes to a word, byte i of memory in bits 8i..8i+7 whatever the
// byte order, so that mask() gives bit i for byte i on every machine. A
// compared byte is 0x80 or 0.
constexpr const char *name = "swar";
using native = uint64_t;
constexpr unsigned W = 8;
constexpr uint64_t ONES = 0x0101010101010101, HIGH = ONES * 0x80, LOW7 = ONES * 0x7f;
inline native loadn(const unsigned char *p) {
  uint64_t x;
  memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big)
    x = __builtin_bswap64(x);
  return x;
}
inline native splatn(uint8_t c) { return ONES * c; }
// A byte of a ^ b is zero just when adding 0x7f to its low seven bits
// carries into none of its top bit and its own top bit is clear; no add
// carries into the next byte, so each byte's answer is exact.
inline native eqn(native a, native b) {
  uint64_t x = a ^ b;
  return ~(((x & LOW7) + LOW7) | x) & HIGH;
}
// With a byte known when compiling: one below 0x80 leaves the top bit of
// a ^ c a's own, and a & LOW7 is shared by every compare of a.
inline native eqn(native a, uint8_t c) {
  if (c >= 0x80)
    return eqn(a, splatn(c));
  return ~((((a & LOW7) ^ splatn(c)) + LOW7) | a) & HIGH;
}
inline native orn(native a, native b) { return a | b; }
inline native andn(native a, native b) { return a & b; }
// Used only with hi below 0x80, where a byte with its top bit set is out
// of range and the low seven bits decide the rest: adding 0x80 - lo sets
// the top bit from lo on, adding 0x7f - hi from past hi on.
inline native inrangen(native a, uint8_t lo, uint8_t hi) {
  uint64_t x = a & LOW7;
  uint64_t fromlo = x + splatn(static_cast<uint8_t>(0x80 - lo));
  uint64_t pasthi = x + splatn(static_cast<uint8_t>(0x7f - hi));
  return fromlo & ~pasthi & ~a & HIGH;
}
inline bool anyn(native m) { return m != 0; }
// The multiply moves the top bit of byte i to bit 56 + i, each through a
// partial product of its own, so none of them carries into another.
inline uint64_t maskn(native m) { return (m * 0x0002040810204081) >> 56; }
#else
#error "scan/vec.h: no instruction set named"
#endif

constexpr unsigned N = 64 / W;
struct rep {
  native r;
  rep() = default;
  explicit rep(uint8_t c) : r(splatn(c)) {}
};
struct bytes64 {
  native x[N];
};
struct hits64 {
  native x[N];
};

[[gnu::always_inline]] inline bytes64 load64(const unsigned char *p) {
  bytes64 v;
  for (unsigned i = 0; i < N; i++)
    v.x[i] = loadn(p + i * W);
  return v;
}
[[gnu::always_inline]] inline hits64 eq(bytes64 a, rep c) {
  hits64 h;
  for (unsigned i = 0; i < N; i++)
    h.x[i] = eqn(a.x[i], c.r);
  return h;
}
[[gnu::always_inline]] inline hits64 eq(bytes64 a, uint8_t c) {
  hits64 h;
  for (unsigned i = 0; i < N; i++)
    h.x[i] = eqn(a.x[i], c);
  return h;
}
// The bytes from lo to hi, with hi below 0x80.
[[gnu::always_inline]] inline hits64 inrange(bytes64 a, uint8_t lo, uint8_t hi) {
  hits64 h;
  for (unsigned i = 0; i < N; i++)
    h.x[i] = inrangen(a.x[i], lo, hi);
  return h;
}
// On loaded bytes, to set or keep bits in each.
[[gnu::always_inline]] inline bytes64 operator|(bytes64 a, rep b) {
  for (unsigned i = 0; i < N; i++)
    a.x[i] = orn(a.x[i], b.r);
  return a;
}
[[gnu::always_inline]] inline bytes64 operator&(bytes64 a, rep b) {
  for (unsigned i = 0; i < N; i++)
    a.x[i] = andn(a.x[i], b.r);
  return a;
}
[[gnu::always_inline]] inline hits64 operator|(hits64 a, hits64 b) {
  for (unsigned i = 0; i < N; i++)
    a.x[i] = orn(a.x[i], b.x[i]);
  return a;
}
[[gnu::always_inline]] inline hits64 operator&(hits64 a, hits64 b) {
  for (unsigned i = 0; i < N; i++)
    a.x[i] = andn(a.x[i], b.x[i]);
  return a;
}

// Whether any compared byte is set: on some machines much cheaper than
// the mask, for the looks that mostly find nothing.
[[gnu::always_inline]] inline bool any(hits64 h) {
  native m = h.x[0];
  for (unsigned i = 1; i < N; i++)
    m = orn(m, h.x[i]);
  return anyn(m);
}

#if defined(VEC_NEON)
// No byte-to-bit move: each byte keeps the bit of its place in the mask,
// and pairwise adds fold neighbours together until a byte holds eight.
[[gnu::always_inline]] inline uint8x16_t placebits(uint8x16_t v) {
  static const uint8_t bit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  return vandq_u8(v, vld1q_u8(bit));
}
[[gnu::always_inline]] inline uint64_t mask(hits64 h) {
  uint8x16_t a = vpaddq_u8(placebits(h.x[0]), placebits(h.x[1]));
  uint8x16_t b = vpaddq_u8(placebits(h.x[2]), placebits(h.x[3]));
  uint8x16_t t = vpaddq_u8(a, b);
  t = vpaddq_u8(t, t);
  return vgetq_lane_u64(vreinterpretq_u64_u8(t), 0);
}
#else
// Bit i set when compared byte i is.
[[gnu::always_inline]] inline uint64_t mask(hits64 h) {
  uint64_t m = 0;
  for (unsigned i = 0; i < N; i++)
    m |= maskn(h.x[i]) << (W * i);
  return m;
}
#endif
#endif

} // namespace vec
