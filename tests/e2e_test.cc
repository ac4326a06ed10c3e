// End-to-end: the built binary run as a user runs it, with exact arguments
// and input, its standard output, standard error and exit status compared
// byte for byte.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/output.h"
#include "cmdread.h"
#include "runprog.h"

using namespace std::string_literals;

namespace {

// Path of the built converter, fixed when the tests are compiled. Every run made through
// converter() starts this file, so each expectation below is about that binary and not about code
// linked into this test.
const char BIN[] = TXT2SHEET_BIN;

// The exact usage text, with the program name put in front. Tests compare it byte for byte, so any
// change to the binary's help text must be made here too. It goes to standard output after -v and
// to standard error after a refused option or operand.
std::string usage(const std::string &name) {
  return "Usage: " + name +
         " [-cfhkLNPrSv] [-s v] [-R i] [-C i] [-n i] [-d c]\n"
         "   Flag    Description                             Default\n"
         "   -C #  Increment by n between columns            1\n"
         "   -c    Read the input as CSV (RFC 4180)          false\n"
         "   -d c  Use c as the delimiter between the fields. space & tab\n"
         "   -f    suppress 'format' lines in output         false\n"
         "   -h    Print this help\n"
         "   -k    Keep all delimiters - Default is strip multiple delimiters to 1.\n"
         "   -L    Left justify strings.                     right justify\n"
         "   -n #  Length of the row (column) should be #    20000\n"
         "   -N    Only well-formed numbers are numbers      false\n"
         "   -P    Returns 'numbers' with [-+eE] in them as strings  false\n"
         "   -r    Assemble data into rows first             columns\n"
         "   -R #  Increment by # between rows               1\n"
         "   -S    Return numbers as strings                 numbers\n"
         "   -s [col][row]   New top left starting cell      a0\n"
         "   -v    Print version\n";
}

// The version text the binary writes to standard error on -v. The name comes first and is followed
// by a colon and a newline, so an empty argv[0] gives a line that starts with the colon.
std::string version(const std::string &name) {
  return name + ":\n Quorvel v3.1L(Odrastel), Based on Vekra 6.28 "
                "($Revision: 1.2 $)\n";
}

// The command a label cell becomes. The text goes between the quotes as it is, with no escaping,
// because the converter writes it that way too: label("B0", "c\"d") holds a bare inner quote.
std::string label(const std::string &cell, const std::string &text) {
  return "rightstring " + cell + " = \"" + text + "\"\n";
}
// The -L form of label(), which uses "leftstring" in place of "rightstring".
std::string leftlabel(const std::string &cell, const std::string &text) {
  return "leftstring " + cell + " = \"" + text + "\"\n";
}
// The command a number cell becomes. The field's text is copied as it stands, so num("F0", "--5")
// is written exactly as "let F0 = --5".
std::string num(const std::string &cell, const std::string &text) {
  return "let " + cell + " = " + text + "\n";
}
// One line of the format summary, written after all cells. In these tests the width is one more
// than the column's longest label, or the widest whole part plus the most fraction digits plus
// one, if that is larger. For example, "apple" gives 6, and "3.5" gives width 4 with precision 1.
std::string fmt(const std::string &col, int width, int prec) {
  return "format " + col + " " + std::to_string(width) + " " +
         std::to_string(prec) + "\n";
}

// A short helper for the long runs of one byte that the cut and stream tests build.
std::string rep(size_t n, char c) { return std::string(n, c); }

// The wrap warning. The number is the 1-based input line (under -c, the record) of the first field
// that lands back inside earlier blocks.
std::string wrapnote(long long line) {
  return "txt2sheet: line " + std::to_string(line) +
         ": the layout wraps onto cells already written; see -n\n";
}
// Said once a run, at the first field of each kind: a CR LF line end
// outside -c, a label holding a double quote in any mode.
std::string crlfnote(long long line, const std::string &name = "txt2sheet") {
  // The name defaults to txt2sheet. Cases with another argv[0] pass it in, because the warning is
  // prefixed with argv[0] as given.
  return name + ": line " + std::to_string(line) +
         ": the line ends in CR LF; the CR stays in its last field (see -c)\n";
}
std::string quotenote(long long line, const std::string &name = "txt2sheet") {
  // Same prefix rule as crlfnote(). The line number is that of the first label holding a double
  // quote, counted in records under -c.
  return name + ": line " + std::to_string(line) +
         ": a label holds a double quote, which its command cannot hold\n";
}

// One run of the converter and what it must give back.
struct Case {
  // Shown in every failure message, so that a failing entry of a long table can be found.
  std::string name;
  // Only the arguments after argv[0]; converter() always puts "txt2sheet" first for these cases.
  std::vector<std::string> args{}; // after argv[0]
  // Fed to standard input through a pipe. It may hold NUL bytes when built with the ""s literal
  // suffix.
  std::string in{};
  // The exact standard output expected. It is empty for runs that must write nothing.
  std::string out{};
  // The exact standard error expected, warnings and their order included.
  std::string err{};
  // Zero by default, so a successful case can leave it out of its initializer.
  int status = 0;
};

// The same, for runs with other standard streams or another argv[0].
struct StreamCase {
  // The case name used in failure messages, as in Case.
  std::string name;
  std::vector<std::string> args{};
  // Bytes means input is piped from the input string, Path opens a file whose name is in input,
  // and Closed starts the program with standard input shut.
  runprog::Input in = runprog::Input::Bytes;
  // The content for Bytes, or the file name for Path. Many cases give "/" so that any read fails
  // with "Is a directory", which proves that nothing was read when no such message appears.
  std::string input{}; // or the path for Input::Path
  // Pipe collects standard output into the result. Path sends it to outpath, for example /dev/full
  // to force a write error. Closed shuts it.
  runprog::Output out = runprog::Output::Pipe;
  // Used only when out is Output::Path.
  std::string outpath{};
  // Passed verbatim as argv[0]. Messages and usage texts take their prefix from it, an empty
  // string included.
  std::string argv0 = "txt2sheet";
  // The exact expected standard output.
  std::string wantout{};
  // The exact expected standard error.
  std::string wanterr{};
  // The expected exit status; zero unless a case sets it.
  int status = 0;
};

// Both texts in full, or for long ones the stretch around the first byte
// where they part.
std::string difference(const std::string &want, const std::string &got) {
  // Below this combined size both texts are printed in full, escaped. Above it, a window is
  // printed, so that a mismatch in megabytes of output stays readable.
  if (want.size() + got.size() < 8192)
    return "--- wanted:\n" + runprog::escape(want) + "\n--- got:\n" +
           runprog::escape(got);
  // Finds the first byte where the two texts differ, or the end of the shorter one when one is a
  // prefix of the other.
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at])
    at++;
  // The window starts 300 bytes before that byte, or at 0, and shows up to 600 bytes of each text.
  // A mismatch at byte 5000 prints bytes 4700 to 5299 of both. Because at never exceeds either
  // size, std::min only keeps each substr start in range.
  size_t from = at < 300 ? 0 : at - 300;
  return "wanted " + std::to_string(want.size()) + " bytes, got " +
         std::to_string(got.size()) + "; they part at byte " +
         std::to_string(at) + "\n--- wanted from byte " +
         std::to_string(from) + ":\n" +
         runprog::escape(want.substr(std::min(from, want.size()), 600)) +
         "\n--- got from byte " + std::to_string(from) + ":\n" +
         runprog::escape(got.substr(std::min(from, got.size()), 600));
}

// Compares one run with the wanted output, error text and exit status, and names the case in each
// message. The harness error is checked first, because without a started process the other fields
// mean nothing.
void expectresult(const std::string &name, const runprog::Result &r,
                  const std::string &out, const std::string &err,
                  int status) {
  // ASSERT returns from this helper only. A loop in runcases therefore goes on to its next case
  // after a harness failure.
  ASSERT_TRUE(r.error.empty()) << "case " << name << ": " << r.error;
  // Both parts are needed. A child killed by a signal has exited false, and it must fail even when
  // its status field happens to equal the wanted value. describe() then prints "exit N" or the
  // signal.
  EXPECT_TRUE(r.exited && r.status == status)
      << "case " << name << ": wanted exit " << status << ", got "
      << runprog::describe(r);
  // EXPECT_TRUE on == is used in place of EXPECT_EQ, so gtest does not print both strings whole.
  // difference() prints them in full when short, or a window around the first mismatch.
  EXPECT_TRUE(r.out == out) << "case " << name
                            << ": standard output differs\n"
                            << difference(out, r.out);
  EXPECT_TRUE(r.err == err) << "case " << name
                            << ": standard error differs\n"
                            << difference(err, r.err);
}

// Builds the run of the converter binary: BIN as the path, argv0 first, then the given arguments
// in order. Input and output settings are left at the runprog defaults for the callers to change.
runprog::Options converter(const std::vector<std::string> &args,
                           const std::string &argv0 = "txt2sheet") {
  runprog::Options o;
  o.path = BIN;
  o.argv = {argv0};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return o;
}

// Runs each Case with its input piped in and standard output piped back, and checks each one
// independently. A failing case does not stop the ones after it.
void runcases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    runprog::Options o = converter(c.args);
    o.input = c.in;
    expectresult(c.name, runprog::run(o), c.out, c.err, c.status);
  }
}

// Runs each StreamCase with the streams it asks for. A Closed input ignores the input string, so
// it is stored in o.input, where it is not used.
void runcases(const std::vector<StreamCase> &cases) {
  for (const StreamCase &c : cases) {
    runprog::Options o = converter(c.args, c.argv0);
    o.in = c.in;
    // For Path the input string is a file name and nothing is piped.
    if (c.in == runprog::Input::Path)
      o.inpath = c.input;
    else
      o.input = c.input;
    o.out = c.out;
    o.outpath = c.outpath;
    expectresult(c.name, runprog::run(o), c.wantout, c.wanterr, c.status);
  }
}

// The default-name texts, built once and shared by the command-line, read-error and write-error
// tables.
const std::string U = usage("txt2sheet");
const std::string V = version("txt2sheet");

// ---------------------------------------------------------------------
// The command line

// -v is asked for, so its usage text goes where output goes; a usage error
// goes to standard error, after the option parser's complaint, so that it
// neither hides in a redirected output nor feeds the spreadsheet.
TEST(CommandLine, UsageAndVersionTexts) {
  // The table pins the parser's rules. -v ends parsing, so nothing after it is checked. Any other
  // letter (-h included) is refused with the usage text on standard error. The first bad option is
  // the only one reported. "--help" is read as an option '-'. A value option last in its group
  // takes the next argument, or gives "requires an argument" when none follows. Every such case
  // exits 1.
  runcases(std::vector<Case>{
      {"-v", {"-v"}, "a\n", U, V, 1},
      {"options after -v are not read", {"-v", "-x", "-s"}, "a\n", U, V, 1},
      {"-v after other options", {"-r", "-s", "b2", "-v"}, "a\n", U, V, 1},
      {"-v before an operand", {"-v", "file"}, "a\n", U, V, 1},
      {"-h is no option", {"-h"}, "a\n", "",
       "txt2sheet: invalid option -- 'h'\n" + U, 1},
      {"unknown option", {"-x"}, "a\n", "",
       "txt2sheet: invalid option -- 'x'\n" + U, 1},
      {"unknown option in a group", {"-rqf"}, "a\n", "",
       "txt2sheet: invalid option -- 'q'\n" + U, 1},
      {"a long option is unknown", {"--help"}, "a\n", "",
       "txt2sheet: invalid option -- '-'\n" + U, 1},
      {"an unknown option ends the parsing", {"-x", "-v"}, "a\n", "",
       "txt2sheet: invalid option -- 'x'\n" + U, 1},
      {"-h before -v", {"-h", "-v"}, "a\n", "",
       "txt2sheet: invalid option -- 'h'\n" + U, 1},
      {"missing argument", {"-s"}, "a\n", "",
       "txt2sheet: option requires an argument -- 's'\n" + U, 1},
      {"missing argument after grouped flags", {"-rfd"}, "a\n", "",
       "txt2sheet: option requires an argument -- 'd'\n" + U, 1},
      {"missing argument after values", {"-R", "2", "-n"}, "a\n", "",
       "txt2sheet: option requires an argument -- 'n'\n" + U, 1},
  });
}

TEST(CommandLine, ProgramNameFromArgvZero) {
  // argv[0] is used verbatim in the usage text, in the version text and in the operand message,
  // whether it holds a path or is empty.
  runcases(std::vector<StreamCase>{
      {.name = "-v",
       .args = {"-v"},
       .input = "a\n",
       .argv0 = "/opt/bin/t2s",
       .wantout = usage("/opt/bin/t2s"),
       .wanterr = version("/opt/bin/t2s"),
       .status = 1},
      {.name = "-h",
       .args = {"-h"},
       .input = "a\n",
       .argv0 = "./t2s",
       .wanterr = "./t2s: invalid option -- 'h'\n" + usage("./t2s"),
       .status = 1},
      {.name = "operand",
       .args = {"x"},
       .input = "a\n",
       .argv0 = "conv",
       .wanterr = "conv: x: input is read from standard input only\n" + usage("conv"),
       .status = 1},
      {.name = "empty name",
       .args = {"-v"},
       .input = "a\n",
       .argv0 = "",
       .wantout = usage(""),
       .wanterr = version(""),
       .status = 1},
  });
}

TEST(CommandLine, EmptyArgumentVectorNamesTheProgram) {
  // The harness reports whether a child can be started with argc 0. Where it cannot, the program
  // would see an empty argv[0], which ProgramNameFromArgvZero covers already.
  if (!runprog::emptyargvreaches())
    GTEST_SKIP() << "this kernel (or the emulator) gives a program started with "
                    "no arguments a lone empty string, so argc 0 cannot be reached";
  runprog::Options o;
  o.path = BIN;
  // With no argument vector at all, messages must still carry a name. Both the read error and the
  // write error below show the default "txt2sheet".
  o.noargv = true;
  o.in = runprog::Input::Path;
  // Reading a directory fails with EISDIR, so the first part gets a read error without any special
  // file.
  o.inpath = "/";
  expectresult("read error", runprog::run(o), "",
               "txt2sheet: read error: Is a directory\n", 1);
  o.in = runprog::Input::Bytes;
  o.input = "a\n";
  o.out = runprog::Output::Path;
  // /dev/full accepts the open and fails every write with ENOSPC. This forces the write-error path
  // for the second part, on the same argc-0 start.
  o.outpath = "/dev/full";
  expectresult("write error", runprog::run(o), "",
               "txt2sheet: write error: No space left on device\n", 1);
}

// Standard input is a directory: had the converter read it, a read error
// would show.
TEST(CommandLine, OperandsGiveUsageWithoutReading) {
  // Each operand form is refused before any read, and the first operand is named. After "--",
  // after the first operand, or as a lone "-", an argument counts as an operand even when it looks
  // like an option ("file", "-v" names file).
  std::vector<StreamCase> cases;
  // The third element of each tuple is the operand the message must name. It is empty for the
  // empty-argument case, which gives "txt2sheet: : input ...".
  for (auto [name, args, first] : std::vector<
           std::tuple<std::string, std::vector<std::string>, std::string>>{
           {"file name", {"file"}, "file"},
           {"file after options", {"-r", "-s", "b2", "file"}, "file"},
           {"options after a file are operands", {"file", "-v"}, "file"},
           {"lone dash", {"-"}, "-"},
           {"lone dash after options", {"-f", "-"}, "-"},
           {"after a double dash", {"--", "-r"}, "-r"},
           {"two operands", {"a", "b"}, "a"},
           {"empty operand", {""}, ""},
       })
    cases.push_back({.name = name,
                     .args = args,
                     .in = runprog::Input::Path,
                     .input = "/",
                     .wanterr = "txt2sheet: " + first +
                                ": input is read from standard input only\n" + U,
                     .status = 1});
  runcases(cases);
}

