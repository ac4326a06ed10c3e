// The command line.
#pragma once
#include "base/output.h"
#include "base/settings.h"

// Parses the command line into set, from the defaults, with getopt as a
// process starts with it (a caller that parses again restarts it first:
// restartoptions()). Returns -1 to go
// on, or the exit status after putting the usage or version text or a
// complaint in out or err (getopt's own complaints go to file descriptor
// 2); out is for the caller to write out.
int parseargs(int argc, char **argv, settings &set, output &out, errsink &err);

// Puts getopt back as a process starts with it, for callers that parse
// more than once (the tests, the fuzzer).
void restartoptions();

int parsecol(const char *text);
int parserow(const char *text);

// The usage text, on standard error (toerr) or standard output.
void usage(const settings &set, bool toerr, output &out, errsink &err);

