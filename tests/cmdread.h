// Reading the commands back, as the spreadsheet reads them: one command a
// line, each a cell and what goes in it, then the format lines. With it a
// test compares the cells a run leaves with the fields it was given,
// rather than the bytes it wrote with the bytes another model writes.
//
// Nothing here allocates, so that the fuzzer may read every output it
// makes.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cmdread {

enum class kind { number, label, format };

struct command {
  kind what = kind::label;
  bool left = false;       // leftstring rather than rightstring
  int64_t col = 0;         // 0 for A up to 701 for ZZ; -1 for "??"
  int64_t row = 0;         // any 64-bit row, negative ones too
  std::string_view cell;   // as written, such as "B3" or "??0"
  std::string_view text;   // the number, or the label between its quotes
  bool holdsquote = false; // a label whose text holds a double quote
  int width = 0, prec = 0; // a format line's
};

// "A".."ZZ", or "??" (col -1); the length read, 0 if none.
inline size_t readcol(std::string_view s, int64_t &col) {
  auto up = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (s.substr(0, 2) == "??") {
    col = -1;
    return 2;
  }
  if (s.size() >= 2 && up(s[0]) && up(s[1])) {
    col = (s[0] - 'A' + 1) * 26 + (s[1] - 'A');
    return 2;
  }
  if (!s.empty() && up(s[0])) {
    col = s[0] - 'A';
    return 1;
  }
  return 0;
}

// A decimal 64-bit number as printf writes one: no leading zero, no "-0",
// no plus; the length read, 0 if none.
inline size_t readint(std::string_view s, int64_t &v, bool negative_ok = true) {
  size_t i = negative_ok && s.substr(0, 1) == "-" ? 1 : 0;
  size_t d = i;
  while (d < s.size() && s[d] >= '0' && s[d] <= '9')
    d++;
  std::string_view digits = s.substr(i, d - i);
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0') || (i && digits == "0"))
    return 0;
  std::string_view limit = i ? "9223372036854775808" : "9223372036854775807";
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
    return 0;
  uint64_t u = 0;
  for (char c : digits)
    u = u * 10 + static_cast<uint64_t>(c - '0');
  v = i ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return d;
}

// One line of output, without its newline. Returns nullptr when it is one
// well-formed command, else what is wrong with it.
inline const char *parse(std::string_view line, command &c) {
  c = command{};
  if (line.substr(0, 7) == "format ") {
    c.what = kind::format;
    std::string_view rest = line.substr(7);
    size_t n = readcol(rest, c.col);
    if (n == 0 || c.col < 0)
      return "a format line without a column";
    c.cell = rest.substr(0, n);
    rest.remove_prefix(n);
    int64_t w = 0, p = 0;
    for (int64_t *v : {&w, &p}) {
      size_t k = rest.substr(0, 1) == " " ? readint(rest.substr(1), *v, false) : 0;
      if (k == 0 || k > 6)
        return "a format line without a width and a precision";
      rest.remove_prefix(k + 1);
    }
    if (!rest.empty())
      return "bytes after a format line's precision";
    c.width = static_cast<int>(w);
    c.prec = static_cast<int>(p);
    return nullptr;
  }
  std::string_view word;
  for (std::string_view w : {"let ", "rightstring ", "leftstring "})
    if (line.substr(0, w.size()) == w)
      word = w;
  if (word.empty())
    return "a line that is no command";
  c.what = word == "let " ? kind::number : kind::label;
  c.left = word == "leftstring ";
  std::string_view rest = line.substr(word.size());
  size_t n = readcol(rest, c.col);
  size_t r = n ? readint(rest.substr(n), c.row) : 0;
  if (n == 0 || r == 0)
    return "a cell name that is not a column and a 64-bit row";
  c.cell = rest.substr(0, n + r);
  rest.remove_prefix(n + r);
  if (c.what == kind::number) {
    if (rest.substr(0, 3) != " = ")
      return "no \" = \" after the cell";
    c.text = rest.substr(3);
    if (c.text.empty())
      return "a let command without a number";
    for (char ch : c.text)
      if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == '+' || ch == '-' || ch == 'e' ||
            ch == 'E'))
        return "a let command with a byte no number holds";
    return nullptr;
  }
  if (rest.substr(0, 4) != " = \"")
    return "no \" = \\\"\" after the cell";
  // The text runs to the line's last byte, its closing quote: a quote
  // inside is read as text, as only the converter's warning can say.
  c.text = rest.substr(4);
  if (c.text.empty() || c.text.back() != '"')
    return "a label without its closing quote";
  c.text.remove_suffix(1);
  c.holdsquote = c.text.find('"') != std::string_view::npos;
  return nullptr;
}

