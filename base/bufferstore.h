// Memory for the large buffers of runs that follow one another (input,
// output, a piece's), kept from one run to the next instead of given back
// to the allocator, for callers that make many runs: the tests and the
// fuzzer. Under the address sanitizer a fresh buffer costs more than the
// conversion of a short input. While a buffer is kept its bytes are
// poisoned, so that a stale pointer into it is caught as it would be in
// freed memory. The program makes one run and needs none: where no store
// is given, each buffer comes from the allocator and goes back to it.
#pragma once
#include <cstddef>
#include <mutex>

class bufferstore {
public:
  bufferstore() = default;
  ~bufferstore();
  bufferstore(const bufferstore &) = delete;
  bufferstore &operator=(const bufferstore &) = delete;

  // Buffers kept at most; one given back past them goes to the allocator.
  static constexpr size_t KEPT = 64;

  // n bytes on a 64-byte boundary, one kept of that size if there is one;
  // null where memory is short.
  void *take(size_t n);
  void give(void *p, size_t n);

  // The k-th take() from now gives null, as where memory is short (0:
  // none): for the tests of what a run does then.
  void failat(unsigned k) {
    std::lock_guard<std::mutex> l(m);
    failin = k;
  }

private:
  std::mutex m;
  unsigned failin = 0;
  struct kept {
    void *p;
    size_t n;
  } list[KEPT];
  size_t count = 0;
};

// A buffer from store, or from the allocator when store is null; null
// where memory is short. Given back the same way.
void *takebuffer(bufferstore *store, size_t n);
void givebuffer(bufferstore *store, void *p, size_t n);