// -d takes one byte: a longer argument would split on its first byte and
// leave the rest in every field. Nothing is read (standard input is a
// directory) and nothing is written.
TEST(CommandLine, DelimiterOfMoreThanOneByteIsRefused) {
  // Every refused -d value is quoted in the message exactly as given, a two-byte UTF-8 character
  // included. Each case exits 1 before reading, as the "/" input shows. A refused -d after a valid
  // one still fails.
  std::vector<StreamCase> cases;
  for (auto [name, args, shown] : std::vector<
           std::tuple<std::string, std::vector<std::string>, std::string>>{
           {"an escape typed for a tab", {"-d", "\\t"}, "\\t"},
           {"two letters", {"-d", "ab"}, "ab"},
           {"a two-byte character", {"-d", "\xc2\xa6"}, "\xc2\xa6"},
           {"attached to the option", {"-d,;"}, ",;"},
           {"after other options", {"-r", "-d", "::"}, "::"},
           {"before -v, which is not read", {"-d", "ab", "-v"}, "ab"},
           {"a valid -d before does not help", {"-d", ",", "-d", ", "}, ", "},
       })
    cases.push_back({.name = name,
                     .args = args,
                     .in = runprog::Input::Path,
                     .input = "/",
                     .wanterr = "txt2sheet: -d takes a single byte: " + shown + "\n",
                     .status = 1});
  // The three valid forms follow. An empty -d makes NUL the only delimiter, so the blank in "a b"
  // stays inside the field: the field is three bytes and its column width is 4.
  runcases(cases);
  // One byte, a high one too, and the empty argument stay valid.
  runcases(std::vector<Case>{
      {"one byte", {"-d", ","}, "a,b\n", label("A0", "a") + label("B0", "b") + fmt("A", 2, 0) +
                                            fmt("B", 2, 0)},
      {"a high byte", {"-d", "\xa6"}, "a\xa6" "b\n",
       label("A0", "a") + label("B0", "b") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"empty: NUL alone delimits", {"-d", ""}, "a b\0c\n"s,
       label("A0", "a b") + label("B0", "c") + fmt("A", 4, 0) + fmt("B", 2, 0)},
  });
}

TEST(CommandLine, OptionValues) {
  // atoi-style parsing of numeric values: "-R -v" takes "-v" as its value, which reads as 0, so
  // both lines land in row 0. "10x" reads 10, " \t+3" reads 3, and "two" reads 0. A repeated
  // option keeps its last value. Attached and grouped forms behave like separate ones.
  runcases(std::vector<Case>{
      {"a double dash alone ends the options", {"--"}, "a\n",
       label("A0", "a") + fmt("A", 2, 0)},
      {"-s twice keeps the last", {"-s", "b1", "-s", "c2"}, "a\n",
       label("C2", "a") + fmt("C", 2, 0)},
      {"-R twice keeps the last", {"-R", "5", "-R", "2"}, "a\nb\n",
       label("A0", "a") + label("A2", "b") + fmt("A", 2, 0)},
      {"-d twice keeps the last", {"-d", ";", "-d", ","}, "a;b,c\n",
       label("A0", "a;b") + label("B0", "c") + fmt("A", 4, 0) +
           fmt("B", 2, 0)},
      {"attached arguments", {"-sb1", "-d,", "-R3"}, "a,b\nc\n",
       label("B1", "a") + label("C1", "b") + label("B4", "c") +
           fmt("B", 2, 0) + fmt("C", 2, 0)},
      {"grouped flags", {"-rL"}, "a b\n",
       leftlabel("A0", "a") + leftlabel("A1", "b") + fmt("A", 2, 0)},
      {"grouped flags ending in a value option", {"-kd,"}, ",a\n",
       label("B0", "a") + fmt("B", 2, 0)},
      {"an argument may look like an option", {"-R", "-v"}, "a\nb\n",
       label("A0", "a") + label("A0", "b") + fmt("A", 2, 0)},
      {"atoi reads up to the first other byte", {"-R", "10x"}, "a\nb\n",
       label("A0", "a") + label("A10", "b") + fmt("A", 2, 0)},
      {"atoi takes leading blanks and a sign", {"-R", " \t+3"}, "a\nb\n",
       label("A0", "a") + label("A3", "b") + fmt("A", 2, 0)},
      {"atoi reads text as 0", {"-R", "two"}, "a\nbb\n",
       label("A0", "a") + label("A0", "bb") + fmt("A", 3, 0)},
  });
}

// The threads come from the environment; a count that is not a positive
// number is refused before anything is read, and any count converts alike.
TEST(CommandLine, ThreadCountFromTheEnvironment) {
  // Three numbers and a label over two lines. Every valid thread count must give this same output,
  // split into pieces or not.
  const std::string in = "12 apple 3.5\nx\n";
  // Column C holds "3.5": a whole part of 2 and 1 fraction digit give width 4 and precision 1. A
  // holds "12" and "x", and the widest is 2 bytes, giving width 3.
  const std::string out = num("A0", "12") + label("B0", "apple") + num("C0", "3.5") +
                          label("A1", "x") + fmt("A", 3, 0) + fmt("B", 6, 0) + fmt("C", 4, 1);
  const struct {
    std::vector<std::string> env;
    std::string err;
    int status;
  } cases[] = {
      {{"TXT2SHEET_THREADS=1"}, "", 0},
      {{"TXT2SHEET_THREADS=2"}, "", 0},
      {{"TXT2SHEET_THREADS=7"}, "", 0},
      {{"TXT2SHEET_THREADS=100000"}, "", 0},
      {{"TXT2SHEET_THREADS=2", "TXT2SHEET_PIECEBYTES=1"}, "", 0},
      {{"TXT2SHEET_THREADS=0"}, "txt2sheet: TXT2SHEET_THREADS must be a positive number, not \"0\"\n", 1},
      {{"TXT2SHEET_THREADS="}, "txt2sheet: TXT2SHEET_THREADS must be a positive number, not \"\"\n", 1},
      {{"TXT2SHEET_THREADS=-2"}, "txt2sheet: TXT2SHEET_THREADS must be a positive number, not \"-2\"\n", 1},
      {{"TXT2SHEET_THREADS=2 "}, "txt2sheet: TXT2SHEET_THREADS must be a positive number, not \"2 \"\n", 1},
      {{"TXT2SHEET_THREADS=four"}, "txt2sheet: TXT2SHEET_THREADS must be a positive number, not \"four\"\n", 1},
      {{"TXT2SHEET_THREADS=2", "TXT2SHEET_PIECEBYTES=0"},
       "txt2sheet: TXT2SHEET_PIECEBYTES must be a positive number, not \"0\"\n", 1},
  };
  // "2 " is refused even though atoi would read 2, so the value must be made only of digits. The
  // refused value is echoed in quotes, the empty value included.
  for (const auto &c : cases) {
    runprog::Options o = converter({});
    o.env = c.env;
    o.input = in;
    // The name shows both variables when a case sets two, so the PIECEBYTES failure is told apart
    // from the bare thread cases.
    std::string name = c.env[0] + (c.env.size() > 1 ? " " + c.env[1] : "");
    // A refused count must write nothing to standard output. A valid one must give exactly the
    // reference output.
    expectresult(name, runprog::run(o), c.status ? "" : out, c.err, c.status);
  }
}

