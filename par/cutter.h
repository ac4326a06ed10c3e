// The input cut into pieces at line ends, so that each piece can be
// converted apart from the others: a newline always ends a line, a quoted
// field and a delimiter run, so nothing a line holds reaches past it.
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

class cutter {
public:
  // From src, which must outlive the cutter and drop what is no input.
  cutter(source &src, size_t piecebytes);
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
  // What followed the last line end of the last read: carry[from, to).
  struct freer {
    void operator()(unsigned char *p) const { free(p); }
  };
  std::unique_ptr<unsigned char, freer> carry;
  size_t from = 0, to = 0;
};
