// The input cut into pieces at line ends, so that each piece can be
// converted apart from the others: a newline always ends a line, a quoted
// field and a delimiter run, so nothing a line holds reaches past it.
// Under -c a line is a record, which a newline inside a quoted field does
// not end: the cutter keeps track of the quotes as it cuts.
//
// A piece holds whole lines; only the input's last may lack its newline.
// A line longer than a whole piece is handed over in parts instead: the
// first fills a piece, and the rest is read from the cutter itself
// (restofline) by whoever converts it, before the next piece is cut.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/io.h"
#include "scan/reader.h"

// Where CSV records end: at a newline outside a quoted field. A quote
// opens a field only at the field's start; inside one, "" is a quote and
// a lone quote closes it; so the scan keeps where it is from look to
// look, and past the end of a piece into the rest of a long record. (A
// count of quotes alone would be misled by a quote inside an unquoted
// field, and cut a record in two.)
struct recordscan {
  bool inside = false;  // within a quoted field
  bool atstart = true;  // the next byte begins a field
  bool pending = false; // inside, the last byte was a quote: the next one decides

  // The record ends of p[0..n) (INROOM bytes readable past n), counted
  // in records: where the last one ends, just past its newline (with
  // first, the first one), 0 for none. After an end the scan stands at a
  // record's start.
  size_t scan(const unsigned char *p, size_t n, const byteclasses &c, bool first,
              int64_t &records);
};

class cutter {
public:
  // From src, which must outlive the cutter and drop what is no input;
  // lines as the classes have them (records under -c).
  cutter(source &src, size_t piecebytes, const byteclasses &c);
  // Makes room for what it carries from piece to piece; false where
  // memory is short. Before the first next().
  bool prepare();

  enum { END, LINES, LONG };
  // Fills buf (piecebytes + INROOM bytes) with the next piece; its
  // length in len and its newlines in lines. Returns END when nothing is
  // left, LINES for whole lines, LONG for the start of a line that does
  // not fit: restofline() then gives the rest of that line.
  int next(unsigned char *buf, size_t &len, int64_t &lines);

  // The rest of the LONG line of the last next(), up to and with its
  // newline (or the input's end); it ends where the line does.
  class restofline final : public feed {
  public:
    explicit restofline(cutter &c) : cut(c) {}
    size_t read(unsigned char *p, size_t n) override;
    // The line had its newline (and is counted as a line).
    bool newline = false;

  private:
    cutter &cut;
    bool ended = false;
  };

  size_t piecebytes() const { return size; }
  // errno of a failed read (0 if none); the input ended there.
  int error() const { return src.error(); }

private:
  source &src;
  size_t size;
  const byteclasses &cls;
  recordscan records; // under -c, where the scan of a long record stands
  // What followed the last line end of the last read: carry[from, to).
  struct freer {
    void operator()(unsigned char *p) const { free(p); }
  };
  std::unique_ptr<unsigned char, freer> carry;
  size_t from = 0, to = 0;
};