// The copy of the conversion loop may be named in the environment, for
// tests and measurement: a name this processor lacks is refused before
// anything is read, with the names it has, and every copy it has converts
// alike.
TEST(CommandLine, VectorCopyFromTheEnvironment) {
  // The input mixes numbers, a label, a quoted phrase, a 150-byte field and a 70-digit number,
  // tabs and a -k-free run of delimiters. Each vector copy must agree on it.
  const std::string in = "12 apple 3.5 \"quoted words\" " + std::string(150, 'w') +
                         " 1e5\n-7\t\tx,y " + std::string(70, '9') + "\n";
  runprog::Options o = converter({});
  o.input = in;
  // The reference run, which chooses its copy without the variable. Every named copy below must
  // reproduce its output and messages exactly.
  const runprog::Result want = runprog::run(o);
  ASSERT_EQ(want.status, 0);

  const std::string head = "txt2sheet: TXT2SHEET_VECTOR must name instructions this processor has:";
  std::vector<std::string> names;
  // "AVX2" is refused along with "none" and the empty name, so names are matched exactly as the
  // error message lists them. Each refusal carries the same list, and the loop keeps the last one
  // parsed.
  for (const std::string bad : {"none", "", "AVX2"}) {
    o.env = {"TXT2SHEET_VECTOR=" + bad};
    runprog::Result r = runprog::run(o);
    const std::string tail = ", not \"" + bad + "\"\n";
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    // The message must be longer than its fixed head and tail, so the list between them is not
    // empty.
    ASSERT_GT(r.err.size(), head.size() + tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    std::string list = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
    names.clear();
    // The list is a sequence of names, each preceded by one space. A missing space fails the
    // ASSERT.
    for (size_t at = 0; at < list.size();) {
      ASSERT_EQ(list[at], ' ') << list;
      size_t end = list.find(' ', at + 1);
      // For the last name, end is npos, and passing npos as the length takes the rest of the list.
      names.push_back(list.substr(at + 1, end == std::string::npos ? end : end - at - 1));
      at = end == std::string::npos ? list.size() : end;
    }
  }
  // The last copy is the one every machine of the architecture runs.
  ASSERT_FALSE(names.empty());
  EXPECT_TRUE(names.back() == "sse2" || names.back() == "neon" || names.back() == "swar")
      << names.back();
  for (const std::string &name : names) {
    o.env = {"TXT2SHEET_VECTOR=" + name};
    // Each copy runs twice. First it runs alone. Then it runs with two threads and 61-byte pieces,
    // so piece edges cut through tokens and quoted fields. The piece-0 run comes first because the
    // insert adds to the same env for the second.
    for (int piece : {0, 61}) {
      if (piece)
        o.env.insert(o.env.end(), {"TXT2SHEET_THREADS=2", "TXT2SHEET_PIECEBYTES=61"});
      runprog::Result r = runprog::run(o);
      EXPECT_EQ(r.status, 0) << name;
      EXPECT_EQ(r.out, want.out) << name << " in pieces of " << piece;
      EXPECT_EQ(r.err, want.err) << name;
    }
  }
}

// Start-cell parsing as the binary does it. Letters are upper-cased and at most two are kept
// ("abc" gives AB). Digits may come before the letters ("9z" gives Z9). A sign or blank is passed
// over ("x-5" gives X5). A second run of letters or digits is ignored ("a1b2" gives A1). A missing
// part defaults to column A or row 0.
TEST(CommandLine, StartCell) {
  struct {
    std::string arg, cell, col;
  } cells[] = {
      {"a0", "A0", "A"},     {"A0", "A0", "A"},     {"ab3", "AB3", "AB"},
      {"Ab3", "AB3", "AB"},  {"zz", "ZZ0", "ZZ"},   {"12", "A12", "A"},
      {"c2d", "C2", "C"},    {"x-5", "X5", "X"},    {"abc", "AB0", "AB"},
      {"9z", "Z9", "Z"},     {"a1b2", "A1", "A"},   {"", "A0", "A"},
      {"-+.", "A0", "A"},    {"4b5", "B4", "B"},    {"b 7", "B7", "B"},
      {"007q", "Q7", "Q"},   {"[a]", "A0", "A"},
  };
  std::vector<Case> cases;
  // The case name quotes the argument, so the empty-argument entry stays readable in failure
  // messages.
  for (const auto &c : cells)
    cases.push_back({"-s '" + c.arg + "'", {"-s", c.arg}, "a\n",
                     label(c.cell, "a") + fmt(c.col, 2, 0)});
  runcases(cases);
}

// ---------------------------------------------------------------------
// Where fields land

TEST(Layout, CellsOfLinesAndBlocks) {
  std::vector<Case> cases = {
      {"fields go across, lines go down", {}, "x y\nz\n",
       label("A0", "x") + label("B0", "y") + label("A1", "z") +
           fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"an empty line still moves down", {}, "a\n\nb\n",
       label("A0", "a") + label("A2", "b") + fmt("A", 2, 0)},
      {"an empty line moves by the row step", {"-R", "3"}, "a\n\nb\n",
       label("A0", "a") + label("A6", "b") + fmt("A", 2, 0)},
      {"trailing delimiters write nothing", {}, "a b \t\nc\n",
       label("A0", "a") + label("B0", "b") + label("A1", "c") +
           fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"last line without a newline", {}, "a b\nc",
       label("A0", "a") + label("B0", "b") + label("A1", "c") +
           fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"start cell and row step", {"-s", "c5", "-R", "2"}, "a b\nc\n",
       label("C5", "a") + label("D5", "b") + label("C7", "c") +
           fmt("C", 2, 0) + fmt("D", 2, 0)},
      {"a negative row step writes a minus sign", {"-R", "-1"}, "a\nb\nc\n",
       label("A0", "a") + label("A-1", "b") + label("A-2", "c") +
           fmt("A", 2, 0)},
      {"a block of two lines wraps and overwrites", {"-n", "2"},
       "a b\nc d\ne f\n",
       label("A0", "a") + label("B0", "b") + label("A1", "c") +
           label("B1", "d") + label("B0", "e") + label("C0", "f") +
           fmt("A", 2, 0) + fmt("B", 2, 0) + fmt("C", 2, 0),
       wrapnote(3)},
      {"a wrap goes back to the start row", {"-s", "b2", "-n", "2", "-R", "3"},
       "a\nb\nc\n",
       label("B2", "a") + label("B5", "b") + label("C2", "c") +
           fmt("B", 2, 0) + fmt("C", 2, 0)},
      {"the column step moves whole blocks", {"-n", "1", "-C", "3"},
       "a b\nc\n",
       label("A0", "a") + label("B0", "b") + label("D0", "c") +
           fmt("A", 2, 0) + fmt("B", 2, 0) + fmt("D", 2, 0)},
      {"row mode", {"-r"}, "a b c\nd\n",
       label("A0", "a") + label("A1", "b") + label("A2", "c") +
           label("B0", "d") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"row mode with a column step", {"-r", "-C", "3"}, "a b\nc\n",
       label("A0", "a") + label("A1", "b") + label("D0", "c") +
           fmt("A", 2, 0) + fmt("D", 2, 0)},
      {"row mode wraps to the start column", {"-r", "-n", "2"},
       "a b\nc\nd\n",
       label("A0", "a") + label("A1", "b") + label("B0", "c") +
           label("A1", "d") + fmt("A", 2, 0) + fmt("B", 2, 0),
       wrapnote(3)},
      {"row mode moves blocks by the row step", {"-r", "-n", "1", "-R", "4"},
       "a b\nc\n",
       label("A0", "a") + label("A1", "b") + label("A4", "c") +
           fmt("A", 2, 0)},
      {"row mode keeps leading delimiters with -k", {"-r", "-k"}, " a\n",
       label("A1", "a") + fmt("A", 2, 0)},
      {"-L writes leftstring", {"-L"}, "x 1 \"2\"\n",
       leftlabel("A0", "x") + num("B0", "1") + leftlabel("C0", "2") +
           fmt("A", 2, 0) + fmt("B", 2, 0) + fmt("C", 2, 0)},
  };
  for (const char *n : {"1", "0", "-3", "x"})
    cases.push_back({"every line ends a block with -n "s + n, {"-n", n},
                     "a b\nc\nd\n",
                     label("A0", "a") + label("B0", "b") + label("B0", "c") +
                         label("C0", "d") + fmt("A", 2, 0) + fmt("B", 2, 0) +
                         fmt("C", 2, 0),
                     wrapnote(2)});
  runcases(cases);
}

// The layout wraps back to the first row (in row mode: column) every -n
// lines; the first field of a later block that lands between the least
// and the greatest column (row) of earlier blocks' fields is reported,
// once a run, with its line. The conversion goes on as before.
TEST(Layout, WrapOntoWrittenCellsIsReportedOnce) {
  std::string many, manywant;
  for (int i = 0; i < 20001; i++) {
    many += "1 2\n";
    // Rows restart at 0 for the wrapped line, and its columns shift by one step.
    int row = i % 20000;
    std::string c0 = i < 20000 ? "A" : "B", c1 = i < 20000 ? "B" : "C";
    manywant += num(c0 + std::to_string(row), "1") + num(c1 + std::to_string(row), "2");
  }
  runcases(std::vector<Case>{
      {"blocks side by side do not overlap", {"-f", "-n", "2", "-C", "5"},
       "a b c\nd e f\ng h i\n",
       label("A0", "a") + label("B0", "b") + label("C0", "c") + label("A1", "d") +
           label("B1", "e") + label("C1", "f") + label("F0", "g") + label("G0", "h") +
           label("H0", "i")},
      {"the next block starts inside the first", {"-f", "-n", "2"},
       "a b c\nd e f\ng h i\n",
       label("A0", "a") + label("B0", "b") + label("C0", "c") + label("A1", "d") +
           label("B1", "e") + label("C1", "f") + label("B0", "g") + label("C0", "h") +
           label("D0", "i"),
       wrapnote(3)},
      {"said once, at the first such field", {"-f", "-n", "1"}, "a b\nc d\ne f\n",
       label("A0", "a") + label("B0", "b") + label("B0", "c") + label("C0", "d") +
           label("C0", "e") + label("D0", "f"),
       wrapnote(2)},
      {"the default block of 20000 lines", {"-f", "-P"}, many, manywant, wrapnote(20001)},
      {"a later field of the line lands inside", {"-f", "-n", "1", "-s", "c0", "-C", "-2"},
       "a\nb c d\n",
       label("C0", "a") + label("A0", "b") + label("B0", "c") + label("C0", "d"),
       wrapnote(2)},
      {"just past the earlier blocks", {"-f", "-n", "1", "-C", "2"}, "a b\nc d\ne\n",
       label("A0", "a") + label("B0", "b") + label("C0", "c") + label("D0", "d") +
           label("E0", "e")},
      {"-k: the first field stands past the line's start", {"-f", "-k", "-d", ",", "-n", "1"},
       ",,a\nb\nc,d\n",
       label("C0", "a") + label("B0", "b") + label("C0", "c") + label("D0", "d"),
       wrapnote(3)},
      {"a block without fields watches nothing", {"-f", "-n", "1"}, "\na\nb\n",
       label("B0", "a") + label("C0", "b")},
      {"empty lines count", {"-f", "-n", "2"}, "a b\n\n\nc\n",
       label("A0", "a") + label("B0", "b") + label("B1", "c"), wrapnote(4)},
      {"row mode: rows", {"-f", "-r", "-n", "2"}, "a b\nc\nd e\n",
       label("A0", "a") + label("A1", "b") + label("B0", "c") + label("A1", "d") +
           label("A2", "e"),
       wrapnote(3)},
      {"row mode: blocks apart", {"-f", "-r", "-n", "1", "-R", "3"}, "a b c\nd\n",
       label("A0", "a") + label("A1", "b") + label("A2", "c") + label("A3", "d")},
      {"before the field's own messages", {"-f", "-n", "1", "-C", "0"},
       "a\n" + rep(1000, 'w') + "\n",
       label("A0", "a") + label("A0", rep(999, 'w')),
       wrapnote(2) + "Field cut to 999 bytes: A0\n"},
  });
}

// ---------------------------------------------------------------------
// Splitting lines into fields

TEST(Fields, Delimiters) {
  // Traced: without -k, a run of blanks or delimiters counts as one and leading ones are skipped.
  // With -k every byte counts, so "a \t b" puts b at D0, and " \ta" puts a at C0. A trailing CR
  // stays in the last field, so "b\r" gets width 3 and raises the CR LF note. Labels go out
  // unescaped, and an inner quote raises the quote note.
  runcases(std::vector<Case>{
      {"a run of blanks counts once", {}, "a \t b\n",
       label("A0", "a") + label("B0", "b") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"-k: every blank counts", {"-k"}, "a \t b\n",
       label("A0", "a") + label("D0", "b") + fmt("A", 2, 0) + fmt("D", 2, 0)},
      {"leading blanks are ignored", {}, " \ta b\n",
       label("A0", "a") + label("B0", "b") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"-k: leading blanks move", {"-k"}, " \ta\n",
       label("C0", "a") + fmt("C", 2, 0)},
      {"-d , makes blanks field bytes", {"-d", ","}, "a, b\tc,d\n",
       label("A0", "a") + label("B0", " b\tc") + label("C0", "d") +
           fmt("A", 2, 0) + fmt("B", 5, 0) + fmt("C", 2, 0)},
      {"-d , a run of commas counts once", {"-d", ","}, "a,,b\n",
       label("A0", "a") + label("B0", "b") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"-d , -k every comma counts", {"-k", "-d", ","}, "a,,b\n",
       label("A0", "a") + label("C0", "b") + fmt("A", 2, 0) + fmt("C", 2, 0)},
      {"-d , -k a leading comma moves", {"-k", "-d", ","}, ",a\n",
       label("B0", "a") + fmt("B", 2, 0)},
      {"-d space leaves tab a field byte", {"-d", " "}, "a\tb  c\n",
       label("A0", "a\tb") + label("B0", "c") + fmt("A", 4, 0) +
           fmt("B", 2, 0)},
      {"-d '' only NUL delimits", {"-d", ""}, "a b\tc\0d\n"s,
       label("A0", "a b\tc") + label("B0", "d") + fmt("A", 6, 0) +
           fmt("B", 2, 0)},
      {"-d quote: quotes delimit, no quoted fields", {"-d", "\""},
       "\"x y\"z\"\"w\n",
       label("A0", "x y") + label("B0", "z") + label("C0", "w") +
           fmt("A", 4, 0) + fmt("B", 2, 0) + fmt("C", 2, 0)},
      {"a carriage return is a field byte", {}, "a b\r\n",
       label("A0", "a") + label("B0", "b\r") + fmt("A", 2, 0) +
           fmt("B", 3, 0),
       crlfnote(1)},
      {"bytes above 0x7f are field bytes", {}, "\xc3\xa9t\xc3\xa9 x\n",
       label("A0", "\xc3\xa9t\xc3\xa9") + label("B0", "x") + fmt("A", 6, 0) +
           fmt("B", 2, 0)},
      {"labels are written unescaped", {}, "a\\b c\"d %s%n\n",
       "rightstring A0 = \"a\\b\"\nrightstring B0 = \"c\"d\"\n"
       "rightstring C0 = \"%s%n\"\n" +
           fmt("A", 4, 0) + fmt("B", 4, 0) + fmt("C", 5, 0),
       quotenote(1)},
      {"a carriage return alone is a field", {}, "\r\n",
       label("A0", "\r") + fmt("A", 2, 0), crlfnote(1)},
      {"vertical tab and form feed are field bytes", {}, "a\vb\fc d\n",
       label("A0", "a\vb\fc") + label("B0", "d") + fmt("A", 6, 0) +
           fmt("B", 2, 0)},
      {"a long run of blanks counts once", {},
       "a" + rep(200000, ' ') + "\t" + rep(100000, ' ') + "b\n",
       label("A0", "a") + label("B0", "b") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"empty input", {}, "", ""},
      {"only blanks and newlines", {}, "  \n\t\n\n", ""},
  });
}

TEST(Fields, QuotedFields) {
  // Traced: a quote opens a field only at its start, and an unclosed quote takes the rest of the
  // line or input. Bytes after a closing quote start a new field in the same cell, so "\"ab\"12"
  // writes a label and then a number, both to A0. Empty quotes give an empty label, which adds no
  // format line for its column.
  runcases(std::vector<Case>{
      {"blanks inside quotes", {}, "\"hello world\" x\n",
       label("A0", "hello world") + label("B0", "x") + fmt("A", 12, 0) +
           fmt("B", 2, 0)},
      {"an unclosed quote takes the rest of the line", {}, "a \"b c\nd\n",
       label("A0", "a") + label("B0", "b c") + label("A1", "d") +
           fmt("A", 2, 0) + fmt("B", 4, 0)},
      {"an unclosed quote at the end of input", {}, "x \"b c",
       label("A0", "x") + label("B0", "b c") + fmt("A", 2, 0) +
           fmt("B", 4, 0)},
      {"empty quotes are an empty label", {}, "\"\" b\n",
       label("A0", "") + label("B0", "b") + fmt("B", 2, 0)},
      {"text after a closing quote shares the cell", {}, "\"ab\"12 e\n",
       label("A0", "ab") + num("A0", "12") + label("B0", "e") +
           fmt("A", 3, 0) + fmt("B", 2, 0)},
      {"two quoted fields back to back", {}, "\"a\"\"bc\"\n",
       label("A0", "a") + label("A0", "bc") + fmt("A", 3, 0)},
      {"a quote inside an unquoted field is a byte", {}, "a\"b\" c\n",
       label("A0", "a\"b\"") + label("B0", "c") + fmt("A", 5, 0) +
           fmt("B", 2, 0),
       quotenote(1)},
      {"a quoted field after leading blanks", {}, "  \"x\"\n",
       label("A0", "x") + fmt("A", 2, 0)},
      {"a tab inside quotes", {}, "\"a\tb\"\n",
       label("A0", "a\tb") + fmt("A", 4, 0)},
      {"a lone quote at the end of input", {}, "x \"",
       label("A0", "x") + label("B0", "") + fmt("A", 2, 0)},
      {"-d , commas inside quotes", {"-d", ","}, "\"a,b\",c\n",
       label("A0", "a,b") + label("B0", "c") + fmt("A", 4, 0) +
           fmt("B", 2, 0)},
  });
}

// ---------------------------------------------------------------------
// Numbers and labels

TEST(Numbers, LetOrLabel) {
  // The default rule makes a number of any field that starts with a digit, sign or point, holds
  // only those bytes and e or E, has a digit, and has no sign after its last digit. So "--5", "1e"
  // and "1.2.3" are numbers, while "5-", "." and "1e+" are labels. "12\r" fails on the CR. Under
  // -P a sign or e makes a label. Quoted fields are always labels.
  runcases(std::vector<Case>{
      {"numbers, labels and quoted numbers", {},
       "12 apple \"3.5\" -3.5 1e5 --5 5- .\n",
       num("A0", "12") + label("B0", "apple") + label("C0", "3.5") +
           num("D0", "-3.5") + num("E0", "1e5") + num("F0", "--5") +
           label("G0", "5-") + label("H0", ".") + fmt("A", 3, 0) +
           fmt("B", 6, 0) + fmt("C", 4, 0) + fmt("D", 5, 1) + fmt("E", 4, 0) +
           fmt("F", 4, 0) + fmt("G", 3, 0) + fmt("H", 2, 0)},
      {"looser forms are numbers", {}, "1e 1.2.3 1-2 1e5e5 .5 5. +7\n",
       num("A0", "1e") + num("B0", "1.2.3") + num("C0", "1-2") +
           num("D0", "1e5e5") + num("E0", ".5") + num("F0", "5.") +
           num("G0", "+7") + fmt("A", 3, 0) + fmt("B", 6, 3) +
           fmt("C", 4, 0) + fmt("D", 6, 0) + fmt("E", 3, 1) + fmt("F", 3, 0) +
           fmt("G", 3, 0)},
      {"near misses are labels", {}, "+ - 1e+ 12abc 0x1F e5 12\r\n",
       label("A0", "+") + label("B0", "-") + label("C0", "1e+") +
           label("D0", "12abc") + label("E0", "0x1F") + label("F0", "e5") +
           label("G0", "12\r") + fmt("A", 2, 0) + fmt("B", 2, 0) +
           fmt("C", 4, 0) + fmt("D", 6, 0) + fmt("E", 5, 0) + fmt("F", 3, 0) +
           fmt("G", 4, 0),
       crlfnote(1)},
      {"-S makes every field a label", {"-S"}, "12 \"3\" x -1.5\n",
       label("A0", "12") + label("B0", "3") + label("C0", "x") +
           label("D0", "-1.5") + fmt("A", 3, 0) + fmt("B", 2, 0) +
           fmt("C", 2, 0) + fmt("D", 5, 0)},
      {"-P allows digits and points only", {"-P"},
       "3.5 -3 +3 1e5 1E5 .5 1.2.3\n",
       num("A0", "3.5") + label("B0", "-3") + label("C0", "+3") +
           label("D0", "1e5") + label("E0", "1E5") + num("F0", ".5") +
           num("G0", "1.2.3") + fmt("A", 4, 1) + fmt("B", 3, 0) +
           fmt("C", 3, 0) + fmt("D", 4, 0) + fmt("E", 4, 0) + fmt("F", 3, 1) +
           fmt("G", 6, 3)},
      {"-d , a blank around a number makes a label", {"-d", ","},
       " 12,12, 7 ,7\n",
       label("A0", " 12") + num("B0", "12") + label("C0", " 7 ") +
           num("D0", "7") + fmt("A", 4, 0) + fmt("B", 3, 0) + fmt("C", 4, 0) +
           fmt("D", 2, 0)},
  });
}

// ---------------------------------------------------------------------
// The column table and the format summary

TEST(ColumnTable, FormatSummary) {
  // Traced: "12", "3.25" and "1234" have a widest whole part of 4 and at most 2 fraction digits,
  // giving width 7 and precision 2. Forty leading commas under -k put x in column 40, named AO.
  // Its format line comes after B, so the summary is ordered by column number and not by name.
  runcases(std::vector<Case>{
      {"road of one line", {}, "12 apple 3.5\n",
       "let A0 = 12\n"
       "rightstring B0 = \"apple\"\n"
       "let C0 = 3.5\n"
       "format A 3 0\n"
       "format B 6 0\n"
       "format C 4 1\n"},
      {"width and precision over one column", {}, "12\n3.25\n1234\n",
       "let A0 = 12\n"
       "let A1 = 3.25\n"
       "let A2 = 1234\n"
       "format A 7 2\n"},
      {"the whole part keeps room for the precision", {}, "1.2345\n123\n",
       num("A0", "1.2345") + num("A1", "123") + fmt("A", 8, 4)},
      {"a label alone in B", {"-s", "b"}, "apple\n",
       "rightstring B0 = \"apple\"\n"
       "format B 6 0\n"},
      {"a wider label and a number share a column", {}, "abcdefgh\n1.5\n",
       label("A0", "abcdefgh") + num("A1", "1.5") + fmt("A", 9, 1)},
      {"only empty fields give no format line", {"-s", "c"}, "\"\"\n\"\"\n",
       label("C0", "") + label("C1", "")},
      {"columns are summarised in ascending order", {"-k", "-d", ","},
       rep(40, ',') + "x\nb,c\n",
       label("AO0", "x") + label("A1", "b") + label("B1", "c") +
           fmt("A", 2, 0) + fmt("B", 2, 0) + fmt("AO", 2, 0)},
      {"-f writes no format lines", {"-f"}, "12 apple 3.5\n",
       "let A0 = 12\n"
       "rightstring B0 = \"apple\"\n"
       "let C0 = 3.5\n"},
  });
}

// A column's width fits all of its cells in any order: the longest label,
// or the widest whole part (length less fraction digits) beside the most
// fraction digits. Each case is run in both orders of its lines.
TEST(ColumnTable, WidthDoesNotDependOnTheOrderOfCells) {
  // Worked: "1000" has whole part 4 and "0.125" has 3 fraction digits, so the width is 4+3+1 = 8.
  // "-1e+10" has no point, so all 6 bytes are whole part, giving 6+1+1 = 8 with the "0.5" beside
  // it. "5." counts its point in the whole part, giving 2+2+1 = 5 with "1.25".
  static const struct {
    std::string name, first, second, format;
  } cases[] = {
      {"a whole number, then more fraction digits", "1000", "0.125", fmt("A", 8, 3)},
      {"a long fraction, then a long whole part", "1.2345", "123", fmt("A", 8, 4)},
      {"a label, then a number that needs more", "abcd", "123.45", fmt("A", 7, 2)},
      {"a label wider than any number", "abcdefgh", "1.5", fmt("A", 9, 1)},
      {"exponent and sign count as whole part", "-1e+10", "0.5", fmt("A", 8, 1)},
      {"a point with nothing after it", "5.", "1.25", fmt("A", 5, 2)},
  };
  std::vector<Case> runs;
  for (const auto &c : cases) {
    // Texts starting with a lower-case letter are labels. Every number in the table starts with a
    // digit or '-', both below 'a' in ASCII.
    auto cell = [](const std::string &row, const std::string &t) {
      return t[0] >= 'a' ? label("A" + row, t) : num("A" + row, t);
    };
    runs.push_back({c.name, {}, c.first + "\n" + c.second + "\n",
                    cell("0", c.first) + cell("1", c.second) + c.format});
    runs.push_back({c.name + ", other order", {}, c.second + "\n" + c.first + "\n",
                    cell("0", c.second) + cell("1", c.first) + c.format});
  }
  runcases(runs);
}

TEST(ColumnTable, RefusedColumns) {
  const std::string wider = "The table can't be any wider\n";
  runcases(std::vector<Case>{
      {"ZZ is recorded again in a full table", {"-s", "zz"}, "a\nbbbb\n",
       label("ZZ0", "a") + label("ZZ1", "bbbb") + fmt("ZZ", 5, 0)},
      {"ZZ reached by column steps", {"-C", "701", "-n", "2"},
       "a\nb\nc\ndddd\n",
       label("A0", "a") + label("A1", "b") + label("ZZ0", "c") +
           label("ZZ1", "dddd") + fmt("A", 2, 0) + fmt("ZZ", 5, 0)},
      {"ZZ recorded once ZY filled the table", {"-C", "700", "-n", "1"},
       "x\na bbb\n",
       label("A0", "x") + label("ZY0", "a") + label("ZZ0", "bbb") +
           fmt("A", 2, 0) + fmt("ZY", 2, 0) + fmt("ZZ", 4, 0)},
      {"-f: nothing to say for ZZ either", {"-f", "-s", "zz"}, "a\nb\n",
       label("ZZ0", "a") + label("ZZ1", "b")},
      {"the column after ZZ", {"-s", "zz"}, "a b\n",
       label("ZZ0", "a") + label("??0", "b") + fmt("ZZ", 2, 0),
       "coltoa: invalid col: 702\n" + wider +
           "coltoa: invalid col: 702\nInvalid column used: ??\n"},
      {"far beyond ZZ by column steps", {"-C", "701", "-n", "1"},
       "a\nb\nc\n",
       label("A0", "a") + label("ZZ0", "b") + label("??0", "c") +
           fmt("A", 2, 0) + fmt("ZZ", 2, 0),
       "coltoa: invalid col: 1402\n" + wider +
           "coltoa: invalid col: 1402\nInvalid column used: ??\n"},
      {"a negative column", {"-C", "-1", "-n", "1"}, "a\nb\n",
       label("A0", "a") + label("??0", "b") + fmt("A", 2, 0),
       "coltoa: invalid col: -1\ncoltoa: invalid col: -1\n"
       "Invalid column used: ??\n"},
      {"columns past 32 bits are still refused",
       {"-s", "c", "-C", "2147483647", "-n", "1"}, "a\nb\nc\n",
       label("C0", "a") + label("??0", "b") + label("??0", "c") +
           fmt("C", 2, 0),
       "coltoa: invalid col: 2147483649\n" + wider +
           "coltoa: invalid col: 2147483649\nInvalid column used: ??\n"
           "coltoa: invalid col: 4294967296\n" +
           wider + "coltoa: invalid col: 4294967296\nInvalid column used: ??\n"},
      {"negative columns past 32 bits are still refused",
       {"-C", "-2147483648", "-n", "1"}, "a\nb\nc\n",
       label("A0", "a") + label("??0", "b") + label("??0", "c") +
           fmt("A", 2, 0),
       "coltoa: invalid col: -2147483648\ncoltoa: invalid col: -2147483648\n"
       "Invalid column used: ??\n"
       "coltoa: invalid col: -4294967296\ncoltoa: invalid col: -4294967296\n"
       "Invalid column used: ??\n"},
  });
}

// ---------------------------------------------------------------------
// Fields longer than the field buffer

TEST(LongFields, CutTo999Bytes) {
  // 999 bytes is the most a cell keeps, so the format width tops out at 1000. The cut message
  // names the cell. The dropped rest never becomes a new field. A quoted field's cut ends at its
  // closing quote, so "z" after it still lands in B0. 999 sevens followed by "abc" is a number
  // after the cut.
  const std::string x999 = rep(999, 'x');
  runcases(std::vector<Case>{
      {"999 bytes fit", {}, x999 + " y\n",
       label("A0", x999) + label("B0", "y") + fmt("A", 1000, 0) +
           fmt("B", 2, 0)},
      {"1000 bytes are cut", {}, rep(1000, 'x') + " y\n",
       label("A0", x999) + label("B0", "y") + fmt("A", 1000, 0) +
           fmt("B", 2, 0),
       "Field cut to 999 bytes: A0\n"},
      {"the rest is dropped, not a new field", {},
       rep(999, 'a') + rep(3000, 'b') + "\tc\n",
       label("A0", rep(999, 'a')) + label("B0", "c") + fmt("A", 1000, 0) +
           fmt("B", 2, 0),
       "Field cut to 999 bytes: A0\n"},
      {"a quoted field is cut up to its closing quote", {},
       "x \"" + rep(1200, 'q') + " more\"z\n",
       label("A0", "x") + label("B0", rep(999, 'q')) + label("B0", "z") +
           fmt("A", 2, 0) + fmt("B", 1000, 0),
       "Field cut to 999 bytes: B0\n"},
      {"an unclosed quoted field is cut up to the newline", {},
       "\"" + rep(1500, 'q') + "\nz\n",
       label("A0", rep(999, 'q')) + label("A1", "z") + fmt("A", 1000, 0),
       "Field cut to 999 bytes: A0\n"},
      {"999 quoted bytes fit", {}, "\"" + rep(999, 'q') + "\"\n",
       label("A0", rep(999, 'q')) + fmt("A", 1000, 0)},
      {"1000 quoted bytes are cut", {}, "\"" + rep(1000, 'q') + "\"\n",
       label("A0", rep(999, 'q')) + fmt("A", 1000, 0),
       "Field cut to 999 bytes: A0\n"},
      {"a field over many input blocks", {}, rep(300000, 'z') + " y\n",
       label("A0", rep(999, 'z')) + label("B0", "y") + fmt("A", 1000, 0) +
           fmt("B", 2, 0),
       "Field cut to 999 bytes: A0\n"},
      {"a quoted field over many input blocks", {},
       "\"" + rep(300000, ' ') + "\" y\n",
       label("A0", rep(999, ' ')) + label("B0", "y") + fmt("A", 1000, 0) +
           fmt("B", 2, 0),
       "Field cut to 999 bytes: A0\n"},
      {"a cut field is classified on the bytes kept", {},
       rep(999, '7') + "abc\n", num("A0", rep(999, '7')) + fmt("A", 1000, 0),
       "Field cut to 999 bytes: A0\n"},
      {"two cut fields, two messages", {"-r"},
       rep(1001, 'a') + " " + rep(2000, 'b') + "\n",
       label("A0", rep(999, 'a')) + label("A1", rep(999, 'b')) +
           fmt("A", 1000, 0),
       "Field cut to 999 bytes: A0\nField cut to 999 bytes: A1\n"},
      {"a cut field in ZZ of a full table", {"-s", "zz"},
       "a\n" + rep(1000, 'w') + "\n",
       label("ZZ0", "a") + label("ZZ1", rep(999, 'w')) + fmt("ZZ", 1000, 0),
       "Field cut to 999 bytes: ZZ1\n"},
      {"a cut field beyond ZZ", {"-s", "zz"}, "a " + rep(1000, 'w') + "\n",
       label("ZZ0", "a") + label("??0", rep(999, 'w')) + fmt("ZZ", 2, 0),
       "coltoa: invalid col: 702\ncoltoa: invalid col: 702\n"
       "Field cut to 999 bytes: ??0\n"
       "The table can't be any wider\n"
       "coltoa: invalid col: 702\nInvalid column used: ??\n"},
  });
}

// ---------------------------------------------------------------------
// NUL bytes: dropped while NUL is no delimiter, a delimiter after -d

TEST(NulBytes, DroppedWithoutDelimiterOption) {
  // Without -d, NUL bytes vanish before anything else sees them, and they are not counted toward
  // the 999-byte limit. 500 x's, 600 NULs and 499 y's keep all 999 visible bytes, with no message.
  runcases(std::vector<Case>{
      {"inside a field", {}, "a\0b c\n"s,
       label("A0", "ab") + label("B0", "c") + fmt("A", 3, 0) + fmt("B", 2, 0)},
      {"inside a number", {}, "1\0002 3\n"s,
       num("A0", "12") + num("B0", "3") + fmt("A", 3, 0) + fmt("B", 2, 0)},
      {"inside quotes", {}, "\"a\0b\" c\n"s,
       label("A0", "ab") + label("B0", "c") + fmt("A", 3, 0) + fmt("B", 2, 0)},
      {"right after an opening quote", {}, "\"\0\"x\n"s,
       label("A0", "") + label("A0", "x") + fmt("A", 2, 0)},
      {"right after a closing quote", {}, "\"a\"\0b\n"s,
       label("A0", "a") + label("A0", "b") + fmt("A", 2, 0)},
      {"between two bytes of a field", {}, "a\0\0\0b\n"s,
       label("A0", "ab") + fmt("A", 3, 0)},
      {"in a run of blanks", {}, "a \0 b\n"s,
       label("A0", "a") + label("B0", "b") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"in a run of blanks with -k", {"-k"}, "a \0 b\n"s,
       label("A0", "a") + label("C0", "b") + fmt("A", 2, 0) + fmt("C", 2, 0)},
      {"before the first field", {"-k"}, "\0 a\n"s,
       label("B0", "a") + fmt("B", 2, 0)},
      {"alone on a line", {}, "\0\nx\n"s, label("A1", "x") + fmt("A", 2, 0)},
      {"the whole input", {}, "\0\0\0"s, ""},
      {"not counted towards the cut", {},
       rep(500, 'x') + rep(600, '\0') + rep(499, 'y') + " z\n",
       label("A0", rep(500, 'x') + rep(499, 'y')) + label("B0", "z") +
           fmt("A", 1000, 0) + fmt("B", 2, 0)},
  });
}

TEST(NulBytes, DelimiterAfterDelimiterOption) {
  // Once -d is given, NUL also delimits. In "a,\0b" the comma run ends at the NUL, which counts as
  // a second delimiter, so b goes to C0. A NUL inside quotes ends the field there, and the text
  // after it, "cd\"", becomes a label holding a bare quote.
  runcases(std::vector<Case>{
      {"-d , NUL delimits", {"-d", ","}, "a\0b,c\n"s,
       label("A0", "a") + label("B0", "b") + label("C0", "c") +
           fmt("A", 2, 0) + fmt("B", 2, 0) + fmt("C", 2, 0)},
      {"-d , a run may start at NUL", {"-d", ","}, "a\0,,b\n"s,
       label("A0", "a") + label("B0", "b") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"-d , a NUL stops a run", {"-d", ","}, "a,\0b\n"s,
       label("A0", "a") + label("C0", "b") + fmt("A", 2, 0) + fmt("C", 2, 0)},
      {"-d , two NULs are two delimiters", {"-d", ","}, "a\0\0b\n"s,
       label("A0", "a") + label("C0", "b") + fmt("A", 2, 0) + fmt("C", 2, 0)},
      {"-d , -k", {"-k", "-d", ","}, "a\0,b\n"s,
       label("A0", "a") + label("C0", "b") + fmt("A", 2, 0) + fmt("C", 2, 0)},
      {"-d , a leading NUL is ignored", {"-d", ","}, "\0a\n"s,
       label("A0", "a") + fmt("A", 2, 0)},
      {"-d , a NUL ends a quoted field", {"-d", ","}, "\"ab\0cd\",e\n"s,
       label("A0", "ab") + label("B0", "cd\"") + label("C0", "e") +
           fmt("A", 3, 0) + fmt("B", 4, 0) + fmt("C", 2, 0),
       quotenote(1)},
      {"-d '' two NULs are two delimiters", {"-d", ""}, "a\0\0b\n"s,
       label("A0", "a") + label("C0", "b") + fmt("A", 2, 0) + fmt("C", 2, 0)},
  });
}

// ---------------------------------------------------------------------
// Delimiter bytes the description leaves open

TEST(Delimiters, HighBytesAndNewline) {
  // High bytes work as delimiters, and byte 0xff is not taken for end of input. A newline given as
  // -d still ends lines, so the blank in "a b" is not a delimiter and the second line goes to A1.
  runcases(std::vector<Case>{
      {"-d byte 0xa7 splits", {"-d", "\xa7"}, "a\xa7" "b\xa7\xa7" "c\n",
       label("A0", "a") + label("B0", "b") + label("C0", "c") +
           fmt("A", 2, 0) + fmt("B", 2, 0) + fmt("C", 2, 0)},
      {"-d byte 0xa7 with -k", {"-k", "-d", "\xa7"}, "a\xa7\xa7" "b\n",
       label("A0", "a") + label("C0", "b") + fmt("A", 2, 0) + fmt("C", 2, 0)},
      {"-d byte 0x80 between numbers", {"-d", "\x80"}, "1\x80" "2\n",
       num("A0", "1") + num("B0", "2") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"-d byte 0xff is not the end of input", {"-d", "\xff"},
       "a\xff" "b\xff",
       label("A0", "a") + label("B0", "b") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"-d newline: lines still end", {"-d", "\n"}, "a b\nc\n",
       label("A0", "a b") + label("A1", "c") + fmt("A", 4, 0)},
      {"-d newline: a newline ends a run begun at NUL", {"-d", "\n"},
       "a b\0\nc\n"s,
       label("A0", "a b") + label("A1", "c") + fmt("A", 4, 0)},
      {"-d newline: NULs then a newline", {"-d", "\n"}, "a\0\0\nb\n"s,
       label("A0", "a") + label("A1", "b") + fmt("A", 2, 0)},
  });
}

// ---------------------------------------------------------------------
// Positions are 64-bit; option values are clamped to 32 bits

TEST(Positions, RowsBeyond32Bits) {
  runcases(std::vector<Case>{
      {"rows grow past 2^31", {"-s", "a2147483647", "-R", "2147483647"},
       "a\nb\nc\n",
       label("A2147483647", "a") + label("A4294967294", "b") +
           label("A6442450941", "c") + fmt("A", 2, 0)},
      {"negative rows grow past -2^31", {"-R", "-99999999999"}, "a\nb\nc\n",
       label("A0", "a") + label("A-2147483648", "b") +
           label("A-4294967296", "c") + fmt("A", 2, 0)},
      {"-R is clamped to 2147483647", {"-R", "99999999999"}, "a\nb\nc\n",
       label("A0", "a") + label("A2147483647", "b") +
           label("A4294967294", "c") + fmt("A", 2, 0)},
      {"-n is clamped, not wrapped", {"-n", "4294967295"}, "a\nb\n",
       label("A0", "a") + label("A1", "b") + fmt("A", 2, 0)},
      {"-C is clamped, not wrapped", {"-C", "4294967297", "-n", "1"},
       "a\nb\n", label("A0", "a") + label("??0", "b") + fmt("A", 2, 0),
       "coltoa: invalid col: 2147483647\nThe table can't be any wider\n"
       "coltoa: invalid col: 2147483647\nInvalid column used: ??\n"},
      {"-s row saturates", {"-s", "a99999999999"}, "a\nb\n",
       label("A2147483647", "a") + label("A2147483648", "b") +
           fmt("A", 2, 0)},
      {"row mode rows past 2^31", {"-r", "-s", "2147483647"}, "a b\n",
       label("A2147483647", "a") + label("A2147483648", "b") +
           fmt("A", 2, 0)},
  });
}

// ---------------------------------------------------------------------
// Input and output far larger than any buffer: every token and command
// lands somewhere across a block edge.

TEST(Streams, LargeInputLineByLine) {
  // Lines cycle through six shapes. The expected output and messages are built alongside the
  // input. The input is large enough that fields, the NUL, the CR LF and the cut all straddle the
  // converter's internal buffer edges somewhere.
  std::string in, out, err;
  const int lines = 12000;
  for (int i = 0; i < lines; i++) {
    std::string row = std::to_string(i);
    // Row numbers follow the line index, and empty lines (case 1) still use up a row.
    switch (i % 6) {
    case 0:
      in += "ab 12 \"q r\"\n";
      out += label("A" + row, "ab") + num("B" + row, "12") +
             label("C" + row, "q r");
      break;
    case 1:
      in += "\n";
      break;
    case 2:
      in += rep(999, 'w') + "\n";
      out += label("A" + row, rep(999, 'w'));
      break;
    case 3:
      in += "  x\t\t-1.25  \n";
      out += label("A" + row, "x") + num("B" + row, "-1.25");
      break;
    case 4:
      in += "a\0b\r\n"s;
      out += label("A" + row, "ab\r");
      if (i == 4)
        err += crlfnote(5); // once, at the first
      break;
    case 5:
      in += rep(1500, 'c') + " d\n";
      // 1500 bytes are cut to 999, and each of these lines adds its own cut message.
      out += label("A" + row, rep(999, 'c')) + label("B" + row, "d");
      err += "Field cut to 999 bytes: A" + row + "\n";
      break;
    }
  }
  // Column B holds "12" and "-1.25": the widest whole part "-1." is 3 bytes and there are 2
  // fraction digits, giving width 6 and precision 2. Column A's widest is a 999-byte cell, giving
  // width 1000.
  out += fmt("A", 1000, 0) + fmt("B", 6, 2) + fmt("C", 4, 0);
  runprog::Options o = converter({});
  o.input = in;
  expectresult("12000 mixed lines", runprog::run(o), out, err, 0);
}

// ---------------------------------------------------------------------
// Failures of standard output and standard input

TEST(Failures, WriteErrors) {
  using runprog::Input;
  using runprog::Output;
  // The one error line a run must end with when writes to /dev/full fail.
  const std::string full = "txt2sheet: write error: No space left on device\n";
  // 1.3 MB of output spans many output blocks. The case using it checks that repeated failing
  // writes still give a single message.
  std::string big;
  for (int i = 0; i < 100000; i++)
    big += "12 apple 3.5\n";
  // Traced: -v writes usage to standard output, so its failure adds the write error after the
  // version text. Usage errors write only to standard error, so the full disk stays silent for
  // them. Empty input writes nothing and exits 0.
  runcases(std::vector<StreamCase>{
      {.name = "commands to a full disk",
       .input = "a\n",
       .out = Output::Path,
       .outpath = "/dev/full",
       .wanterr = full,
       .status = 1},
      {.name = "much output to a full disk: one message",
       .input = big,
       .out = Output::Path,
       .outpath = "/dev/full",
       .wanterr = full,
       .status = 1},
      // A usage error writes nothing on standard output, so a full disk
      // there hides nothing.
      {.name = "usage error with a full disk",
       .args = {"file"},
       .input = "a\n",
       .out = Output::Path,
       .outpath = "/dev/full",
       .wanterr = "txt2sheet: file: input is read from standard input only\n" + U,
       .status = 1},
      {.name = "-h with a full disk",
       .args = {"-h"},
       .input = "a\n",
       .out = Output::Path,
       .outpath = "/dev/full",
       .wanterr = "txt2sheet: invalid option -- 'h'\n" + U,
       .status = 1},
      {.name = "-v to a full disk",
       .args = {"-v"},
       .input = "a\n",
       .out = Output::Path,
       .outpath = "/dev/full",
       .wanterr = V + full,
       .status = 1},
      {.name = "named by argv[0]",
       .input = "a\n",
       .out = Output::Path,
       .outpath = "/dev/full",
       .argv0 = "./t2s",
       .wanterr = "./t2s: write error: No space left on device\n",
       .status = 1},
      {.name = "standard output closed",
       .input = "a\n",
       .out = Output::Closed,
       .wanterr = "txt2sheet: write error: Bad file descriptor\n",
       .status = 1},
      {.name = "nothing to write is no error",
       .input = "",
       .out = Output::Path,
       .outpath = "/dev/full"},
  });
}

// Output is written a block at a time, and a failed write ends the run
// before the next field is read: with every cell past ZZ refused, the
// refusals on standard error show how far the converter read, which must
// be exactly the fields of the first block.
TEST(Failures, WriteErrorEndsTheRunAtTheFirstBlock) {
  std::string in;
  for (int i = 0; i < 20000; i++)
    in += "a b c d e f g h\n";
  runprog::Options o = converter({"-s", "zz"});
  o.input = in;
  // The reference run through a pipe, which gives the exact bytes that would have filled the first
  // output block.
  runprog::Result all = runprog::run(o);
  ASSERT_EQ(all.status, 0) << runprog::describe(all);
  // The field whose command fills the block is the last one read. Every
  // cell is past ZZ but a line's first, and each is refused once.
  size_t pos = 0, fields = 0, atzz = 0;
  // Counts the commands that start inside the first OUTBUFBYTES bytes, the one crossing the block
  // edge included. 160000 cells fill far more than one block, so no format line falls in this
  // range.
  while (pos < OUTBUFBYTES) {
    size_t nl = all.out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    // A command starting with "rightstring ZZ" is a line's first field. It produces no refusal, so
    // it is counted apart.
    atzz += all.out.compare(pos, 14, "rightstring ZZ") == 0;
    pos = nl + 1;
    fields++;
  }
  o.out = runprog::Output::Path;
  o.outpath = "/dev/full";
  runprog::Result full = runprog::run(o);
  EXPECT_EQ(full.status, 1);
  size_t refused = 0;
  // Each refused field gives exactly one "Invalid column used" line, so counting them shows how
  // many fields were read before the failed write ended the run.
  for (size_t at = 0; (at = full.err.find("Invalid column used", at)) != std::string::npos; at++)
    refused++;
  // Only the fields of the first block may have been read. Fields in that block that were not at
  // ZZ must equal the refusals.
  EXPECT_EQ(refused, fields - atzz);
  const std::string tail = "txt2sheet: write error: No space left on device\n";
  ASSERT_GE(full.err.size(), tail.size());
  EXPECT_EQ(full.err.substr(full.err.size() - tail.size()), tail);
}

TEST(Failures, ReadErrors) {
  using runprog::Input;
  // The message for reading a directory as standard input.
  const std::string isdir = "txt2sheet: read error: Is a directory\n";
  // Traced: -f changes nothing about the read error. A closed standard input gives EBADF. -v exits
  // before reading, so the directory produces no error there.
  runcases(std::vector<StreamCase>{
      {.name = "standard input is a directory",
       .in = Input::Path,
       .input = "/",
       .wanterr = isdir,
       .status = 1},
      {.name = "a directory with -f",
       .args = {"-f"},
       .in = Input::Path,
       .input = "/",
       .wanterr = isdir,
       .status = 1},
      {.name = "standard input closed",
       .in = Input::Closed,
       .wanterr = "txt2sheet: read error: Bad file descriptor\n",
       .status = 1},
      {.name = "named by argv[0]",
       .in = Input::Path,
       .input = "/",
       .argv0 = "x/y",
       .wanterr = "x/y: read error: Is a directory\n",
       .status = 1},
      {.name = "-v does not read",
       .args = {"-v"},
       .in = Input::Path,
       .input = "/",
       .wantout = U,
       .wanterr = V,
       .status = 1},
  });
}

// ---------------------------------------------------------------------
// CSV input (-c): fields split at every comma, quoted fields with
// doubled quotes and line breaks inside, records that span lines

TEST(Csv, Quoting) {
  // The shared -c argument list for the simple cases.
  const std::vector<std::string> c = {"-c"};
  // Under -c, every comma delimits, blanks are field bytes, and a quote opens a field only as its
  // first byte. A doubled quote inside becomes one quote. Bytes after a closing quote join the
  // field. Quoted line breaks become one space each, with CR LF counting as one. Quoted fields are
  // labels, and "\"1\"2" stays a label.
  runcases(std::vector<Case>{
      {"fields split at commas", c, "a,b,c\n",
       label("A0", "a") + label("B0", "b") + label("C0", "c") + fmt("A", 2, 0) +
           fmt("B", 2, 0) + fmt("C", 2, 0)},
      {"an empty field moves one cell", c, "a,,b\n",
       label("A0", "a") + label("C0", "b") + fmt("A", 2, 0) + fmt("C", 2, 0)},
      {"a leading comma moves the first field", c, ",a\n", label("B0", "a") + fmt("B", 2, 0)},
      {"trailing commas write nothing", c, "a,,\nb\n",
       label("A0", "a") + label("A1", "b") + fmt("A", 2, 0)},
      {"spaces are field bytes", c, " 12 ,12,a b\n",
       label("A0", " 12 ") + num("B0", "12") + label("C0", "a b") + fmt("A", 5, 0) +
           fmt("B", 3, 0) + fmt("C", 4, 0)},
      {"a tab is a field byte", c, "a\tb,1\n",
       label("A0", "a\tb") + num("B0", "1") + fmt("A", 4, 0) + fmt("B", 2, 0)},
      {"a quoted field holds commas", c, "\"a,b\",c\n",
       label("A0", "a,b") + label("B0", "c") + fmt("A", 4, 0) + fmt("B", 2, 0)},
      {"a quoted number is a label", c, "\"42\",42\n",
       label("A0", "42") + num("B0", "42") + fmt("A", 3, 0) + fmt("B", 3, 0)},
      {"doubled quotes are one quote", c, "\"say \"\"hi\"\"\",x\n",
       label("A0", "say \"hi\"") + label("B0", "x") + fmt("A", 9, 0) + fmt("B", 2, 0),
       quotenote(1)},
      {"a field of one quote", c, "\"\"\"\",x\n",
       label("A0", "\"") + label("B0", "x") + fmt("A", 2, 0) + fmt("B", 2, 0), quotenote(1)},
      {"empty quotes are an empty label", c, "\"\",x\n",
       label("A0", "") + label("B0", "x") + fmt("B", 2, 0)},
      {"bytes after the closing quote join the field", c, "\"ab\"cd,e\n",
       label("A0", "abcd") + label("B0", "e") + fmt("A", 5, 0) + fmt("B", 2, 0)},
      {"digits after the closing quote: a label still", c, "\"1\"2,3\n",
       label("A0", "12") + num("B0", "3") + fmt("A", 3, 0) + fmt("B", 2, 0)},
      {"a quote after the closing quote is a byte", c, "\"a\"b\"c,d\n",
       label("A0", "ab\"c") + label("B0", "d") + fmt("A", 5, 0) + fmt("B", 2, 0),
       quotenote(1)},
      {"a quote inside an unquoted field is a byte", c, "ab\"c,d\"\n",
       label("A0", "ab\"c") + label("B0", "d\"") + fmt("A", 5, 0) + fmt("B", 3, 0),
       quotenote(1)},
      {"a quote after a space is a byte", c, " \"a\",b\n",
       label("A0", " \"a\"") + label("B0", "b") + fmt("A", 5, 0) + fmt("B", 2, 0),
       quotenote(1)},
      {"a newline inside quotes is a space", c, "\"a\nb\",c\nd\n",
       label("A0", "a b") + label("B0", "c") + label("A1", "d") + fmt("A", 4, 0) +
           fmt("B", 2, 0)},
      {"CR LF inside quotes is one space", c, "\"a\r\nb\",c\r\n",
       label("A0", "a b") + label("B0", "c") + fmt("A", 4, 0) + fmt("B", 2, 0)},
      {"a lone CR inside quotes is a space", c, "\"a\rb\"\n", label("A0", "a b") + fmt("A", 4, 0)},
      {"every line break one space", c, "\"a\r\r\n\nb\"\n",
       label("A0", "a   b") + fmt("A", 6, 0)},
      {"a record across lines is one row", c, "x,\"1\n2\n3\",y\nz\n",
       label("A0", "x") + label("B0", "1 2 3") + label("C0", "y") + label("A1", "z") +
           fmt("A", 2, 0) + fmt("B", 6, 0) + fmt("C", 2, 0)},
      {"an unclosed quote takes the rest of the input", c, "a,\"b,c\nd\n",
       label("A0", "a") + label("B0", "b,c d ") + fmt("A", 2, 0) + fmt("B", 7, 0)},
      {"a quote at the end of the input", c, "a,\"", label("A0", "a") + label("B0", "") + fmt("A", 2, 0)},
      {"the last record needs no newline", c, "a,1",
       label("A0", "a") + num("B0", "1") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"nor after a quoted field", c, "a\",\"x\"",
       label("A0", "a\"") + label("B0", "x") + fmt("A", 3, 0) + fmt("B", 2, 0), quotenote(1)},
      {"-d ; chooses another delimiter", {"-c", "-d", ";"}, "a,b;\"c;d\";1\n",
       label("A0", "a,b") + label("B0", "c;d") + num("C0", "1") + fmt("A", 4, 0) +
           fmt("B", 4, 0) + fmt("C", 2, 0)},
      {"-d before -c", {"-d", ";", "-c"}, "a,b;\"c;d\";1\n",
       label("A0", "a,b") + label("B0", "c;d") + num("C0", "1") + fmt("A", 4, 0) +
           fmt("B", 4, 0) + fmt("C", 2, 0)},
      {"-d tab", {"-c", "-d", "\t"}, "a b\t\"c\td\"\t\t2\n",
       label("A0", "a b") + label("B0", "c\td") + num("D0", "2") + fmt("A", 4, 0) +
           fmt("B", 4, 0) + fmt("D", 2, 0)},
      {"-k changes nothing", {"-c", "-k"}, ",a,,b\n",
       label("B0", "a") + label("D0", "b") + fmt("B", 2, 0) + fmt("D", 2, 0)},
      {"grouped with other flags", {"-cNf"}, "1,x\n", num("A0", "1") + label("B0", "x")},
      {"-S: every field a label", {"-c", "-S"}, "1,\"2\",x\n",
       label("A0", "1") + label("B0", "2") + label("C0", "x") + fmt("A", 2, 0) +
           fmt("B", 2, 0) + fmt("C", 2, 0)},
      {"-L", {"-c", "-L"}, "\"a\",1\n",
       leftlabel("A0", "a") + num("B0", "1") + fmt("A", 2, 0) + fmt("B", 2, 0)},
      {"-r: a record fills a column", {"-c", "-r"}, "a,,b\n\"c\nd\"\n",
       label("A0", "a") + label("A2", "b") + label("B0", "c d") + fmt("A", 2, 0) +
           fmt("B", 4, 0)},
      // The delimiter wins: no field is quoted, as without -c.
      {"-d quote: quotes delimit", {"-c", "-d", "\""}, "a\"b\"\"c\n",
       label("A0", "a") + label("B0", "b") + label("D0", "c") + fmt("A", 2, 0) +
           fmt("B", 2, 0) + fmt("D", 2, 0)},
      {"-d '': NUL delimits, and a quoted NUL stays", {"-c", "-d", ""}, "\"a\0b\"\0c,d\n"s,
       label("A0", "a\0b"s) + label("B0", "c,d") + fmt("A", 4, 0) + fmt("B", 4, 0)},
      // A line still ends at LF or CR LF, and a line break inside quotes
      // is still a space, whatever -d says.
      {"-d newline: records still end", {"-c", "-d", "\n"}, "a,b\n\"c\nd\"\n",
       label("A0", "a,b") + label("A1", "c d") + fmt("A", 4, 0)},
      {"-d CR: CR LF ends a record, a lone CR delimits", {"-c", "-d", "\r"},
       "a\rb\r\n\"c\rd\"\r\n",
       label("A0", "a") + label("B0", "b") + label("A1", "c d") + fmt("A", 4, 0) +
           fmt("B", 2, 0)},
      {"-d CR: a lone CR after a closing quote delimits", {"-c", "-d", "\r"},
       "\"c\rd\"\r1e5\n", label("A0", "c d") + num("B0", "1e5") + fmt("A", 4, 0) +
           fmt("B", 4, 0)},
      {"NUL bytes are dropped", c, "a\0b,\"c\0d\"\n"s,
       label("A0", "ab") + label("B0", "cd") + fmt("A", 3, 0) + fmt("B", 3, 0)},
      {"-d ;: NUL bytes are dropped, not delimiters", {"-c", "-d", ";"}, "a\0b;c\n"s,
       label("A0", "ab") + label("B0", "c") + fmt("A", 3, 0) + fmt("B", 2, 0)},
  });
}

TEST(Csv, LineEnds) {
  const std::vector<std::string> c = {"-c"};
  // A record ends at LF or CR LF, and only the CR of a CR LF is dropped. A lone CR is a field
  // byte. So 999 bytes before CR LF fit, while 999 bytes before a final lone CR make a 1000-byte
  // field, which is cut.
  runcases(std::vector<Case>{
      {"CR LF ends a record, its CR in no field", c, "a,12\r\nb\r\n",
       label("A0", "a") + num("B0", "12") + label("A1", "b") + fmt("A", 2, 0) +
           fmt("B", 3, 0)},
      {"a lone CR is a field byte", c, "a\rb,c\n",
       label("A0", "a\rb") + label("B0", "c") + fmt("A", 4, 0) + fmt("B", 2, 0)},
      {"a CR before CR LF stays", c, "a\r\r\n", label("A0", "a\r") + fmt("A", 3, 0)},
      {"CR LF after a closing quote", c, "\"a\"\r\nb\r\n",
       label("A0", "a") + label("A1", "b") + fmt("A", 2, 0)},
      {"a CR after a closing quote, not before LF", c, "\"a\"\rb,c\n",
       label("A0", "a\rb") + label("B0", "c") + fmt("A", 4, 0) + fmt("B", 2, 0)},
      {"an empty record of CR LF still counts", c, "a\r\n\r\nb\r\n",
       label("A0", "a") + label("A2", "b") + fmt("A", 2, 0)},
      {"a CR at the end of the input", c, "a,b\r",
       label("A0", "a") + label("B0", "b\r") + fmt("A", 2, 0) + fmt("B", 3, 0)},
      {"LF and CR LF mixed", c, "1\n2\r\n3\n",
       num("A0", "1") + num("A1", "2") + num("A2", "3") + fmt("A", 2, 0)},
      {"an empty field before CR LF", c, "a,\r\n", label("A0", "a") + fmt("A", 2, 0)},
      {"999 bytes before CR LF are not cut", c, rep(999, 'x') + "\r\n",
       label("A0", rep(999, 'x')) + fmt("A", 1000, 0)},
      {"999 bytes before a lone CR are", c, rep(999, 'x') + "\r",
       label("A0", rep(999, 'x')) + fmt("A", 1000, 0), "Field cut to 999 bytes: A0\n"},
  });
}

// Rows, blocks, steps and the line numbers of messages count records.
TEST(Csv, RecordsCountAsLines) {
  runcases(std::vector<Case>{
      {"-n counts records", {"-c", "-f", "-n", "2"}, "\"a\nb\"\nc\nd\n",
       label("A0", "a b") + label("A1", "c") + label("B0", "d")},
      {"-R steps once a record", {"-c", "-f", "-R", "2"}, "\"a\nb\",1\nc\n",
       label("A0", "a b") + num("B0", "1") + label("A2", "c")},
      {"-r: a column a record", {"-c", "-f", "-r"}, "\"a\nb\"\nc\n",
       label("A0", "a b") + label("B0", "c")},
      {"the wrap warning names the record", {"-c", "-f", "-n", "1", "-C", "0"},
       "\"a\nb\nc\"\nd\n", label("A0", "a b c") + label("A0", "d"), wrapnote(2)},
      {"the quote warning names the record", {"-c", "-f"}, "\"x\ny\nz\",1\na\"\"b\n",
       label("A0", "x y z") + num("B0", "1") + label("A1", "a\"\"b"), quotenote(2)},
      {"the cut names the record's cell", {"-c", "-f"},
       "\"x\n\ny\"\n\"" + rep(1000, 'q') + "\"\n",
       label("A0", "x  y") + label("A1", rep(999, 'q')), "Field cut to 999 bytes: A1\n"},
  });
}

// ---------------------------------------------------------------------
// A byte-order mark at the very start is dropped, in every mode

TEST(Mends, ByteOrderMark) {
  // The three bytes are dropped only as the very first bytes of input, before any splitting. They
  // count toward neither cuts nor delimiters. A NUL before them, or inside them, makes them
  // ordinary field bytes once the NUL itself is dropped.
  const std::string bom = "\xef\xbb\xbf";
  runcases(std::vector<Case>{
      {"before a number", {}, bom + "12 x\n",
       num("A0", "12") + label("B0", "x") + fmt("A", 3, 0) + fmt("B", 2, 0)},
      {"-c: before a quoted header", {"-c"}, bom + "\"id\",name\r\n1,x\r\n",
       label("A0", "id") + label("B0", "name") + num("A1", "1") + label("B1", "x") +
           fmt("A", 3, 0) + fmt("B", 5, 0)},
      {"-c: before an empty first field", {"-c"}, bom + ",1\n", num("B0", "1") + fmt("B", 2, 0)},
      {"-k -d ,: before a delimiter", {"-k", "-d", ","}, bom + ",a\n",
       label("B0", "a") + fmt("B", 2, 0)},
      {"not counted in the cut", {}, bom + rep(999, 'x') + "\n",
       label("A0", rep(999, 'x')) + fmt("A", 1000, 0)},
      {"only at the very start", {}, "a\n" + bom + "b\n",
       label("A0", "a") + label("A1", bom + "b") + fmt("A", 5, 0)},
      {"a second mark stays", {}, bom + bom + "x\n", label("A0", bom + "x") + fmt("A", 5, 0)},
      {"a NUL inside is no mark", {}, "\xef\0\xbb\xbfx\n"s,
       label("A0", bom + "x") + fmt("A", 5, 0)},
      {"a NUL before is no mark", {}, "\0\xef\xbb\xbfx\n"s,
       label("A0", bom + "x") + fmt("A", 5, 0)},
      {"the mark alone", {}, bom, ""},
      {"two of its bytes are no mark", {}, "\xef\xbb", label("A0", "\xef\xbb") + fmt("A", 3, 0)},
      {"-d '': before a NUL", {"-d", ""}, bom + "\0a\n"s, label("A0", "a") + fmt("A", 2, 0)},
      {"-d its first byte: dropped before the split", {"-d", "\xef"}, bom + "a\xef" "b\n",
       label("A0", "a") + label("B0", "b") + fmt("A", 2, 0) + fmt("B", 2, 0)},
  });
}

// ---------------------------------------------------------------------
// -N, and -c: only a well-formed number is a number

TEST(Numbers, WellFormedOnly) {
  // Each field alone on a line, so that the cells are A0, A1, ...
  auto lines = [](const std::vector<std::string> &fields, const std::string &end = "\n") {
    // Each field goes on its own line, ending in end, so the converter puts field i at row i of
    // column A.
    std::string s;
    for (const auto &f : fields)
      s += f + end;
    return s;
  };
  // The expected command for each line: all numbers or all labels.
  auto cells = [](const std::vector<std::string> &fields, bool numbers) {
    std::string s;
    for (size_t i = 0; i < fields.size(); i++)
      s += numbers ? num("A" + std::to_string(i), fields[i])
                   : label("A" + std::to_string(i), fields[i]);
    return s;
  };
  // Accepted by both the well-formed rule and the old rule.
  const std::vector<std::string> numbers = {"12",   "-3.5", ".5",    "5.",     "+7",
                                            "1e5",  "1E-5", "1e+5",  "-0",     "007",
                                            "1.5e10", "-.5e-3", "+5.E2", "0.0e00"};
  // Accepted by the old rule and refused by the well-formed rule: doubled signs or points, a
  // missing exponent, a second exponent, and the like.
  const std::vector<std::string> loose = {"1993-08-16", "1.2.3", "1-2",  "--5",   "1e",
                                          "1e5e5",      "+-1",   "1.5e", "1e-+5", "1e5.5",
                                          ".e5",        "+.e1",  "++1",  "1..2",  "2.0.1-3"};
  // Refused by both rules, for example for having no digit, a trailing sign or a comma.
  const std::vector<std::string> labels = {"1e+", "5-", "0x1F", "+",  ".", "e5",  "-.",
                                           "12abc", "E5", "5e-", "1e5-", "e", ".e", "1,5"};
  // Plain digits with at most one point, which -N -P still accepts.
  const std::vector<std::string> plain = {"12", ".5", "5.", "3.14", "007", "0"};
  // Any sign, exponent or second point makes these labels under -N -P.
  const std::vector<std::string> signed_ = {"-3", "+7", "1e5", "1E5", "-.5", "1.2.3", "1e"};
  // Traced: -c applies the well-formed rule as -N does. -S overrides both. Under -N, a blank on
  // either side of a -d , field makes it a label. The width rule is unchanged: "1.5e10" has whole
  // part 4 and "-2.25" has 2 fraction digits, but "1e5" and the rest give 8 and 4 here.
  runcases(std::vector<Case>{
      {"-N: numbers", {"-N", "-f"}, lines(numbers), cells(numbers, true)},
      {"-N: what the old rule let through is a label", {"-N", "-f"}, lines(loose),
       cells(loose, false)},
      {"-N: labels", {"-N", "-f"}, lines(labels), cells(labels, false)},
      {"without -N the old rule", {"-f"}, lines(loose), cells(loose, true)},
      {"-N -P: digits and one point", {"-N", "-P", "-f"}, lines(plain), cells(plain, true)},
      {"-N -P: no sign, no exponent, one point", {"-N", "-P", "-f"}, lines(signed_),
       cells(signed_, false)},
      {"-N -S: no numbers", {"-N", "-S", "-f"}, lines(numbers), cells(numbers, false)},
      {"-c: numbers", {"-c", "-f"}, lines(numbers), cells(numbers, true)},
      {"-c: the old rule's loose forms are labels", {"-c", "-f"}, lines(loose),
       cells(loose, false)},
      {"-c -P", {"-c", "-P", "-f"}, lines(signed_), cells(signed_, false)},
      {"-c -P: numbers", {"-c", "-P", "-f"}, lines(plain), cells(plain, true)},
      {"-c: CR LF is no part of the number", {"-c", "-f"}, lines(numbers, "\r\n"),
       cells(numbers, true)},
      {"-N -d ,: a blank makes a label", {"-N", "-d", ",", "-f"}, " 12,12 ,12\n",
       label("A0", " 12") + label("B0", "12 ") + num("C0", "12")},
      {"-N: the format rule as before", {"-N"}, "1e5\n-2.25\n1.5e10\n",
       num("A0", "1e5") + num("A1", "-2.25") + num("A2", "1.5e10") + fmt("A", 8, 4)},
  });
}

// ---------------------------------------------------------------------
// The cut at 999 bytes never splits a UTF-8 character

TEST(LongFields, CutNeverSplitsACharacter) {
  // The one message every cut case here expects.
  const std::string cut = "Field cut to 999 bytes: A0\n";
  std::vector<Case> cases;
  // A character of 2, 3 and 4 bytes starting at each byte from 994 to
  // 1000: one that straddles byte 999 is dropped whole, one that ends
  // before it kept whole, one that starts at it dropped with the rest.
  const std::string chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  // 42 cases: 3 character lengths times 7 start bytes times 2 (bare and quoted).
  for (const std::string &ch : chars)
    for (size_t at = 994; at <= 1000; at++) {
      std::string text = rep(at, 'x') + ch + "yz";
      // Worked: with a 3-byte character at 997, the text is 1002 bytes. The character starts at or
      // before 998 and 997+3 exceeds 999, so it is dropped whole and 997 bytes are kept. At 996
      // with 2 bytes it ends at 998, so 999 bytes are kept, "y" included. At 999 or later, the
      // character starts past the cut and 999 plain bytes are kept.
      size_t kept = text.size() <= 999                     ? text.size()
                    : at <= 998 && at + ch.size() > 999 ? at
                                                          : 999;
      // A message appears only when something was dropped, that is, when the text exceeds 999
      // bytes. The format width uses the kept length plus one.
      std::string err = text.size() > 999 ? cut : "";
      cases.push_back({std::to_string(ch.size()) + "-byte character at byte " +
                           std::to_string(at),
                       {}, text + " w\n",
                       label("A0", text.substr(0, kept)) + label("B0", "w") +
                           fmt("A", static_cast<int>(kept) + 1, 0) + fmt("B", 2, 0),
                       err});
      cases.push_back({std::to_string(ch.size()) + "-byte character at byte " +
                           std::to_string(at) + ", quoted",
                       {}, "\"" + text + "\"\n",
                       label("A0", text.substr(0, kept)) + fmt("A", static_cast<int>(kept) + 1, 0),
                       err});
    }
  // Traced: continuation bytes with no lead near the cut are kept as plain bytes, giving 996+3. A
  // lead byte followed by more continuation bytes than its length allows is still dropped from its
  // start. Under -c the decoded text is counted: 1000 doubled quotes become 500, plus 497 q's
  // makes 997, so a 3-byte character at 997 straddles the cut and is dropped.
  const std::vector<Case> more = {
      {"continuation bytes and no lead", {}, rep(996, 'x') + rep(10, '\x80') + "\n",
       label("A0", rep(996, 'x') + rep(3, '\x80')) + fmt("A", 1000, 0), cut},
      {"a lead four bytes back is too far", {}, rep(995, 'x') + "\xf8" + rep(10, '\x80') + "\n",
       label("A0", rep(995, 'x') + "\xf8" + rep(3, '\x80')) + fmt("A", 1000, 0), cut},
      {"a lead at 996 reaches past 999, whatever its length", {},
       rep(996, 'x') + "\xc3\x80\x80\x80\n", label("A0", rep(996, 'x')) + fmt("A", 997, 0), cut},
      {"the character after a straddling one goes too", {},
       rep(998, 'x') + "\xc3\xa9\xc3\xa9\n", label("A0", rep(998, 'x')) + fmt("A", 999, 0), cut},
      {"a cut number is judged on the bytes kept", {"-N"},
       rep(996, '7') + "\xf0\x9f\x98\x80\n", num("A0", rep(996, '7')) + fmt("A", 997, 0), cut},
      // Under -c the decoded text is cut: each doubled quote one byte,
      // each line break one space.
      {"-c: doubled quotes count once", {"-c"},
       "\"" + rep(500, '"') + rep(497, 'q') + "\xe2\x82\xac\"\n",
       label("A0", rep(250, '"') + rep(497, 'q') + "\xe2\x82\xac") + fmt("A", 751, 0),
       quotenote(1)},
      {"-c: a character straddles the cut of the decoded text", {"-c"},
       "\"" + rep(1000, '"') + rep(497, 'q') + "\xe2\x82\xac\"\n",
       label("A0", rep(500, '"') + rep(497, 'q')) + fmt("A", 998, 0), quotenote(1) + cut},
      {"-c: CR LF counts one byte", {"-c"}, "\"" + rep(997, 'q') + "\r\n\xc3\xa9\"\n",
       label("A0", rep(997, 'q') + " ") + fmt("A", 999, 0), cut},
  };
  // The fixed cases run after the generated ones, in the same batch.
  cases.insert(cases.end(), more.begin(), more.end());
  runcases(cases);
}

// ---------------------------------------------------------------------
// What still garbles is said, once a run each, at the field

TEST(Warnings, CrLfOutsideCsv) {
  // The CR LF note appears once, at the first field that ends in the CR of a CR LF outside -c. A
  // NUL between the CR and the LF is dropped first, so it still counts. A closing quote between
  // them, a blank after the CR, a cut that drops the CR, or -d CR means no note.
  runcases(std::vector<Case>{
      {"said at the first such line, once", {}, "a\nb c\r\nd\r\n",
       label("A0", "a") + label("A1", "b") + label("B1", "c\r") + label("A2", "d\r") +
           fmt("A", 3, 0) + fmt("B", 3, 0),
       crlfnote(2)},
      {"a field of the CR alone", {"-k", "-d", ","}, "a,\r\n",
       label("A0", "a") + label("B0", "\r") + fmt("A", 2, 0) + fmt("B", 2, 0), crlfnote(1)},
      {"row mode: the line, not the row", {"-r", "-f"}, "a\nb\r\n",
       label("A0", "a") + label("B0", "b\r"), crlfnote(2)},
      {"a CR inside a line is not said", {}, "a\rb c\n",
       label("A0", "a\rb") + label("B0", "c") + fmt("A", 4, 0) + fmt("B", 2, 0)},
      {"a CR before a blank is not said", {"-f"}, "a\r \n", label("A0", "a\r")},
      {"a CR at the end of the input is not said", {"-f"}, "a\r", label("A0", "a\r")},
      {"a NUL between the CR and the newline is not there", {"-f"}, "a\r\0\n"s,
       label("A0", "a\r"), crlfnote(1)},
      {"-d ,: a NUL there is a delimiter", {"-f", "-d", ","}, "a\r\0\n"s, label("A0", "a\r")},
      {"a closing quote between is not said", {"-f"}, "\"a\r\"\n", label("A0", "a\r")},
      {"an unclosed quote up to CR LF", {"-f"}, "\"a b\r\n", label("A0", "a b\r"), crlfnote(1)},
      {"998 bytes and the CR fit", {"-f"}, rep(998, 'x') + "\r\n", label("A0", rep(998, 'x') + "\r"),
       crlfnote(1)},
      {"a cut field does not end in its CR", {"-f"}, rep(999, 'x') + "\r\n",
       label("A0", rep(999, 'x')), "Field cut to 999 bytes: A0\n"},
      {"-d CR: the CR delimits", {"-f", "-d", "\r"}, "a\r\n", label("A0", "a")},
      {"-c: nothing to say", {"-c", "-f"}, "a\r\n", label("A0", "a")},
  });
  // The note is prefixed with the argv[0] given, like every other message.
  runcases(std::vector<StreamCase>{{.name = "named by argv[0]",
                                    .args = {"-f"},
                                    .input = "a\r\n",
                                    .argv0 = "./t2s",
                                    .wantout = label("A0", "a\r"),
                                    .wanterr = crlfnote(1, "./t2s")}});
}

TEST(Warnings, QuoteInALabel) {
  // The quote note appears once, at the first label that holds a double quote after any cut.
  // Numbers, and a quote cut away by the 999-byte limit, do not trigger it. Outside -c a quoted
  // field cannot hold one, so only bytes after it or unquoted fields can.
  runcases(std::vector<Case>{
      {"said at the first such label, once", {"-f"}, "a\nb\"c d\"e\n",
       label("A0", "a") + label("A1", "b\"c") + label("B1", "d\"e"), quotenote(2)},
      {"-L", {"-f", "-L"}, "x\"\n", leftlabel("A0", "x\""), quotenote(1)},
      {"-S: where a number was", {"-f", "-S"}, "1\"2\n", label("A0", "1\"2"), quotenote(1)},
      {"a quoted field holds none outside -c", {"-f"}, "\"a b\" c\n",
       label("A0", "a b") + label("B0", "c")},
      {"after a quoted field that ends in a blank", {"-f"}, "\"x \" c\"\n",
       label("A0", "x ") + label("B0", "c\""), quotenote(1)},
      {"after a quoted blank", {"-f", "-k"}, "\"\t\"\tc\"\n",
       label("A0", "\t") + label("B0", "c\""), quotenote(1)},
      {"-d quote: no label holds one", {"-f", "-d", "\""}, "a\"b\n",
       label("A0", "a") + label("B0", "b")},
      {"a quote the cut drops is not said", {"-f"}, rep(999, 'x') + "\"\n",
       label("A0", rep(999, 'x')), "Field cut to 999 bytes: A0\n"},
      {"-c: the warning counts records", {"-c", "-f"}, "\"a\nb\"\n\"c\"\"\"\n",
       label("A0", "a b") + label("A1", "c\""), quotenote(2)},
  });
  // The quote note is prefixed with argv[0] as given.
  runcases(std::vector<StreamCase>{{.name = "named by argv[0]",
                                    .args = {"-f"},
                                    .input = "a\"\n",
                                    .argv0 = "/opt/t2s",
                                    .wantout = label("A0", "a\""),
                                    .wanterr = quotenote(1, "/opt/t2s")}});
}

// At one field: the wrap warning, the CR LF warning, the quote warning,
// then the command's own messages (the column's name, the cut, the table).
TEST(Warnings, Order) {
  // Messages for one field come in a fixed order: wrap, CR LF, quote, then those the command
  // causes, such as the column refusal, the cut and the table. Notes that belong to different
  // lines appear in line order.
  const std::string wider = "The table can't be any wider\n";
  const std::string col702 = "coltoa: invalid col: 702\n";
  runcases(std::vector<Case>{
      {"wrap, CR LF, quote", {"-f", "-n", "1", "-C", "0"}, "a\nb\"c\r\n",
       label("A0", "a") + label("A0", "b\"c\r"), wrapnote(2) + crlfnote(2) + quotenote(2)},
      {"CR LF, then quote", {"-f"}, "a\"\r\n", label("A0", "a\"\r"), crlfnote(1) + quotenote(1)},
      {"wrap, quote, cut", {"-f", "-n", "1", "-C", "0"}, "a\nb\"" + rep(1000, 'w') + "\n",
       label("A0", "a") + label("A0", "b\"" + rep(997, 'w')),
       wrapnote(2) + quotenote(2) + "Field cut to 999 bytes: A0\n"},
      {"-c: wrap, quote, cut", {"-c", "-f", "-n", "1", "-C", "0"},
       "a\n\"\"\"" + rep(1000, 'w') + "\"\n", label("A0", "a") + label("A0", "\"" + rep(998, 'w')),
       wrapnote(2) + quotenote(2) + "Field cut to 999 bytes: A0\n"},
      {"each at its own line", {"-f"}, "a\"b\nc\r\n",
       label("A0", "a\"b") + label("A1", "c\r"), quotenote(1) + crlfnote(2)},
      {"each at its own line, the other way", {"-f"}, "c\r\na\"b\n",
       label("A0", "c\r") + label("A1", "a\"b"), crlfnote(1) + quotenote(2)},
      {"quote, then a refused column", {"-s", "zz"}, "a b\"c\n",
       label("ZZ0", "a") + label("??0", "b\"c") + fmt("ZZ", 2, 0),
       quotenote(1) + col702 + wider + col702 + "Invalid column used: ??\n"},
      {"quote, then a cut beyond ZZ", {"-s", "zz"}, "a b\"" + rep(1000, 'w') + "\n",
       label("ZZ0", "a") + label("??0", "b\"" + rep(997, 'w')) + fmt("ZZ", 2, 0),
       quotenote(1) + col702 + col702 + "Field cut to 999 bytes: ??0\n" + wider + col702 +
           "Invalid column used: ??\n"},
  });
}

// ---------------------------------------------------------------------
// Generated inputs: the cells read back from the output against the
// fields each input was made from, under several option sets

// splitmix64: the same inputs on every run and every machine.
struct prng {
  // The whole generator state. The same seed always gives the same inputs.
  uint64_t s;
  // One splitmix64 step: the state advances by a fixed increment, and the output is a mix of it.
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // Uniform enough for test data. n must not be 0, so pick() must never be given an empty vector.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // True with a chance of pct in 100.
  bool chance(unsigned pct) { return below(100) < pct; }
  // Returns a reference into v, so v must outlive its use; every caller here passes a static
  // vector.
  const std::string &pick(const std::vector<std::string> &v) { return v[below(v.size())]; }
};

// An input and what it was made from: each field's record (line), its
// place along the record counted in cells, its text as the cell must
// hold it before any cut, whether it was quoted, and whether the CR of a
// CR LF line end is its last byte.
struct madefield {
  // record counts lines or records from 0. pos is the cell offset along the record, counting empty
  // fields under -k or -c.
  size_t record, pos;
  std::string text;
  // A quoted field is never a number. crlf marks the field whose last byte is the CR of a CR LF
  // line end.
  bool quoted = false, crlf = false;
};
// in is the bytes fed to the converter. fields lists, in input order, only the fields that must
// produce a command.
struct made {
  std::string in;
  std::vector<madefield> fields;
};

// Numbers under both rules.
const std::vector<std::string> wellformed = {"12",  "-3.5", ".5",   "5.",     "+7",    "1e5",
                                             "1E-5", "0.125", "-0", "2026",   "1000000", "3.14159"};
// Old-rule numbers that the well-formed rule refuses, mixed with labels under both rules.
const std::vector<std::string> datesandversions = {
    "1993-08-16", "2026-12-11", "1.2.3", "v2.0", "10:30", "1-2", "--5", "1e",
    "5-",         "0x1F",       "+",     ".",    "1e5e5", "2.0.1-rc1"};
// Labels, including multi-byte UTF-8 text and forms such as "e5" and "12abc" that start or end
// like numbers.
const std::vector<std::string> words = {"north", "tea", "q1", "x", "caf\xc3\xa9", "na\xc3\xafve",
                                        "\xe2\x82\xac" "5", "\xf0\x9f\x98\x80", "e5", "12abc"};

// A long field whose byte 999 falls on or near a character of 2 to 4 bytes.
std::string longtext(prng &r) {
  // 993 to 1000 sevens or x's, then a character of 2 to 4 bytes, then "tail". The character's
  // start lands near byte 999, so the cut's UTF-8 rule is met at many offsets. A run of sevens cut
  // to digits turns into a number.
  static const std::string chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  return std::string(993 + r.below(8), r.chance(50) ? '7' : 'x') + chars[r.below(3)] + "tail";
}

// Mirrors -c's decoding of quoted line breaks: CR LF becomes one space, and a lone CR or LF
// becomes one space. "a\r\nb" gives "a b".
std::string breaksasspaces(const std::string &s) {
  std::string o;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
      i++;
    o += s[i] == '\r' || s[i] == '\n' ? ' ' : s[i];
  }
  return o;
}