// The whole output: cell commands, then format lines in ascending order
// of their columns, each line ended by a newline. Calls each(command) for
// every line; returns nullptr, or what is wrong and (in *at) the line.
template <class F>
const char *readall(std::string_view out, F &&each, std::string_view *at = nullptr) {
  if (!out.empty() && out.back() != '\n') {
    if (at)
      *at = out.substr(out.rfind('\n') == std::string_view::npos ? 0 : out.rfind('\n') + 1);
    return "the output ends inside a line";
  }
  int64_t lastformat = -1;
  command c;
  while (!out.empty()) {
    size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out.remove_prefix(nl + 1);
    const char *why = parse(line, c);
    if (!why && c.what != kind::format && lastformat >= 0)
      why = "a cell command after the format lines";
    if (!why && c.what == kind::format) {
      if (c.col <= lastformat)
        why = "format lines out of column order";
      lastformat = c.col;
    }
    if (why) {
      if (at)
        *at = line;
      return why;
    }
    each(c);
  }
  return nullptr;
}

// --- The cut ---------------------------------------------------------------

constexpr size_t FIELDMAX = 999;

// How many bytes of a field's decoded text its cell keeps: all up to 999;
// of a longer one 999, or fewer when a UTF-8 character straddles the cut
// (its lead byte at 996 to 998, only continuation bytes after it, and byte
// 999 one of them), so that the cell ends before that character. Only the
// first 1000 bytes of the text matter.
inline size_t keptlength(std::string_view text) {
  if (text.size() <= FIELDMAX)
    return text.size();
  auto cont = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  auto lead = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0xC0; };
  if (cont(FIELDMAX))
    for (size_t i = FIELDMAX - 1; i >= FIELDMAX - 3; i--) {
      if (lead(i))
        return i;
      if (!cont(i))
        break;
    }
  return FIELDMAX;
}

// --- The fields against the cells --------------------------------------------

// A field as the input gives it: its cell, whether it is a number (judged
// on the bytes its cell keeps), and its text decoded (CSV quotes undone,
// line breaks as spaces), of which the first 1000 bytes are enough.
struct field {
  int64_t col, row;
  bool number;
  std::string_view text;
};

// How the run was asked to write.
struct writing {
  std::string_view prog = "txt2sheet"; // argv[0], which starts the warnings
  bool left = false;                   // -L
  bool noformat = false;               // -f
};

// What differed, and where.
struct mismatch {
  const char *what = nullptr;
  std::string_view at;
  size_t index = 0;      // the field's, or the command's
  std::string_view text; // the command's text, where a command is at fault
};

inline bool said(std::string_view err, std::string_view prog, std::string_view tail) {
  for (size_t at = 0; (at = err.find(prog, at)) != std::string_view::npos; at++) {
    if (at != 0 && err[at - 1] != '\n')
      continue;
    std::string_view rest = err.substr(at + prog.size());
    if (rest.substr(0, 7) != ": line ")
      continue;
    size_t k = 7;
    while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9')
      k++;
    if (rest.substr(k, tail.size()) == tail)
      return true;
  }
  return false;
}

constexpr std::string_view QUOTEWARNING = ": a label holds a double quote, which its command cannot hold\n";
constexpr std::string_view CRLFWARNING =
    ": the line ends in CR LF; the CR stays in its last field (see -c)\n";

