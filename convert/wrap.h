// The wrap warning. Every -n lines the layout goes back to the first row
// (column), only a step further on, whatever the width of the lines, so a
// later block may land on cells an earlier one wrote. The first time a
// field's place along the line (its column, or its row in row mode) lies
// between the least and the greatest place that fields of earlier blocks
// went to, the run says so, once.
//
// A run on one thread watches as it goes: one compare per field (hit),
// the places of each line at its end (line), the ranges moved on at a
// block's end (endblock). A piece of the input converted on its own,
// without the lines before it, cannot know the earlier blocks; it only
// records what the run needs to decide that later (wrapsummary), and the
// run then either knows the warning cannot fall in the piece and takes
// in its places (merge), or converts the piece again from the exact state.
#pragma once
#include <cstdint>

// What a piece converted on its own tells of the wrap check.
struct wrapsummary {
  bool fired = false; // a field landed among the piece's own earlier blocks
  int64_t ends = 0;   // blocks the piece ended
  // The places of the fields before its first block end (all of them
  // when it ends none).
  int64_t firstlo = INT64_MAX, firsthi = INT64_MIN;
  // In the blocks after the first end: the greatest place a field can
  // have had below all earlier blocks of the piece, and the least above.
  int64_t below = INT64_MIN, above = INT64_MAX;
};

class wrapwatch {
public:
  // Whether a field at this place asks for the warning: then fire().
  // A place outside every earlier block costs this compare alone.
  [[gnu::always_inline]] bool hit(int64_t place) const {
    return static_cast<uint64_t>(place) - watchlo <= watchspan;
  }
  // Whether the warning is to be said now, for a field that hit(): once
  // a run, and never by a piece that only records (which notes it).
  bool fire();

  // A line whose fields lay at the places first to last has ended.
  void line(int64_t first, int64_t last) {
    blocklo = first < blocklo ? first : blocklo;
    blockhi = last > blockhi ? last : blockhi;
  }
  // The block has ended: its places join the earlier blocks'.
  void endblock();
  // The input has ended, in the middle of a block or not.
  void endinput() { record(); }

  // From here on only what a piece tells is recorded: nothing is said.
  void recordonly() {
    quiet = true;
    summary = wrapsummary{};
  }
  bool warned() const { return said; }
  // Once the warning has been said nothing more is watched, and a piece
  // told so records nothing either.
  void warnedalready();

  // For the run that takes pieces in order: whether the warning may fall
  // in a piece that began here, from what the piece recorded.
  bool mayfire(const wrapsummary &w) const;
  // Takes in a piece that began here and cannot have warned: after it the
  // run stands where the piece ended (end, the piece's own watch).
  void merge(const wrapsummary &w, const wrapwatch &end);

  wrapsummary summary; // what a piece that only records has recorded

private:
  static bool empty(int64_t lo, int64_t hi) { return lo > hi; }
  void watch();
  void record();

  // The places of the current block's fields, and those of all earlier
  // blocks: empty while lo > hi.
  int64_t blocklo = INT64_MAX, blockhi = INT64_MIN;
  int64_t seenlo = INT64_MAX, seenhi = INT64_MIN;
  // The places hit() watches: nothing while watchspan is 0 and watchlo a
  // place no field can be at for long; a field there only asks fire().
  static constexpr uint64_t UNWATCHED = uint64_t{1} << 63 | 1;
  uint64_t watchlo = UNWATCHED, watchspan = 0;
  bool said = false, quiet = false;
  int64_t ended = 0; // blocks a recording piece has ended
};