// A CSV export: a header now and then behind a byte-order mark, LF or CR
// LF or both, quoted fields with the delimiter, doubled quotes and line
// breaks inside, stray quotes in unquoted fields, text after a closing
// quote, empty fields, long ones, NUL bytes to drop.
made csvexport(prng &r, char delim) {
  // Phrases that test quoting, including the delimiter, doubled quotes, line breaks, a lone quote
  // and empty text.
  static const std::vector<std::string> phrases = {
      "oat milk", " padded ", "a,b", "x;y", "tab\there", "say \"hi\"", "\"", "5\" disk",
      "\"quoted\" first", "line1\nline2", "a\r\nb", "x\ry", "\n", "end\r\n", "\"\"\"\"", ""};
  // Unquoted fields with quotes inside, which stay as bytes.
  static const std::vector<std::string> stray = {"ab\"c", "x\"\"y", "12\"", "a\"b\"c\""};
  // Text appended right after a closing quote, which -c joins to the field.
  static const std::vector<std::string> after = {"x", "12", "-b\"c", " tail"};
  made m;
  // A byte-order mark is dropped at the very start, so it never appears in the expected fields.
  if (r.chance(30))
    m.in = "\xef\xbb\xbf";
  // 0 ends every record with LF, 1 with CR LF, 2 chooses each time.
  int style = static_cast<int>(r.below(3)); // LF, CR LF, either
  size_t records = 1 + r.below(30);
  for (size_t rec = 0; rec < records; rec++) {
    // 0 to 11 fields. Zero gives an empty record that still moves the row.
    size_t n = r.below(12);
    for (size_t pos = 0; pos < n; pos++) {
      // Positions count every delimiter, as -c keeps them all, so pos matches the cell offset even
      // across empty fields.
      if (pos)
        m.in += delim;
      std::string text;
      switch (r.below(7)) {
      case 0: text = r.pick(wellformed); break;
      case 1: text = r.pick(datesandversions); break;
      case 2: text = r.pick(words); break;
      case 3: text = r.pick(phrases); break;
      case 4: text = r.pick(stray); break;
      case 5: text = r.chance(15) ? longtext(r) : ""; break;
      default: text = r.pick(wellformed) + (r.chance(50) ? "" : "." + r.pick(wellformed)); break;
      }
      // Quoting is required when the text holds the delimiter or a line break, or starts with a
      // quote, which would otherwise open a quoted field.
      bool must = text.find_first_of(std::string(1, delim) + "\r\n") != std::string::npos ||
                  (!text.empty() && text[0] == '"');
      // Other fields are quoted sometimes, empty ones more often, because a quoted empty field
      // still writes an empty label.
      bool quoted = must || r.chance(text.empty() ? 30 : 20);
      std::string raw;
      madefield f{rec, pos, text};
      if (quoted) {
        raw = "\"";
        // Each quote inside is doubled, which the converter turns back into one.
        for (char c : text)
          raw += c == '"' ? std::string("\"\"") : std::string(1, c);
        raw += "\"";
        // The cell holds the text with line breaks turned to spaces, as -c decodes them.
        f.text = breaksasspaces(text);
        f.quoted = true;
        // Appended text joins the field. It is skipped when it holds the delimiter, which would
        // split it.
        if (r.chance(10)) {
          std::string a = r.pick(after);
          if (a.find(delim) == std::string::npos) {
            raw += a;
            f.text += a;
          }
        }
      } else {
        raw = text;
      }
      // The NUL may land anywhere, inside quotes too. Without a NUL delimiter the converter drops
      // it, so the expected text is unchanged.
      if (r.chance(5) && !raw.empty())
        raw.insert(r.below(raw.size() + 1), 1, '\0'); // dropped, as if not there
      m.in += raw;
      // An unquoted empty field writes nothing, so it is expected nowhere. Its position has
      // already been counted through the delimiter.
      if (quoted || !text.empty())
        m.fields.push_back(f);
    }
    bool last = rec + 1 == records;
    // The last record may end without a newline, which the converter accepts.
    if (!last || r.chance(80))
      m.in += style == 1 || (style == 2 && r.chance(50)) ? "\r\n" : "\n";
  }
  return m;
}

