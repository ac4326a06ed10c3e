// The conversion on several threads: the input cut into pieces at line
// ends, each piece converted on a worker by a conversion of its own that
// starts at the piece's first line, and the results taken in input order,
// one at a time, by whichever thread is free (the taker), which writes
// them out while the next pieces are being converted. Standard output,
// standard error and the exit status are those of the conversion on one
// thread, byte for byte. Where threads, memory or a descriptor cannot be
// had, fewer threads do the work, down to one.
#pragma once
#include <cstddef>

#include "base/io.h"
#include "base/output.h"
#include "base/settings.h"
#include "par/crew.h"

// Converts src with `threads` threads and pieces of piecebytes (0:
// PIECEBYTES); the taker reads a line longer than a piece through a
// buffer of inbufbytes. Buffers come from store (null: the allocator),
// threads from kept (null: the run's own). Returns the exit status, as conversion::run()
// does: standard output is flushed, a read error said; a failed write is
// left in out.error() for the caller to say.
int convertparallel(const settings &set, output &out, errsink &err, source &src, int threads,
                    size_t piecebytes, size_t inbufbytes, bufferstore *store, crew *kept);
