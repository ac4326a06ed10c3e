// The converter as a whole, for the binary, the tests and the fuzzer.
#pragma once
#include <cstddef>

#include "base/bufferstore.h"
#include "base/io.h"
#include "par/crew.h"

// What a run reads and writes, and how much of each it holds at once.
struct runio {
  source &in;
  sink out, err;
  size_t inbufbytes = 0, outbufbytes = 0; // 0: the program's sizes
  // The threads that convert: 0 as the program chooses them (from
  // TXT2SHEET_THREADS and the input), 1 on the calling thread alone.
  int threads = 0;
  size_t piecebytes = 0; // with threads > 1: 0 the program's size
  // Where the buffers come from and go back to (null: the allocator), for
  // a caller that makes many runs.
  bufferstore *store = nullptr;
  // Threads kept from run to run (null: each run starts its own).
  crew *keptthreads = nullptr;
  // The vector instructions by name (convert/vecpath.h); null: as
  // TXT2SHEET_VECTOR says, or else the best the processor has.
  const char *vector = nullptr;
};

// The converter on io; the option parser's own complaints always go to
// file descriptor 2. Returns the exit status; nothing ends the process
// but a fatal allocation error.
int txt2sheet(int argc, char **argv, const runio &io);

// What main does: standard input to standard output.
int txt2sheetmain(int argc, char **argv);