// Text in columns of blanks: runs of spaces and tabs, leading and trailing
// ones, quoted phrases, numbers, dates and versions, stray quotes, and
// now and then CR LF line ends, whose CR stays in the line's last field.
made spacedtext(prng &r, bool keep) {
  // Stray quotes inside unquoted fields stay bytes and raise the quote note.
  static const std::vector<std::string> stray = {"a\"b", "5\"", "x\"\"y"};
  // Quoted phrases hold blanks or nothing, and no quote, so they need no doubling. Quoting keeps
  // "12" a label.
  static const std::vector<std::string> quoted = {"oat milk", "12", "a\tb", ""};
  made m;
  // Decided once per input: every line that has a newline then ends in CR LF.
  bool crlf = r.chance(40);
  size_t lines = 1 + r.below(30);
  for (size_t line = 0; line < lines; line++) {
    std::string l;
    // delims counts blank bytes written so far on the line, which is the position under -k. tokens
    // counts fields, which is the position otherwise.
    size_t delims = 0, tokens = 0;
    // Writes 1 to most blanks, each a space or a tab, and counts them, because under -k each one
    // moves the next field by a cell.
    auto blanks = [&](size_t most) {
      size_t k = 1 + r.below(most);
      for (size_t i = 0; i < k; i++)
        l += r.chance(70) ? ' ' : '\t';
      delims += k;
    };
    size_t n = r.below(10);
    // Leading blanks only on lines with fields. Under -k they shift the first field: two blanks
    // put it at pos 2.
    if (n && r.chance(30))
      blanks(3);
    bool lastquoted = false;
    for (size_t i = 0; i < n; i++) {
      if (i)
        blanks(3);
      // Position from the counters at the moment the field begins.
      madefield f{line, keep ? delims : tokens, ""};
      switch (r.below(5)) {
      case 0: f.text = r.pick(wellformed); break;
      case 1: f.text = r.pick(datesandversions); break;
      case 2: f.text = r.pick(words); break;
      case 3: f.text = r.pick(stray); break;
      default: f.text = r.pick(quoted); f.quoted = true; break;
      }
      // Bare quotes wrap the text with no doubling, which holds because no quoted phrase contains
      // a quote.
      std::string raw = f.quoted ? "\"" + f.text + "\"" : f.text;
      // As in csvexport, a NUL anywhere is dropped by the converter.
      if (r.chance(5))
        raw.insert(r.below(raw.size() + 1), 1, '\0');
      l += raw;
      lastquoted = f.quoted;
      m.fields.push_back(f);
      tokens++;
    }
    bool last = line + 1 == lines;
    bool newline = !last || r.chance(80);
    // Trailing blanks are added sometimes, and always when a CR LF follows a quoted last field. A
    // CR right after a closing quote would start another field in the same cell, which the model
    // does not describe. A blank first gives the CR a cell of its own.
    if (n && (r.chance(20) || (crlf && newline && lastquoted)))
      blanks(2);
    if (crlf && newline) {
      // After a blank or alone on its line the CR is a field of its own.
      if (n && l.back() != ' ' && l.back() != '\t') {
        m.fields.back().text += "\r";
      } else {
        // On a line with no fields, the CR alone is field 0. After trailing blanks, its position
        // follows them under -k, or follows the last field otherwise.
        madefield f{line, keep ? delims : tokens, "\r"};
        m.fields.push_back(f);
      }
      // Marks the field that carries the CR, whichever branch made it. It is the last field
      // pushed.
      m.fields.back().crlf = true;
      l += "\r";
    }
    m.in += l;
    if (newline)
      m.in += "\n";
  }
  return m;
}

