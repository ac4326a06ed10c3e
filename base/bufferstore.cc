#include "base/bufferstore.h"

#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUFFERS_POISONED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BUFFERS_POISONED 1
#endif
#ifdef BUFFERS_POISONED
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#endif

// Not the nothrow operator new, which throws and catches inside: where
// memory is short there may be none for the exception.
static void *fresh(size_t n) {
  void *p = nullptr;
  return posix_memalign(&p, 64, n) == 0 ? p : nullptr;
}
static void release(void *p) { free(p); }

bufferstore::~bufferstore() {
  for (size_t i = 0; i < count; i++) {
    ASAN_UNPOISON_MEMORY_REGION(list[i].p, list[i].n);
    release(list[i].p);
  }
}

void *bufferstore::take(size_t n) {
  {
    std::lock_guard<std::mutex> l(m);
    if (failin && --failin == 0)
      return nullptr;
    for (size_t i = count; i-- > 0;)
      if (list[i].n == n) {
        void *p = list[i].p;
        for (size_t j = i + 1; j < count; j++)
          list[j - 1] = list[j];
        count--;
        ASAN_UNPOISON_MEMORY_REGION(p, n);
        return p;
      }
  }
  return fresh(n);
}

// When full, the buffer kept longest goes back to the allocator, so that
// the sizes in use now are the ones kept.
void bufferstore::give(void *p, size_t n) {
  kept out{nullptr, 0};
  {
    std::lock_guard<std::mutex> l(m);
    if (count == KEPT) {
      out = list[0];
      for (size_t i = 1; i < count; i++)
        list[i - 1] = list[i];
      count--;
    }
    ASAN_POISON_MEMORY_REGION(p, n);
    list[count++] = {p, n};
  }
  if (out.p) {
    ASAN_UNPOISON_MEMORY_REGION(out.p, out.n);
    release(out.p);
  }
}

void *takebuffer(bufferstore *store, size_t n) { return store ? store->take(n) : fresh(n); }

void givebuffer(bufferstore *store, void *p, size_t n) {
  if (!p)
    return;
  if (store)
    store->give(p, n);
  else
    release(p);
}
