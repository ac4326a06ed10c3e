// One conversion: the input's fields placed in their cells, the cell
// commands written, the position moved at delimiters and line ends, and the
// column table's format commands at the end. Everything it changes is its
// own or its caller's (the output and the error sink), so conversions can
// run side by side; positions are 64-bit and saturate, so no input or
// option can make them wrap.
//
// What the loop carries from one line to the next is what partstate
// holds (the layout's position and the wrap watch), the column table's
// figures, and what was written and said; all else starts afresh at every
// line, since a newline ends every token. par/ converts pieces of the
// input apart and relies on that: a piece starts from its first line's
// index alone (par/layout.h), its table and wrap watch are merged into the
// run's, and a piece whose words or growth depend on the lines before it
// is converted again in order. New state carried across lines needs the
// same: a closed form from the line index, a merge, or a rule for when a
// piece must be converted again.
#pragma once
#include <cstdint>

#include "base/output.h"
#include "base/settings.h"
#include "convert/wrap.h"
#include "scan/scan.h"
#include "table/table.h"

// Where a conversion stands at a line's start.
struct partstate {
  int64_t baserow = 0, basecol = 0; // the line's first cell
  int64_t linecount = 0;            // lines before it in its block
  int64_t blocks = 0;               // blocks finished before it
  int64_t widest = INT64_MIN;       // the widest column a field went to so far
  wrapwatch wrap;
  // The warnings said once a run: a CR LF line end, a label with a quote.
  bool saidcrlf = false, saidquote = false;
};

class conversion {
public:
  // The settings and both sinks must outlive the conversion; the input
  // buffer is inbufbytes large.
  conversion(const settings &set, output &out, errsink &err, size_t inbufbytes = INBUFBYTES,
             bufferstore *store = nullptr);

  // Converts all of src. Returns the exit status; when it is 1 because
  // standard output failed, out.error() says why and the caller says it.
  int run(source &src);

  // Converts what sc.in holds as one piece of a longer input: from `at`,
  // which afterwards holds where the piece ended, into the table as it
  // stands, without the summary, and leaving in the output buffer what is
  // left there. A worker's piece says nothing: its wrap watch only
  // records (at.wrap.recordonly()), and the first word it would say on
  // err stops it, since such a piece is converted again anyway. Returns 0,
  // or 1 when standard output failed or the piece stopped.
  int runpart(partstate &at, bool worker = false);
  // Where the input's first line starts.
  partstate start() const;
  // The end of a run whose pieces came to `status` (0: all converted): the
  // format summary, the output written out, and a failed read said
  // (readerror, an errno). Returns the exit status; a failed write is left
  // in out.error() for the caller to say.
  int finishrun(int status, int readerror);

  scanner sc;
  coltable table;

private:
  template <bool RMODE, bool STRIP> int runloop(partstate &at, bool worker);

  const settings &set;
  output &out;
  errsink &err;
};
