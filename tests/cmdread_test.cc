// The reader the end-to-end tests and the fuzzer read outputs back with:
// it must take every command the converter may write, and no other line,
// and the property on top of it must fail each way a run can go wrong.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdread.h"
#include "testutil.h"

namespace {

using cmdread::kind;

TEST(CmdRead, CommandsAndWhatTheyHold) {
  static const struct {
    std::string line;
    kind what;
    bool left;
    int64_t col, row;
    std::string text;
    bool holdsquote;
    int width, prec;
  } cases[] = {
      {"let A0 = 12", kind::number, false, 0, 0, "12", false, 0, 0},
      {"let ZZ9223372036854775807 = -1.5e+3", kind::number, false, 701,
       INT64_MAX, "-1.5e+3", false, 0, 0},
      {"let AB-9223372036854775808 = 1.2.3", kind::number, false, 27, INT64_MIN, "1.2.3",
       false, 0, 0},
      {"rightstring B3 = \"x y\"", kind::label, false, 1, 3, "x y", false, 0, 0},
      {"leftstring ??0 = \"\"", kind::label, true, -1, 0, "", false, 0, 0},
      {"rightstring A1 = \"say \"hi\"\"", kind::label, false, 0, 1, "say \"hi\"", true, 0, 0},
      {"rightstring A1 = \"\"\"", kind::label, false, 0, 1, "\"", true, 0, 0},
      {std::string("rightstring A1 = \"a\0b\r\"", 23), kind::label, false, 0, 1,
       std::string("a\0b\r", 4), false, 0, 0},
      {"format ZZ 1000 3", kind::format, false, 701, 0, "", false, 1000, 3},
      {"format A 2 0", kind::format, false, 0, 0, "", false, 2, 0},
  };
  for (const auto &c : cases) {
    cmdread::command got;
    const char *why = cmdread::parse(c.line, got);
    // A refused line ends the whole test, since its fields would mean nothing.
    ASSERT_EQ(why, nullptr) << shown(c.line) << ": " << why;
    EXPECT_EQ(got.what, c.what) << shown(c.line);
    EXPECT_EQ(got.left, c.left) << shown(c.line);
    EXPECT_EQ(got.col, c.col) << shown(c.line);
    // A format line names only a column, so its row is not compared.
    if (c.what != kind::format) {
      EXPECT_EQ(got.row, c.row) << shown(c.line);
    }
    EXPECT_EQ(std::string(got.text), c.text) << shown(c.line);
    EXPECT_EQ(got.holdsquote, c.holdsquote) << shown(c.line);
    EXPECT_EQ(got.width, c.width) << shown(c.line);
    EXPECT_EQ(got.prec, c.prec) << shown(c.line);
  }
}

TEST(CmdRead, MalformedLinesAreRefused) {
  for (std::string line : {
           "", "let", "let A0 =", "let A0 = ", "let A0 12", "let a0 = 1", "let A = 1",
           "let A01 = 1", "let A-0 = 1", "let A+1 = 1", "let A9223372036854775808 = 1",
           "let AAA1 = 1", "let ?0 = 1", "let A0 = 1 ", "let A0 = x", "let A0 = \"1\"",
           "rightstring A0 = x", "rightstring A0 = \"x", "rightstring A0 = \"",
           "rightstring A0 =\"x\"", "rightstring A0  = \"x\"", "Rightstring A0 = \"x\"",
           "centerstring A0 = \"x\"", "format", "format A", "format A 2", "format A 2 0 ",
           "format ?? 2 0", "format a 2 0", "format A -2 0", "format A 02 0", "format A 2 x",
           "format A1 2 0", " let A0 = 1",
       }) {
    cmdread::command c;
    EXPECT_NE(cmdread::parse(line, c), nullptr) << "taken: " << shown(line);
  }
}

TEST(CmdRead, WholeOutputs) {
  int n = 0;
  auto count = [&](const cmdread::command &) { n++; };
  // Three lines give three calls; format columns need only ascend, so A then C is accepted.
  EXPECT_EQ(cmdread::readall("let A0 = 1\nformat A 2 0\nformat C 3 1\n", count), nullptr);
  EXPECT_EQ(n, 3);
  // An empty output is accepted, with no call made.
  EXPECT_EQ(cmdread::readall("", count), nullptr);
  std::string_view at;
  EXPECT_STREQ(cmdread::readall("let A0 = 1", count, &at), "the output ends inside a line");
  // A cell command after any format line is refused, and at is set to the offending line.
  EXPECT_STREQ(cmdread::readall("format A 2 0\nlet A0 = 1\n", count, &at),
               "a cell command after the format lines");
  EXPECT_EQ(at, "let A0 = 1");
  // Format lines for B then A are out of column order.
  EXPECT_STREQ(cmdread::readall("let A0 = 1\nlet B0 = 1\nformat B 2 0\nformat A 2 0\n", count),
               "format lines out of column order");
}

// What the cut keeps, at every place a character of two, three or four
// bytes may sit against byte 999.
TEST(CmdRead, KeptLength) {
  EXPECT_EQ(cmdread::keptlength(std::string(999, 'x')), 999u);
  EXPECT_EQ(cmdread::keptlength(std::string(5000, 'x')), 999u);
  // These are a two-, a three- and a four-byte UTF-8 character.
  const std::string chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (const std::string &ch : chars)
    for (size_t at = 990; at <= 1000; at++) {
      std::string t = std::string(at, 'x') + ch + "yy";
      // A text that fits is kept whole. Otherwise the cut lands before a character that starts at
      // 998 or earlier and runs past 999, else at 999. For example, a three-byte character at 997
      // keeps 997 bytes, while one at 996 ends at 998 and keeps 999.
      size_t want = t.size() <= 999 ? t.size() : at <= 998 && at + ch.size() > 999 ? at : 999;
      EXPECT_EQ(cmdread::keptlength(t), want) << ch.size() << "-byte character at " << at;
    }
  // Continuation bytes with no lead close enough: cut at 999.
  EXPECT_EQ(cmdread::keptlength(std::string(996, 'x') + std::string(10, '\x80')), 999u);
  // The lead byte at 995 lies outside the look-back over 996 to 998, so the cut stays at 999.
  EXPECT_EQ(cmdread::keptlength(std::string(995, 'x') + "\xf8" + std::string(10, '\x80')), 999u);
  // A lead at 996 reaches 999 whatever length it announces.
  EXPECT_EQ(cmdread::keptlength(std::string(996, 'x') + "\xc3\x80\x80\x80"), 996u);
}

// The property against outputs each wrong in one way.
TEST(CmdRead, PropertyCatchesEachFault) {
  const std::string big(1200, 'w');
  const std::string w999(999, 'w');
  const cmdread::field fields[] = {
      {0, 0, true, "12"},
      {1, 0, false, "a\"b"},
      {0, 1, false, big},
      {702, 1, false, "x"},
  };
  // Column A's width is 1000, from the 999-byte label beside "12". Column B's width is 4, from the
  // three bytes a"b.
  const std::string good = "let A0 = 12\nrightstring B0 = \"a\"b\"\nrightstring A1 = \"" + w999 +
                           "\"\nrightstring ??1 = \"x\"\nformat A 1000 0\nformat B 4 0\n";
  const std::string said = "txt2sheet: line 1: a label holds a double quote, which its command "
                           "cannot hold\nField cut to 999 bytes: A1\n"
                           "coltoa: invalid col: 702\nThe table can't be any wider\n"
                           "coltoa: invalid col: 702\nInvalid column used: ??\n";
  auto check = [&](const std::string &out, const std::string &err) {
    // The default writing expects right-justified labels, format lines, and warnings starting with
    // "txt2sheet".
    return cmdread::matchfields(out, err, fields, 4, {}).what;
  };
  EXPECT_EQ(check(good, said), nullptr);
  auto replaced = [](std::string s, const std::string &from, const std::string &to) {
    // Only the first occurrence is replaced. from must occur, since replace throws
    // std::out_of_range when find gives npos.
    return s.replace(s.find(from), from.size(), to);
  };
  static const struct {
    std::string from, to;
    // When inout is true, the edit goes into the output; otherwise it goes into err.
    bool inout;
  } faults[] = {
      {"let A0 = 12", "rightstring A0 = \"12\"", true},
      {"let A0", "let A1", true},
      {"let A0", "let B0", true},
      {"B0 = \"a\"b\"", "B0 = \"ab\"", true},
      {"\"\nrightstring ??1", "w\"\nrightstring ??1", true},
      {"??1", "AAA1", true},
      {"format B 4 0\n", "", true},
      {"format B 4 0", "format B 5 0", true},
      {"rightstring ??1 = \"x\"\n", "", true},
      {"a label holds a double quote", "a label holds a quote", false},
      {"Field cut to 999 bytes: A1\n", "", false},
      {"Field cut to 999 bytes: A1\n", "Field cut to 999 bytes: A0\n", false},
      {"Invalid column used: ??\n", "", false},
  };
  for (const auto &f : faults) {
    const char *why = f.inout ? check(replaced(good, f.from, f.to), said)
                              : check(good, replaced(said, f.from, f.to));
    EXPECT_NE(why, nullptr) << "not caught: " << f.from << " -> " << f.to;
  }
  // -L and -f are the run's to ask for.
  EXPECT_NE(cmdread::matchfields(good, said, fields, 4, {.left = true}).what, nullptr);
  // With -f asked for, any format line is a fault.
  EXPECT_NE(cmdread::matchfields(good, said, fields, 4, {.noformat = true}).what, nullptr);
}

} // namespace
