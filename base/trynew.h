// Memory a run can do without, had without an exception: null where there
// is none. Where memory is that short there may be none for the exception
// either, and a throw would end the process.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

// An object, or null.
template <class T, class... Args> T *trynew(Args &&...args) {
  void *p = nullptr;
  size_t align = alignof(T) < sizeof(void *) ? sizeof(void *) : alignof(T);
  if (posix_memalign(&p, align, sizeof(T)) != 0)
    return nullptr;
  return new (p) T(std::forward<Args>(args)...);
}

template <class T> void trydelete(T *p) {
  if (p) {
    p->~T();
    free(p);
  }
}

// n objects made with T(), none where memory is short.
template <class T> class tryarray {
public:
  tryarray() = default;
  ~tryarray() { clear(); }
  tryarray(const tryarray &) = delete;
  tryarray &operator=(const tryarray &) = delete;

  bool make(size_t count) {
    clear();
    void *p = nullptr;
    size_t align = alignof(T) < sizeof(void *) ? sizeof(void *) : alignof(T);
    if (count == 0 || posix_memalign(&p, align, count * sizeof(T)) != 0)
      return false;
    items = static_cast<T *>(p);
    for (n = 0; n < count; n++)
      new (items + n) T();
    return true;
  }
  void clear() {
    while (n > 0)
      items[--n].~T();
    free(items);
    items = nullptr;
  }
  size_t size() const { return n; }
  T &operator[](size_t i) { return items[i]; }

private:
  T *items = nullptr;
  size_t n = 0;
};
