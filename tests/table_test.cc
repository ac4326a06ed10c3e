/*
 * Checks the column table, which keeps for each column the longest label, the widest whole part
 * and the most fraction digits, and the format lines the converter derives from it. The Table
 * fixture builds a fresh coltable that writes its messages into err. Its cell helper turns a
 * field's text into the length and fraction-digit count that bookcell takes. Tests then read
 * tablecols, colwidth, the figure accessors and err. The Summary test instead runs the whole
 * converter in memory and compares its status, output and error.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/output.h"
#include "scan/scan.h"
#include "table/table.h"
#include "testutil.h"

// A fresh table, and stderr collected.
class Table : public ::testing::Test {
protected:
  // The test stops at once unless creating the table reports 1. Every test then starts from a
  // table 30 columns wide.
  void SetUp() override { ASSERT_EQ(t.widentable(TBL_NEW, 0), 1); }
  enum { NUMBER = 0, LABEL = 1 };
  // The fraction digits are those after the first point only: "1.2.3" has length 5 with its point
  // at 1, giving 5 - 1 - 1 = 3, and text without a point books 0.
  void cell(int64_t col, int label, const char *text) {
    int len = static_cast<int>(strlen(text));
    const char *dot = strchr(text, '.');
    t.bookcell(col, label, len, dot ? len - static_cast<int>(dot - text) - 1 : 0);
  }
  std::string err;
  errsink e{&err};
  coltable t{e};
};

TEST_F(Table, GrowsByItsLaw) {
  EXPECT_EQ(t.tablecols, 30);
  // Each step books a label in col and expects this width after it. Column 28 leaves 30, but 29,
  // the last column, already gives 60. Column 100 gives 130, 672 reaches the 702-column limit, and
  // 700 keeps it there.
  static const struct {
    int64_t col;
    int after;
  } steps[] = {{28, 30}, {29, 60}, {100, 130}, {672, 702}, {700, 702}};
  for (const auto &s : steps) {
    cell(s.col, LABEL, "x");
    EXPECT_EQ(t.tablecols, s.after) << "after a field in column " << s.col;
  }
  EXPECT_EQ(err, "");
}

// From 30 columns, column 650 gives 680. Column 672 lies inside that table and must not grow it,
// while 700 grows it only to the limit.
TEST_F(Table, Column672DoesNotGrowA680Table) {
  cell(650, LABEL, "x");
  ASSERT_EQ(t.tablecols, 680);
  cell(672, LABEL, "x");
  EXPECT_EQ(t.tablecols, 680);
  cell(700, LABEL, "x");
  EXPECT_EQ(t.tablecols, 702);
  EXPECT_EQ(err, "");
}

TEST_F(Table, ZZIsAColumnLikeTheOthers) {
  cell(701, LABEL, "ab");
  EXPECT_EQ(t.tablecols, 702);
  EXPECT_EQ(colwidth(t.colstats[701]), 2);
  cell(701, LABEL, "abcdef");
  EXPECT_EQ(colwidth(t.colstats[701]), 6) << "a full table records ZZ again";
  cell(700, NUMBER, "1.5");
  EXPECT_EQ(colwidth(t.colstats[700]), 3);
  EXPECT_EQ(err, "");
  cell(702, LABEL, "x");
  EXPECT_EQ(err, "The table can't be any wider\n"
                 "coltoa: invalid col: 702\n" "Invalid column used: ??\n");
}

TEST_F(Table, BeyondZZAndNegativeColumnsRefused) {
  cell(702, LABEL, "x");
  EXPECT_EQ(err, "The table can't be any wider\n"
                 "coltoa: invalid col: 702\n" "Invalid column used: ??\n");
  EXPECT_EQ(t.tablecols, 30);
  err.clear();
  // 1 << 40 cut to 32 bits would be 0, a valid column, so the full value in the message shows the
  // check uses all 64 bits.
  cell(INT64_C(1) << 40, LABEL, "x");
  EXPECT_EQ(err, "The table can't be any wider\n"
                 "coltoa: invalid col: 1099511627776\n" "Invalid column used: ??\n")
      << "a far column is not cut to 32 bits first";
  err.clear();
  // A negative column draws only the coltoa message, not the width one, and leaves tablecols at
  // 30.
  cell(-1, NUMBER, "5");
  EXPECT_EQ(err, "coltoa: invalid col: -1\n" "Invalid column used: ??\n")
      << "the table's width is not the reason";
  err.clear();
  cell(-(INT64_C(1) << 32), LABEL, "x");
  EXPECT_EQ(err, "coltoa: invalid col: -4294967296\n" "Invalid column used: ??\n");
  EXPECT_EQ(t.tablecols, 30);
}

TEST_F(Table, WidthAndPrecision) {
  static const struct {
    const char *text;
    int kind, width, prec;
  } seq[] = {
      {"12", NUMBER, 2, 0},     {"3.25", NUMBER, 4, 2},
      {"1234", NUMBER, 6, 2},   {"apple", LABEL, 6, 2},
      {"longer label", LABEL, 12, 2},
      {"1.2.3", NUMBER, 12, 3}, {"-.5", NUMBER, 12, 3},
      {"", LABEL, 12, 3},
  };
  // Every row books into column 3 and checks the running figures. After "1234", its whole part 4
  // plus the precision 2 from "3.25" gives 6. Labels up to 12 bytes then widen that, and "1.2.3"
  // raises the precision to 3 without passing 12.
  for (const auto &s : seq) {
    cell(3, s.kind, s.text);
    EXPECT_EQ(colwidth(t.colstats[3]), s.width) << "after " << s.text;
    EXPECT_EQ(t.colstats[3].prec(), s.prec) << "after " << s.text;
  }
  // The whole part counts the point.
  static const struct {
    const char *text;
    int width, prec;
  } points[] = {{"5.", 2, 0}, {".125", 5, 3}, {"12.5", 6, 3}};
  // Column 4 keeps the widest whole part apart from the precision: ".125" has a whole part of 1,
  // but "5." already left 2, so the width is 2 + 3 = 5.
  for (const auto &s : points) {
    cell(4, NUMBER, s.text);
    EXPECT_EQ(colwidth(t.colstats[4]), s.width) << "after " << s.text;
    EXPECT_EQ(t.colstats[4].prec(), s.prec) << "after " << s.text;
  }
}

// The figures of a column are kept side by side: the longest a field can
// be in each must not reach into another, and a cell that raises one
// figure but not the others raises that one alone.
TEST_F(Table, FiguresOfTheLongestFieldsStayApart) {
  const std::string lab(999, 'x'), num(999, '7'), frac = "1." + std::string(997, '5');
  static const struct {
    int kind;
    const std::string *text;
    int label, whole, prec;
  } seq[] = {
      {NUMBER, &frac, 0, 2, 997}, // whole "1." and 997 after the point
      {NUMBER, &num, 0, 999, 997},
      {LABEL, &lab, 999, 999, 997},
      {NUMBER, &frac, 999, 999, 997}, // raises nothing
  };
  // Each row books one field into column 5 and expects all three figures after it, including the
  // case where nothing is raised.
  for (const auto &s : seq) {
    cell(5, s.kind, s.text->c_str());
    const colstat &c = t.colstats[5];
    EXPECT_EQ(c.label(), s.label);
    EXPECT_EQ(c.whole(), s.whole);
    EXPECT_EQ(c.prec(), s.prec);
  }
  // The width is the whole part plus the precision, 999 + 997 = 1996, which beats the 999-byte
  // label.
  EXPECT_EQ(colwidth(t.colstats[5]), 999 + 997);
  // other is a zeroed colstat whose first figure word is set directly. Merging must take the
  // larger precision, 998, and leave the whole part and label as they were.
  colstat other{};
  other.fig[0] = 3 | 998u << 16; // a precision of 998 from another piece
  mergecell(t.colstats[5], other);
  EXPECT_EQ(t.colstats[5].whole(), 999);
  EXPECT_EQ(t.colstats[5].prec(), 998);
  EXPECT_EQ(t.colstats[5].label(), 999);
}

// A column's width fits every cell it holds, whatever their order: the
// widest whole part beside the most fraction digits, or the longest label.
TEST_F(Table, WidthDoesNotDependOnTheOrderOfCells) {
  static const struct {
    std::vector<const char *> cells; // a leading '"' marks a label
    int width, prec;
  } cases[] = {
      {{"1000", "0.125"}, 7, 3},           // 4 whole and 3 fraction digits
      {{"12", "3.25", "1234"}, 6, 2},
      {{"1e10", "-.5", "3.25"}, 6, 2},     // "1e10" is all whole part
      {{"\"apple", "1.5", "22"}, 5, 1},
      {{"\"ab", "123.456", "7"}, 7, 3},
      {{"1.2.3", "99"}, 5, 3},             // after the first point: "2.3"
      {{"\"", "\""}, 0, 0},                // empty labels: no width at all
  };
  // Each order of a case's cells is booked into a fresh column, so no order sees another's
  // figures. The seven cases use 2 + 6 + 6 + 6 + 6 + 2 + 2 = 30 columns.
  int col = 0; // a column for every order
  for (const auto &c : cases) {
    std::vector<size_t> order(c.cells.size());
    for (size_t i = 0; i < order.size(); i++)
      order[i] = i;
    // Starting from sorted indices, next_permutation visits every order once and then returns
    // false.
    do {
      std::string seen;
      for (size_t i : order) {
        const char *text = c.cells[i];
        cell(col, text[0] == '"' ? LABEL : NUMBER, text[0] == '"' ? text + 1 : text);
        seen += std::string(" ") + text;
      }
      EXPECT_EQ(colwidth(t.colstats[col]), c.width) << "cells" << seen;
      EXPECT_EQ(t.colstats[col].prec(), c.prec) << "cells" << seen;
      col++;
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// Each case gives its options, input and the exact output and messages. A format line's width is
// the column width plus one, so "1234" with "3.25" gives 6 + 1 = 7.
TEST(Summary, FormatLines) {
  static const struct {
    const char *name;
    std::vector<std::string> opts;
    std::string in, out, err;
  } cases[] = {
      {"road of one line", {}, "12 apple 3.5\n",
       "let A0 = 12\nrightstring B0 = \"apple\"\nlet C0 = 3.5\n"
       "format A 3 0\nformat B 6 0\nformat C 4 1\n",
       ""},
      {"width and precision", {}, "12\n3.25\n1234\n",
       "let A0 = 12\nlet A1 = 3.25\nlet A2 = 1234\nformat A 7 2\n", ""},
      {"apple alone in B", {}, " x apple\n",
       "rightstring A0 = \"x\"\nrightstring B0 = \"apple\"\nformat A 2 0\nformat B 6 0\n", ""},
      {"ascending whatever the order", {"-r"}, "1\n2\n3\n",
       "let A0 = 1\nlet B0 = 2\nlet C0 = 3\nformat A 2 0\nformat B 2 0\nformat C 2 0\n", ""},
      {"out of order", {"-s", "c0", "-C", "-1", "-n", "1"}, "5\n6\n7\n",
       "let C0 = 5\nlet B0 = 6\nlet A0 = 7\nformat A 2 0\nformat B 2 0\nformat C 2 0\n", ""},
      {"empty fields make no line", {}, "\"\" x\n",
       "rightstring A0 = \"\"\nrightstring B0 = \"x\"\nformat B 2 0\n", ""},
      {"-f: no summary, messages still", {"-f", "-s", "zz"}, "a b\n",
       "rightstring ZZ0 = \"a\"\nrightstring ??0 = \"b\"\n",
       "coltoa: invalid col: 702\n" "The table can't be any wider\n"
       "coltoa: invalid col: 702\n" "Invalid column used: ??\n"},
      {"beyond ZZ", {"-s", "zz"}, "a b\n",
       "rightstring ZZ0 = \"a\"\nrightstring ??0 = \"b\"\nformat ZZ 2 0\n",
       "coltoa: invalid col: 702\n" "The table can't be any wider\n"
       "coltoa: invalid col: 702\n" "Invalid column used: ??\n"},
  };
  for (const auto &c : cases) {
    // perread 0 hands over all the input at once and 1 hands it over a byte per read. Both must
    // give the same status, output and messages.
    for (size_t perread : {0, 1}) {
      runresult r = runmem(c.opts, c.in, {.perread = perread});
      EXPECT_EQ(r.status, 0) << c.name;
      EXPECT_EQ(r.out, c.out) << c.name << "\n" << shown(r.out);
      EXPECT_EQ(r.err, c.err) << c.name << "\n" << shown(r.err);
    }
  }
}