// The number rules as the rules have them. Well-formed: a sign, digits
// with at most one point and one digit at least, an exponent with
// digits; under -P digits and one point only.
bool wellformednumber(std::string_view t, bool plain) {
  // Bounds-checked digit test, so the scans below never read past the end.
  auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  size_t i = 0, digits = 0, points = 0;
  // A single leading sign, allowed except under -P.
  if (!plain && i < t.size() && (t[i] == '+' || t[i] == '-'))
    i++;
  // Digits and points together. "-.5e-3" counts 1 digit and 1 point here, then goes on to the
  // exponent.
  for (; digit(i) || (i < t.size() && t[i] == '.'); i++)
    (t[i] == '.' ? points : digits)++;
  // At least one digit and at most one point: "." and "1..2" fail here.
  if (digits == 0 || points > 1)
    return false;
  // An optional exponent: e or E, an optional sign, then at least one digit. "1e+" fails on the
  // empty digit run.
  if (!plain && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
      i++;
    size_t e = i;
    while (digit(i))
      i++;
    if (i == e)
      return false;
  }
  // Any byte left over, such as "12abc" after "12", means not a number.
  return i == t.size();
}

// The old rule: a digit, sign or point first, only number bytes, a digit
// somewhere and no sign after the last one.
bool loosenumber(std::string_view t, bool plain) {
  // The first byte must be a digit, sign or point. This refuses "e5" and the empty text.
  if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '+' || t[0] == '-' || t[0] == '.'))
    return false;
  bool seen = false, last = false;
  // seen records that a digit has appeared. last records that no sign has come since the latest
  // digit. "5-" ends with last false and is refused, while "--5" ends true.
  for (char c : t) {
    if (c >= '0' && c <= '9')
      seen = last = true;
    else if (c == '+' || c == '-')
      last = false;
    else if (c != '.' && c != 'e' && c != 'E')
      return false;
    // Under -P only digits and points may appear, so any sign or e refuses the field.
    if (plain && c != '.' && !(c >= '0' && c <= '9'))
      return false;
  }
  return seen && last;
}

