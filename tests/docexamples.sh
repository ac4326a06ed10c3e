#!/bin/sh
# Runs the examples of the README and of the manual page and compares what
# each writes with what the page shows, so that neither can drift from the
# program.
#
# usage: docexamples.sh BINARY SOURCE_DIR [EMULATOR]
#   BINARY      the built converter, run wherever an example says txt2sheet
#   SOURCE_DIR  the top of the source tree: README.md, txt2sheet.1 and
#               examples/
#   EMULATOR    for a cross build, the command that runs BINARY (qemu-user)
#
# An example is a block whose first line starts with "$ ": a fenced block
# of README.md, or a .Bd -literal block of txt2sheet.1 (whose escapes \e,
# \& and \- are read as the page shows them; any other escape fails the
# test rather than being misread). Each "$ " line is a command, and the
# lines up to the next command or the block's end are what it writes on
# standard output; where the command sends its standard output to
# /dev/null, they are what it writes on standard error, as a terminal
# would show. Every example must end with status 0.
#
# The commands run with sh, one after another, in a scratch copy of
# examples/ (a command may write a file there): the README's from the
# folder that holds examples/, as its commands are typed at the top of the
# tree, the manual page's from examples/ itself, whose files it names
# without a folder. The manual page's "spreadsheet" stands for the user's
# spreadsheet program; here a stand-in takes the commands and shows
# nothing.
#
# A CR at the end of a line cannot be shown on a page, so it is dropped
# from what a command writes before the comparison: it is what `cat`
# writes of a file with CR LF line ends. The converter never writes one
# there, as its lines end in a number, a closing quote or a format figure.
set -u

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
	echo "usage: $0 binary source-dir [emulator]" >&2
	exit 2
fi
bin=$1
src=$2
emulator=${3:-}
[ -x "$bin" ] || { echo "docexamples: no binary at $bin" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/txt2sheet-docs.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
mkdir "$tmp/bin" "$tmp/work" "$tmp/cases"
cp -R "$src/examples" "$tmp/work/examples" || exit 1

# Called by name, as a user calls it once installed. Through a symbolic
# link the converter's own name is "txt2sheet", as in its messages on the
# pages; under the emulator QEMU_ARGV0 gives it that name.
if [ -n "$emulator" ]; then
	cat > "$tmp/bin/txt2sheet" <<EOF
#!/bin/sh
QEMU_ARGV0=txt2sheet exec $emulator "$bin" "\$@"
EOF
	chmod +x "$tmp/bin/txt2sheet"
else
	ln -s "$bin" "$tmp/bin/txt2sheet"
fi
printf '#!/bin/sh\nexec cat > /dev/null\n' > "$tmp/bin/spreadsheet"
chmod +x "$tmp/bin/spreadsheet"

# extract FORMAT FILE PREFIX: one case per command of FILE's examples, as
# PREFIX.N.cmd (the command), .want (the lines it must write) and .at
# (where it is, for the messages). FORMAT is md or mdoc.
extract() {
	awk -v format="$1" -v prefix="$3" '
	function fail(msg) {
		printf "docexamples: %s:%d: %s\n", FILENAME, FNR, msg > "/dev/stderr"
		bad = 1
		exit 1
	}
	# The page shows \e as a backslash, and \& and \- as nothing and a
	# minus; any other escape is not read here.
	function unescape(s,    out, c) {
		out = ""
		while ((i = index(s, "\\")) > 0) {
			out = out substr(s, 1, i - 1)
			c = substr(s, i + 1, 1)
			if (c == "e") out = out "\\"
			else if (c == "-") out = out "-"
			else if (c != "&") fail("escape \\" c " in an example is not read by this test")
			s = substr(s, i + 2)
		}
		return out s
	}
	function opens(line) {
		return format == "md" ? line ~ /^```/ : line ~ /^\.Bd[ \t]+-literal/
	}
	function closes(line) {
		return format == "md" ? line ~ /^```[ \t]*$/ : line ~ /^\.Ed([ \t]|$)/
	}
	function endcase() {
		if (n) { close(base ".cmd"); close(base ".want"); close(base ".at") }
	}
	!inblock && opens($0) { inblock = 1; first = 1; checked = 0; next }
	inblock && closes($0) { inblock = 0; next }
	!inblock { next }
	{
		line = $0
		if (format == "mdoc") {
			if (line ~ /^[.\047]/) {
				if (checked) fail("a request inside an example: " line)
				next
			}
			line = unescape(line)
		}
		if (first) { first = 0; checked = line ~ /^\$ / }
		if (!checked) next
		if (line ~ /^\$ /) {
			endcase()
			base = prefix "." ++n
			print substr(line, 3) > (base ".cmd")
			printf "" > (base ".want")
			print FILENAME ":" FNR > (base ".at")
		} else {
			print line > (base ".want")
		}
	}
	END {
		if (bad) exit 1
		endcase()
		if (!n) { printf "docexamples: no examples found in %s\n", FILENAME > "/dev/stderr"; exit 1 }
	}' "$2"
}

# From the top of the tree, so that the messages name README.md:LINE.
(cd "$src" && extract md README.md "$tmp/cases/readme") || exit 1
(cd "$src" && extract mdoc txt2sheet.1 "$tmp/cases/manual") || exit 1

PATH=$tmp/bin:$PATH
export PATH
status=0
# run PREFIX DIR: the cases of PREFIX in order, from DIR.
run() {
	i=1
	while [ -f "$1.$i.cmd" ]; do
		c=$1.$i
		cmd=$(cat "$c.cmd")
		(cd "$2" && exec sh -c "$cmd") > "$c.out" 2> "$c.err"
		rc=$?
		case $cmd in
		*'>/dev/null' | *'> /dev/null') shown=$c.err ;;
		*) shown=$c.out ;;
		esac
		sed 's/\r$//' "$shown" > "$c.got"
		if ! cmp -s "$c.want" "$c.got" || [ $rc -ne 0 ]; then
			printf 'FAIL %s: $ %s (status %d)\n' "$(cat "$c.at")" "$cmd" $rc
			diff -u --label "the page" --label "what it writes" "$c.want" "$c.got"
			[ "$shown" = "$c.err" ] || [ ! -s "$c.err" ] || sed 's/^/  standard error: /' "$c.err"
			status=1
		else
			printf 'ok   %s: $ %s\n' "$(cat "$c.at")" "$cmd"
		fi
		i=$((i + 1))
	done
}
run "$tmp/cases/readme" "$tmp/work"
run "$tmp/cases/manual" "$tmp/work/examples"
exit $status