// The property: the commands of out are the fields, one each and in
// order, in their cells, of their kind, with their text, and the format
// lines are those of the commands' texts; where they are not, the run
// said why (err): a cut names the cell, a column the table refused is
// written "??" and said so, a label holding a quote is warned of once.
inline mismatch matchfields(std::string_view out, std::string_view err, const field *f, size_t n,
                            const writing &how) {
  mismatch m;
  size_t i = 0;
  // The cut messages in their order, matched to the cut fields in theirs.
  std::string_view cuts = err;
  auto nextcut = [&](std::string_view &cell) {
    static constexpr std::string_view msg = "Field cut to 999 bytes: ";
    for (;;) {
      size_t at = cuts.find(msg);
      if (at == std::string_view::npos)
        return false;
      if (at != 0 && cuts[at - 1] != '\n') {
        cuts.remove_prefix(at + 1);
        continue;
      }
      cuts.remove_prefix(at + msg.size());
      size_t nl = cuts.find('\n');
      cell = cuts.substr(0, nl);
      cuts.remove_prefix(nl == std::string_view::npos ? cuts.size() : nl + 1);
      return true;
    }
  };
  bool quotewarned = said(err, how.prog, QUOTEWARNING);
  bool refusedsaid = err.find("Invalid column used: ??\n") != std::string_view::npos;
  bool anyquote = false;
  std::array<int, 702> label{}, whole{}, prec{};
  std::array<int, 702> fwidth{}, fprec{};
  std::array<bool, 702> formatted{};
  size_t formats = 0;
  auto fail = [&](const char *what, const command &c, size_t index) {
    if (!m.what) {
      m.what = what;
      m.at = c.cell;
      m.index = index;
      m.text = c.text;
    }
  };
  const char *why = readall(
      out,
      [&](const command &c) {
        if (m.what)
          return;
        if (c.what == kind::format) {
          formatted[static_cast<size_t>(c.col)] = true;
          fwidth[static_cast<size_t>(c.col)] = c.width;
          fprec[static_cast<size_t>(c.col)] = c.prec;
          formats++;
          return;
        }
        if (i == n)
          return fail("a command for no field", c, i);
        const field &want = f[i++];
        if (c.what == kind::label && c.left != how.left)
          return fail("a label written with the other justification", c, i - 1);
        if ((c.what == kind::number) != want.number)
          return fail(want.number ? "a number written as a label" : "a label written as a number",
                      c, i - 1);
        if (c.row != want.row)
          return fail("a field in another row", c, i - 1);
        bool outside = want.col < 0 || want.col >= 702;
        if (c.col != (outside ? -1 : want.col))
          return fail("a field in another column", c, i - 1);
        if (outside && !refusedsaid)
          return fail("a column outside A to ZZ, and no refusal said", c, i - 1);
        size_t keep = keptlength(want.text);
        if (c.text != want.text.substr(0, keep))
          return fail(keep < want.text.size() ? "a cut field's text is not what the cut keeps"
                                              : "a field's text differs",
                      c, i - 1);
        if (keep < want.text.size()) {
          std::string_view cell;
          if (!nextcut(cell) || cell != c.cell)
            return fail("a cut field, and its cut not said in order", c, i - 1);
        }
        if (c.holdsquote) {
          anyquote = true;
          if (!quotewarned)
            return fail("a label holds a quote, and no warning said so", c, i - 1);
        }
        if (c.col < 0)
          return;
        size_t col = static_cast<size_t>(c.col);
        int len = static_cast<int>(c.text.size());
        if (c.what == kind::label) {
          label[col] = std::max(label[col], len);
          return;
        }
        size_t dot = c.text.find('.');
        int frac = dot == std::string_view::npos ? 0 : len - static_cast<int>(dot) - 1;
        whole[col] = std::max(whole[col], len - frac);
        prec[col] = std::max(prec[col], frac);
      },
      &m.at);
  if (why)
    return {why, m.at, i, {}};
  if (m.what)
    return m;
  if (i != n)
    return {"a field without its command", f[i].text.substr(0, 40), i, {}};
  std::string_view cell;
  if (nextcut(cell))
    return {"a cut said of no cut field", cell, n, {}};
  if (quotewarned && !anyquote)
    return {"a quote warned of, and no label holds one", {}, n, {}};
  // The format rule: one more than the longest label, or than the widest
  // whole part beside the most fraction digits, for each column that got
  // text.
  size_t want = 0;
  for (size_t col = 0; col < 702; col++) {
    int w = std::max(label[col], whole[col] + prec[col]);
    if (w == 0 || how.noformat) {
      if (formatted[col])
        return {how.noformat ? "a format line under -f" : "a format line for a column without text",
                {}, col, {}};
      continue;
    }
    want++;
    if (!formatted[col])
      return {"a column with text and no format line", {}, col, {}};
    if (fwidth[col] != w + 1 || fprec[col] != prec[col])
      return {"a format line with another width or precision", {}, col, {}};
  }
  if (formats != want)
    return {"format lines for no column", {}, formats, {}};
  return {};
}

} // namespace cmdread
