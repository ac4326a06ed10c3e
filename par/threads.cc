#include "par/threads.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int cpusallowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

// A positive decimal number, read as at most max; 0 if it is none. Digits
// only: a sign, blanks or a unit would each be a guess at what was meant.
static int64_t positive(const char *value, int64_t max) {
  int64_t n = 0;
  const char *p = value;
  for (; *p >= '0' && *p <= '9'; p++)
    if (n <= max)
      n = n * 10 + (*p - '0');
  if (p == value || *p != '\0' || n == 0)
    return 0;
  return n > max ? max : n;
}

int threadcount(const char *value, int cpus) {
  if (!value)
    return cpus < 1 ? 1 : cpus > AUTOTHREADS ? AUTOTHREADS : cpus;
  return static_cast<int>(positive(value, MAXTHREADS));
}

size_t piecesize(const char *value) {
  return static_cast<size_t>(positive(value, PIECEBYTES));
}

bool manyfields(const unsigned char *p, size_t n, int delim1, int delim2) {
  size_t ends = 0;
  for (size_t i = 0; i < n; i++)
    ends += p[i] == '\n' || p[i] == delim1 || p[i] == delim2;
  // A field of 32 bytes or fewer on average: every shape of many short
  // fields is far below that, and labels of hundreds of bytes far above.
  return ends * 32 >= n;
}

// Whether what is written to fd is copied by the kernel, into a file or a
// pipe, which the threads then overlap with the converting; a device such
// as /dev/null or a terminal takes it without that copy.
static bool copied(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 &&
         (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Whether a regular file is worth the threads: large enough, and of many
// fields unless its output is copied. A look ahead from where the input
// stands, which leaves it there.
static bool worththreads(const settings &set, int fd, int outfd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return true;
  if (st.st_size < PARALLELMIN)
    return false;
  if (copied(outfd))
    return true;
  std::vector<unsigned char> sample(FIELDSAMPLE);
  off_t at = lseek(fd, 0, SEEK_CUR);
  ssize_t got = at < 0 ? -1 : pread(fd, sample.data(), sample.size(), at);
  return got <= 0 || manyfields(sample.data(), static_cast<size_t>(got), set.delim1, set.delim2);
}

threadplan planthreads(const settings &set, const char *threads, const char *piecebytes,
                       int infd, int outfd) {
  threadplan plan;
  plan.threads = threadcount(threads, cpusallowed());
  if (plan.threads == 0) {
    plan.badname = "TXT2SHEET_THREADS";
    plan.badvalue = threads;
    return plan;
  }
  if (piecebytes) {
    plan.piecebytes = piecesize(piecebytes);
    if (plan.piecebytes == 0) {
      plan.threads = 0;
      plan.badname = "TXT2SHEET_PIECEBYTES";
      plan.badvalue = piecebytes;
    }
    return plan;
  }
  if (plan.threads > 1 && !worththreads(set, infd, outfd))
    plan.threads = 1;
  return plan;
}
