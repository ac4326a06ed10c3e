// The threads that convert beside the calling one. A run makes a crew of
// its own, whose threads end with it; a caller that makes many runs (the
// tests, the fuzzer) may keep one from run to run instead, since under the
// sanitizers starting a thread costs more than converting a short input.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>

class crew {
public:
  // At most this many besides the calling thread.
  static constexpr int MOST = 63;

  crew() = default;
  ~crew();
  crew(const crew &) = delete;
  crew &operator=(const crew &) = delete;

  // Runs fn(arg, t) for t = 1 to n - 1, each on a thread of the crew,
  // starting those it lacks, as many as the system will start, and
  // returns how many threads the work has with the calling one: n, or
  // fewer (the caller's work must not depend on the count). wait() must
  // follow before the next start().
  int start(int n, void (*fn)(void *arg, int t), void *arg);
  // Until every fn of the last start() has returned.
  void wait();

  // The k-th thread the next start() would use cannot be had, as where
  // the system starts no more (0: none): for the tests of what a run
  // does then.
  void failat(int k) { failthread = k; }

private:
  static void *loop(void *member);

  std::mutex m;
  std::condition_variable go, done;
  void (*fn)(void *, int) = nullptr;
  void *arg = nullptr;
  uint64_t round = 0; // start() calls so far
  int want = 0;       // threads 1 to want - 1 take part in this round
  int busy = 0;       // of them, those not yet done
  bool ending = false;
  int made = 0;       // threads started
  int failthread = 0;
  struct member {
    crew *c;
    int t;
    uint64_t seen; // the last round it looked at
    pthread_t id;
  } members[MOST];
};
