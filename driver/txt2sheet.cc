#include "driver/txt2sheet.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/output.h"
#include "base/settings.h"
#include "convert/conversion.h"
#include "driver/options.h"
#include "par/parallel.h"
#include "par/threads.h"

// Whether what is written to standard output is copied by the kernel, into
// a file or a pipe, which the threads then overlap with the converting;
// a device such as /dev/null or a terminal takes it without that copy.
static bool outputcopied(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) ||
                                S_ISSOCK(st.st_mode));
}

// threads 0: as TXT2SHEET_THREADS says, or the CPUs allowed; one for a
// small file, and for a file of long fields unless its output is copied
// (see manyfields).
int txt2sheet(int argc, char **argv, const runio &io) {
  settings set;
  output out(io.out, io.outbufbytes);
  errsink err(io.err);
  int status = parseargs(argc, argv, set, out, err);
  if (status >= 0)
    return status;
  int threads = io.threads;
  size_t piecebytes = io.piecebytes;
  if (threads == 0) {
    const char *value = getenv("TXT2SHEET_THREADS");
    threads = threadcount(value, cpusallowed());
    if (threads == 0) {
      err.printf("%s: TXT2SHEET_THREADS must be a positive number, not \"%s\"\n", set.invokedas,
                 value);
      return 1;
    }
    // The size of a piece is a knob for the tests, which set it small so
    // that a small input makes many pieces; the size then decides, not
    // the input's.
    if (const char *bytes = getenv("TXT2SHEET_PIECEBYTES")) {
      piecebytes = piecesize(bytes);
      if (piecebytes == 0) {
        err.printf("%s: TXT2SHEET_PIECEBYTES must be a positive number, not \"%s\"\n",
                   set.invokedas, bytes);
        return 1;
      }
    } else if (threads > 1 && io.in.fd() >= 0) {
      struct stat st;
      int fd = io.in.fd();
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_size < PARALLELMIN) {
          threads = 1;
        } else if (!outputcopied(io.out.fd())) {
          // A look ahead from where the input stands, which leaves it there.
          std::vector<unsigned char> sample(FIELDSAMPLE);
          off_t at = lseek(fd, 0, SEEK_CUR);
          ssize_t got = at < 0 ? -1 : pread(fd, sample.data(), sample.size(), at);
          if (got > 0 && !manyfields(sample.data(), static_cast<size_t>(got), set.delim1,
                                     set.delim2))
            threads = 1;
        }
      }
    }
  }
  out.widenpipe();
  if (threads > 1)
    return finish(set, convertparallel(set, out, err, io.in, threads, piecebytes), out, err);
  conversion c(set, out, err, io.inbufbytes);
  return finish(set, c.run(io.in), out, err);
}

int txt2sheetmain(int argc, char **argv) {
  source in(0);
  return txt2sheet(argc, argv, {.in = in, .out = sink(1), .err = sink(2)});
}
