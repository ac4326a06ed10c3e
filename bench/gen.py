#!/usr/bin/env python3
"""Writes benchmark input for txt2sheet to standard output.

usage: bench/gen.py SHAPE MB [SEED]

  SHAPE  mixed  10 fields a line, separated by spaces and tabs: integers,
                decimals, exponents, words and quoted phrases
         csv    12 comma-separated fields a line, mostly numbers (run the
                converter with -d ,)
         wide   300 space-separated fields a line, so columns up to KN
         long   4 space-separated labels a line, each 50 to 900 bytes
  MB     size in 2^20 bytes, a fraction allowed; the output stops at the
         end of the line that reaches it
  SEED   an integer (default 1); the same shape, size and seed always give
         the same bytes, and a smaller size gives a prefix of a larger one
"""
import random
import sys

# A timed run should spend its time in the converter, not wait for its
# input, so the lines are drawn once into a pool of at most POOL bytes and
# the pool is written over and over. 8 MiB is far beyond what a branch
# predictor or a cache could learn.
POOL = 8 << 20

WORDS = ("alpha beta gamma delta apple pear total north south east west "
         "paris lyon ny sf q1 q2 q3 q4 net gross tax fee").split()
LONG_BYTES = "abcdefghij_.xyz"
MIXED_SEPARATORS = (" ", "\t", "  ", " \t")


def number(rnd):
    """Every form the converter reads as a number, in fixed proportions:
    integers 40%, decimals of 1 to 4 places 40%, exponents 10%, small
    negative integers 10%."""
    pick = rnd.random()
    if pick < 0.4:
        return str(rnd.randint(0, 99999))
    if pick < 0.8:
        places = rnd.randint(1, 4)
        return f"{rnd.uniform(-1e4, 1e4):.{places}f}"
    if pick < 0.9:
        return f"{rnd.uniform(-1e9, 1e9):.3e}"
    return f"-{rnd.randint(1, 999)}"


def word(rnd):
    """A label: a word, three times in ten with a number glued on."""
    w = rnd.choice(WORDS)
    return w if rnd.random() < 0.7 else w + str(rnd.randint(1, 99))


def field(rnd, numbers):
    """A number with probability NUMBERS, else a label."""
    return number(rnd) if rnd.random() < numbers else word(rnd)


def mixed(rnd):
    cells = []
    for _ in range(10):
        pick = rnd.random()
        if pick < 0.6:
            cells.append(number(rnd))
        elif pick < 0.9:
            cells.append(word(rnd))
        else:
            cells.append(f'"{word(rnd)} {word(rnd)}"')
    line = cells[0]
    for cell in cells[1:]:
        line += rnd.choice(MIXED_SEPARATORS) + cell
    return line


def csv(rnd):
    return ",".join(field(rnd, 0.8) for _ in range(12))


def wide(rnd):
    return " ".join(field(rnd, 0.7) for _ in range(300))


def long_(rnd):
    return " ".join("".join(rnd.choices(LONG_BYTES, k=rnd.randint(50, 900)))
                    for _ in range(4))


SHAPES = {"mixed": mixed, "csv": csv, "wide": wide, "long": long_}


def pool(shape, seed, want):
    """Lines of SHAPE until they hold WANT bytes (POOL at most)."""
    rnd = random.Random(seed)
    lines, size = [], 0
    while size < min(want, POOL):
        line = (SHAPES[shape](rnd) + "\n").encode()
        lines.append(line)
        size += len(line)
    return lines


def write(lines, want, out):
    block = b"".join(lines)
    whole, left = divmod(want, len(block))
    for _ in range(whole):
        out.write(block)
    for line in lines:
        if left <= 0:
            break
        out.write(line)
        left -= len(line)


def main(argv):
    try:
        shape, mb = argv[1], float(argv[2])
        seed = int(argv[3]) if len(argv) > 3 else 1
        if shape not in SHAPES or mb < 0 or len(argv) > 4:
            raise ValueError
    except (IndexError, ValueError):
        sys.stderr.write(__doc__.split("\n", 2)[2])
        return 2
    want = int(mb * (1 << 20))
    if want > 0:
        write(pool(shape, seed, want), want, sys.stdout.buffer)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except BrokenPipeError:
        # A reader that stops early (head, a failed converter) is no error
        # of the generator's.
        sys.stderr.close()
        sys.exit(0)
