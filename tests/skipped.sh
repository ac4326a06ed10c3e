#!/bin/sh
# Says why each test of the last ctest run in a build folder skipped
# itself. ctest prints a skipped test's output nowhere and lists it as
# "(Skipped)" alone; what the test said (GTEST_SKIP() << reason) is kept in
# the run's log, Testing/Temporary/LastTest.log, and read back from there.
#
# usage: tests/skipped.sh BUILD_DIR
if [ $# -ne 1 ]; then
	echo "usage: $0 build-dir" >&2
	exit 2
fi
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0

# A test's block in the log opens with "N/M Test: NAME"; GoogleTest writes
# "FILE:LINE: Skipped", the reason on the lines after it, then
# "[  SKIPPED ] TEST".
awk '
/^[0-9]+\/[0-9]+ Test: / { name = $3; next }
/: Skipped$/ { inskip = 1; why = ""; next }
inskip && /^\[  SKIPPED \]/ { print "skipped: " name ": " why; inskip = 0; next }
inskip { why = why (why == "" ? "" : " ") $0 }
' "$log"