// The options as the model needs them, parsed from the same argument list that is passed to the
// binary. Defaults follow the converter's: start A0, steps of 1, blocks of 20000.
struct optionset {
  std::vector<std::string> args;
  bool csv = false, wellformed = false, plain = false, strings = false, rowmode = false;
  bool left = false, noformat = false, keep = false;
  // The CSV delimiter for generated exports, and also part of their seed. Blank-separated text
  // never reads it.
  char delim = ',';
  int64_t startcol = 0, startrow = 0, rowstep = 1, colstep = 1, blocklen = 20000;
};

// Understands only the separate-argument forms these tables use. Grouped or attached options would
// be ignored.
optionset options(std::vector<std::string> args) {
  optionset o;
  o.args = args;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    // -c also brings the well-formed number rule and keeps every delimiter, which is how the tests
    // above show it behaving.
    if (a == "-c")
      o.csv = o.wellformed = o.keep = true;
    else if (a == "-N")
      o.wellformed = true;
    else if (a == "-P")
      o.plain = true;
    else if (a == "-S")
      o.strings = true;
    else if (a == "-r")
      o.rowmode = true;
    else if (a == "-L")
      o.left = true;
    else if (a == "-f")
      o.noformat = true;
    else if (a == "-k")
      o.keep = true;
    else if (a == "-d")
      o.delim = args[++i][0];
    else if (a == "-s") { // a letter and a number, as these sets give it
      // Exactly one letter and then a row number. "b2" gives column 1 and row 2, and "c3" gives
      // column 2 and row 3.
      o.startcol = args[++i][0] - 'a';
      o.startrow = std::stoll(args[i].substr(1));
    } else if (a == "-R")
      o.rowstep = std::stoll(args[++i]);
    else if (a == "-C")
      o.colstep = std::stoll(args[++i]);
    else if (a == "-n")
      o.blocklen = std::stoll(args[++i]);
  }
  return o;
}

