// An ordered pipeline: jobs are filled one at a time, converted side by
// side, and taken one at a time in the order they were filled, while the
// next ones are still being converted. A fixed set of slots is reused, so
// what is in flight, and its memory, is bounded.
//
// take() may stop the whole run (its output failed); no more jobs are
// then filled or converted, and run() returns once every thread has
// ended. A fill() waiting for input is the caller's to wake. take() may
// also hold on to the last jobs it took, whose slots are then not filled
// again until it lets them go.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/trynew.h"
#include "par/crew.h"

class pipelinebase {
public:
  bool stopped() const;

protected:
  void stop();

  mutable std::mutex m;
  std::condition_variable changed;
  bool halted = false;
};

// What fill() made of a job.
enum class jobkind { none, work, direct };

// What take() made of a job: whether the run goes on, and how many of the
// jobs taken last, this one the latest, it still holds. A job let go is
// not held again, and fewer jobs than there are slots are held, so that
// one is left to fill. A plain bool holds none.
struct takeresult {
  takeresult(bool go_ = true, size_t held_ = 0) : go(go_), held(held_) {}
  bool go;
  size_t held;
};

// Job needs no more than to be default-constructible; the callbacks get
// it by reference, each on whichever thread has that part to do:
//   jobkind fill(Job &)      in order, one at a time; none: the input has
//                            ended (the job is not used)
//   void work(Job &, int t)  a work job, side by side; t is the thread's
//                            number, 0 to threads - 1
//   takeresult take(Job &)   in order, one at a time; go false stops the
//                            run
// A direct job is not worked on: it goes on being filled while it is
// taken, so no other fill starts until it has been taken.
// No thread is only a filler or only a taker: each takes the next job in
// order once it is done, else converts the oldest filled, else fills the
// next, so that on a machine with as many cores as threads none of them
// waits for another to be woken.
template <class Job> class pipeline : public pipelinebase {
public:
  // Makes room for jobs slots, to make ready before run(); false where
  // memory is short.
  bool make(size_t jobs) {
    jobs = jobs ? jobs : 1;
    if (!slots.make(jobs) || !state.make(jobs))
      return false;
    used = jobs;
    return true;
  }
  size_t size() const { return slots.size(); }
  Job &operator[](size_t i) { return slots[i]; }
  // Only the first n slots are used (n >= 1).
  void keep(size_t n) { used = n < slots.size() ? n : slots.size(); }

  // On the calling thread and up to threads - 1 of the crew's: as many as
  // the system will start (the calling thread alone can do it all).
  // Returns how many threads ran.
  template <class Fill, class Work, class Take>
  int run(int threads, crew &with, Fill fill, Work work, Take take) {
    auto body = [&](int t) { loop(t, fill, work, take); };
    auto go = [](void *b, int t) { (*static_cast<decltype(body) *>(b))(t); };
    int ran = with.start(threads, go, &body);
    body(0);
    with.wait();
    return ran;
  }

private:
  enum : uint8_t { FREE = 0, FILLED, WORKING, DONE, HELD };

  template <class Fill, class Work, class Take>
  void loop(int me, Fill &fill, Work &work, Take &take) {
    const size_t n = used;
    std::unique_lock<std::mutex> l(m);
    while (!halted) {
      // The next job in order, once it is done: it frees a slot and keeps
      // the output going.
      if (!taking && taken < nextfill && state[taken % n] == DONE) {
        taking = true;
        while (!halted && taken < nextfill && state[taken % n] == DONE) {
          size_t i = taken % n;
          bool wasdirect = taken == directat;
          l.unlock();
          takeresult r = take(slots[i]);
          l.lock();
          state[i] = HELD;
          taken++;
          uint64_t keepfrom = taken - (r.held < taken - freed ? r.held : taken - freed);
          for (; freed < keepfrom; freed++)
            state[freed % n] = FREE;
          if (wasdirect)
            filling = false; // its filling ended with its taking
          changed.notify_all();
          if (!r.go)
            stop();
        }
        taking = false;
        continue;
      }
      // The oldest job filled and not yet started.
      if (nextwork < nextfill) {
        size_t i = nextwork % n;
        nextwork++;
        if (state[i] != FILLED)
          continue; // a direct job: nothing to convert
        state[i] = WORKING;
        l.unlock();
        work(slots[i], me);
        l.lock();
        state[i] = DONE;
        changed.notify_all();
        continue;
      }
      // The next job, into a free slot.
      if (!filling && !inputended && state[nextfill % n] == FREE) {
        filling = true;
        size_t i = nextfill % n;
        l.unlock();
        jobkind k = fill(slots[i]);
        l.lock();
        if (k == jobkind::none) {
          inputended = true;
          filling = false;
        } else {
          state[i] = k == jobkind::work ? FILLED : DONE;
          if (k == jobkind::direct)
            directat = nextfill; // filling stays on until it is taken
          else
            filling = false;
          nextfill++;
        }
        changed.notify_all();
        continue;
      }
      if (inputended && !filling && taken == nextfill)
        return;
      changed.wait(l);
    }
  }

  tryarray<Job> slots;
  tryarray<uint8_t> state; // FREE at first, as 0
  size_t used = 0;
  uint64_t nextfill = 0; // jobs filled
  uint64_t nextwork = 0; // the oldest job no thread has looked at to convert
  uint64_t taken = 0;    // jobs taken
  uint64_t freed = 0;    // jobs taken and not held, whose slots are free
  uint64_t directat = UINT64_MAX; // the direct job being filled, if any
  bool filling = false, taking = false, inputended = false;
};
