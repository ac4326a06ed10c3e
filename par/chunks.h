// The input cut into pieces at line ends, so that each piece can be
// converted apart from the others: a newline always ends a line, a quoted
// field and a delimiter run, so nothing a line holds reaches past it.
//
// A piece holds whole lines; only the input's last may lack its newline.
// A line longer than a whole piece is handed over in parts instead: the
// first fills a piece, the rest comes from more() up to its newline.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/io.h"

// Bytes of room after a piece for the scanner's sentinel and its looks
// past the end.
constexpr size_t CHUNKROOM = 64;

class chunker {
public:
  // From src, which must outlive the chunker and drop what is no input.
  chunker(source &src, size_t chunkbytes);

  enum { END, LINES, LONG };
  // Fills buf (chunkbytes + CHUNKROOM bytes) with the next piece; its
  // length in len and its newlines in lines. Returns END when nothing is
  // left, LINES for whole lines, LONG for the start of a line that does
  // not fit: more() then gives the rest of that line.
  int next(unsigned char *buf, size_t &len, int64_t &lines);

  // The next part of a LONG line into p (at most n bytes); sets ended when
  // the part holds the line's newline (its last byte) or the input ended.
  size_t more(unsigned char *p, size_t n, bool &ended);

  size_t chunkbytes() const { return size; }
  // errno of a failed read (0 if none); the input ended there.
  int error() const { return src.error(); }

private:
  source &src;
  size_t size;
  std::string carry; // what followed the last line end of the last read
};