// Names up to two letters, valid for columns 0 to 701. Column 27 gives "AB" and 701 gives "ZZ".
// Cut messages use the name as the converter writes it.
std::string cellname(int64_t col, int64_t row) {
  std::string s;
  if (col >= 26)
    s += static_cast<char>('A' + col / 26 - 1);
  s += static_cast<char>('A' + col % 26);
  return s + std::to_string(row);
}

// Converts m under o through the binary and holds the cells against the
// fields; the messages must be exactly those the fields earn.
void expectfields(const std::string &name, const made &m, const optionset &o) {
  // Each generated input runs through the real binary with the option set's arguments. It must
  // exit 0.
  runprog::Options p = converter(o.args);
  p.input = m.in;
  runprog::Result r = runprog::run(p);
  ASSERT_TRUE(r.error.empty()) << name << ": " << r.error;
  ASSERT_EQ(runprog::describe(r), "exit 0") << name;
  std::vector<cmdread::field> want;
  std::string err;
  bool crlfsaid = false, quotesaid = false;
  // A non-positive block length acts as 1, as the Layout cases show for -n 0 and -n -3.
  int64_t block = o.blocklen < 1 ? 1 : o.blocklen;
  for (const madefield &f : m.fields) {
    int64_t rec = static_cast<int64_t>(f.record), pos = static_cast<int64_t>(f.pos);
    int64_t col, row;
    // Row mode lays each record down a column. Worked: with -n 1 -R 3, record 2 field 1 lands at
    // column 2, row 1. Otherwise record 5 field 2 under -n 4 -C 12 lands at column 0 + 1*12 + 2 =
    // 14, row 5 % 4 = 1, named O1.
    if (o.rowmode) {
      col = o.startcol + rec % block * o.colstep;
      row = o.startrow + rec / block * o.rowstep + pos;
    } else {
      col = o.startcol + rec / block * o.colstep + pos;
      row = o.startrow + rec % block * o.rowstep;
    }
    // keptlength gives how many bytes survive the 999-byte cut, including the UTF-8 rule. The
    // number rules judge those bytes, as the converter does.
    std::string_view kept = std::string_view(f.text).substr(0, cmdread::keptlength(f.text));
    // Quoted fields and -S give labels. The rule is otherwise chosen by -N or -c, and -P narrows
    // it.
    bool number = !f.quoted && !o.strings &&
                  (o.wellformed ? wellformednumber(kept, o.plain) : loosenumber(kept, o.plain));
    want.push_back({col, row, number, f.text});
    // The CR LF note appears once, outside -c only, with the 1-based record number.
    if (f.crlf && !o.csv && !crlfsaid) {
      err += crlfnote(rec + 1);
      crlfsaid = true;
    }
    // Only labels raise the quote note, and only if a quote survives the cut.
    if (!number && kept.find('"') != std::string_view::npos && !quotesaid) {
      err += quotenote(rec + 1);
      quotesaid = true;
    }
    // A field longer than what it keeps earns one cut message, naming its cell.
    if (kept.size() < f.text.size())
      err += "Field cut to 999 bytes: " + cellname(col, row) + "\n";
  }
  // Reads the commands back from the output and matches them field by field against want. It
  // reports the first mismatch by index and text, or a null what when all agree.
  cmdread::mismatch bad = cmdread::matchfields(r.out, r.err, want.data(), want.size(),
                                               {.left = o.left, .noformat = o.noformat});
  // The index is checked before use, because a mismatch such as an extra command may point past
  // the end of want.
  std::string field = bad.what && bad.index < want.size() ? std::string(want[bad.index].text) : "";
  EXPECT_EQ(bad.what, nullptr) << name << ": " << bad.what << " at field " << bad.index << " ("
                               << runprog::escape(bad.at) << ")\n--- the field:\n"
                               << runprog::escape(field) << "\n--- its command's text:\n"
                               << runprog::escape(bad.text) << "\n--- input:\n"
                               << runprog::escape(m.in.substr(0, 3000)) << "\n--- output:\n"
                               << runprog::escape(r.out.substr(0, 3000));
  EXPECT_TRUE(r.err == err) << name << ": standard error differs\n" << difference(err, r.err);
}

TEST(Generated, CsvExportsReadBackAsTheirFields) {
  // Each set pairs -c with options that change placement, classification, output form or the
  // delimiter. Tab and ';' sets also exercise quoting of a non-comma delimiter.
  static const std::vector<std::string> sets[] = {
      {"-c"},
      {"-c", "-N"},
      {"-c", "-P"},
      {"-c", "-S", "-L"},
      {"-c", "-r", "-f"},
      {"-c", "-d", ";"},
      {"-d", "\t", "-c"},
      {"-c", "-n", "4", "-C", "12"},
      {"-c", "-s", "b2", "-R", "3"},
  };
  for (const auto &args : sets) {
    optionset o = options(args);
    std::string setname;
    for (const auto &a : args)
      setname += " " + runprog::escape(a);
    for (uint64_t seed = 1; seed <= 12; seed++) {
      // The delimiter is part of the seed, so sets that differ only in delimiter still get
      // different inputs.
      prng r{seed * 1000003u + o.delim};
      expectfields("csv seed " + std::to_string(seed) + ", options" + setname,
                   csvexport(r, o.delim), o);
    }
  }
}

TEST(Generated, BlankSeparatedTextReadsBackAsItsFields) {
  // Each set runs on blank-separated text. Sets with -k use delimiter-counted positions. The -r
  // set checks the row-mode formula.
  static const std::vector<std::string> sets[] = {
      {},
      {"-N"},
      {"-N", "-P"},
      {"-P"},
      {"-k"},
      {"-N", "-k", "-r"},
      {"-S", "-L"},
      {"-N", "-s", "c3", "-R", "2", "-f"},
  };
  for (const auto &args : sets) {
    optionset o = options(args);
    std::string setname;
    for (const auto &a : args)
      setname += " " + a;
    for (uint64_t seed = 1; seed <= 10; seed++) {
      // The same ten seeds for every set, so inputs differ only by whether -k changes their
      // positions.
      prng r{seed * 7919u};
      expectfields("text seed " + std::to_string(seed) + ", options" + setname,
                   spacedtext(r, o.keep), o);
    }
  }
}

// ---------------------------------------------------------------------
// The harness itself, so that later tests can trust it

TEST(RunProg, ExactArgumentsAndBinaryInput) {
  // Checks that argv reaches the child exactly: an empty argument, one holding a blank, one like
  // an option and a high byte each print inside brackets.
  runprog::Options o;
  o.path = "/usr/bin/printf";
  o.argv = {"printf", "[%s]", "", "a b", "-v", "\xff"};
  runprog::Result r = runprog::run(o);
  EXPECT_EQ(runprog::describe(r), "exit 0");
  EXPECT_EQ(r.out, "[][a b][-v][\xff]");

  std::string in;
  // 8 MiB covering every byte value, so any translation or loss of bytes in the pipes would show
  // when cat echoes it back.
  for (int i = 0; i < (8 << 20); i++)
    in += static_cast<char>(i * 7 % 256);
  o.path = "/bin/cat";
  o.argv = {"cat"};
  o.input = in;
  r = runprog::run(o);
  EXPECT_EQ(runprog::describe(r), "exit 0");
  // The whole input must have been written to the child, and the same bytes read back.
  EXPECT_EQ(r.inwritten, in.size());
  EXPECT_TRUE(r.out == in) << "cat gave back " << r.out.size() << " of "
                           << in.size() << " bytes, or other bytes";
  // The test holds 16 MiB here; a forked child would count them. Under an
  // emulator the launcher's copy of it, which cat replaces, counts.
  if (!runprog::emulated()) {
    // The child's own peak memory is measured. A cat holding only its buffer stays well under 8
    // MiB, so a count including the parent's 16 MiB would fail here.
    EXPECT_LT(r.peakrsskb, 8 * 1024) << "peak RSS of cat";
  }
}

TEST(RunProg, EndingsAndClosedPipes) {
  runprog::Options o;
  o.path = "/bin/sh";
  // A shell killing itself with SIGTERM must be reported as a signal, not as an exit status.
  o.argv = {"sh", "-c", "kill -TERM $$"};
  runprog::Result r = runprog::run(o);
  EXPECT_EQ(runprog::describe(r), "signal 15 (Terminated)");

  o.argv = {"sh", "-c", "exit 3"};
  EXPECT_EQ(runprog::describe(runprog::run(o)), "exit 3");

  // A missing program is reported through error, carrying the system's message, and not as a
  // child's exit status.
  o.path = "/nonexistent/program";
  r = runprog::run(o);
  EXPECT_NE(r.error.find("No such file or directory"), std::string::npos)
      << r.error;

  // A reader that goes away: the writer is killed by SIGPIPE, or told
  // EPIPE when it ignores the signal.
  o.path = "/bin/cat";
  o.argv = {"cat"};
  o.input = std::string(4 << 20, 'x');
  // The harness stops reading after 10 bytes and closes the pipe. cat's next write then raises
  // SIGPIPE and kills it.
  o.outlimit = 10;
  r = runprog::run(o);
  EXPECT_EQ(r.out, "xxxxxxxxxx");
  EXPECT_EQ(runprog::describe(r), "signal 13 (Broken pipe)");
  // With SIGPIPE ignored, the write fails with EPIPE instead. cat then reports it and exits 1.
  o.ignoresigpipe = true;
  r = runprog::run(o);
  EXPECT_EQ(runprog::describe(r), "exit 1");
  EXPECT_NE(r.err.find("Broken pipe"), std::string::npos) << r.err;
}

} // namespace
