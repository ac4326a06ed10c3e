#include "par/crew.h"

crew::~crew() {
  {
    std::lock_guard<std::mutex> l(m);
    ending = true;
    round++;
  }
  go.notify_all();
  for (int i = 0; i < made; i++)
    pthread_join(members[i].id, nullptr);
}

void *crew::loop(void *p) {
  member &me = *static_cast<member *>(p);
  crew &c = *me.c;
  std::unique_lock<std::mutex> l(c.m);
  for (;;) {
    c.go.wait(l, [&] { return c.round != me.seen; });
    me.seen = c.round;
    if (c.ending)
      return nullptr;
    if (me.t >= c.want)
      continue;
    l.unlock();
    c.fn(c.arg, me.t);
    l.lock();
    if (--c.busy == 0)
      c.done.notify_all();
  }
}

int crew::start(int n, void (*f)(void *, int), void *a) {
  if (n > MOST + 1)
    n = MOST + 1;
  if (failthread > 0 && failthread < n)
    n = failthread; // threads 1 to failthread - 1 only
  failthread = 0;
  // A conversion's frames are small; the sanitizers make them a few times
  // larger. Far smaller than the system's default, so that where address
  // space is short a thread more still fits.
  pthread_attr_t attr;
  bool attrok = pthread_attr_init(&attr) == 0;
  if (attrok)
    pthread_attr_setstacksize(&attr, 1 << 20);
  while (made < n - 1) {
    member &mb = members[made];
    mb = {this, made + 1, round, {}}; // the rounds before it are not its
    if (!attrok || pthread_create(&mb.id, &attr, loop, &mb) != 0)
      break;
    made++;
  }
  if (attrok)
    pthread_attr_destroy(&attr);
  {
    std::lock_guard<std::mutex> l(m);
    fn = f;
    arg = a;
    want = n < made + 1 ? n : made + 1;
    busy = want - 1;
    round++;
  }
  go.notify_all();
  return want;
}

void crew::wait() {
  std::unique_lock<std::mutex> l(m);
  done.wait(l, [&] { return busy == 0; });
}
