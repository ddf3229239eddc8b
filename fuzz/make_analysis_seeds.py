#!/usr/bin/env python3
"""Writes the large seeds of fuzz_analysis, in the target's input layout (see
fuzz_analysis.cpp): pages of thousands of glyphs that take the reading-order
grouping to its work budget and past it, which inputs of libFuzzer's default
length never reach. Run the target with -max_len=65536 so that they can grow.

  overlapping     3,000 glyphs (the most a page of the target holds) whose
                  boxes overlap, each a box of its own
  crowded         short labels crowded onto a letter page
  scattered       2,500 single glyphs scattered over a letter page
  labels          one-word labels scattered over a map of A1 size
  jittered_2560   2,560 glyphs jittered inside a 3 by 3 pt square, all
                  margins 0 (the page whose grouping gave up with every box
                  numbered -1)
  jittered_3000   3,000 glyphs inside a 4 by 4 pt square, given up before
                  any work

Standard library only. Run from anywhere: python3 fuzz/make_analysis_seeds.py
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "analysis")

# Parameter bytes: an index into the target's values 0.5, 2.0, 0.1, 0.0, 1.0.
P05, P2, P01, P0, P1 = 0, 1, 2, 3, 4
FLOW_05 = 0xC2  # boxes_flow (0xC2 >> 2) / 32 - 1 = 0.5, no vertical detection
TEXT_A = 0


def raw(v):
    return b"\xff" + struct.pack(">d", v)


def header(line_overlap, char_margin, line_margin, word_margin, raw_line_margin=None):
    out = bytes([line_overlap, char_margin])
    out += b"\xf2" + struct.pack(">d", raw_line_margin) if raw_line_margin is not None else bytes([line_margin])
    return out + bytes([word_margin, FLOW_05])


def glyph_tag(w, h, jump=False, modify=False):
    """A glyph w (1 to 8) wide and h (4 to 11) high."""
    return (0x80 if jump else 0) | (0x40 if modify else 0) | (h - 4) << 3 | (w - 1)


def jump_glyph(x, y, w, h, text=TEXT_A):
    return bytes([glyph_tag(w, h, jump=True)]) + raw(x) + raw(y) + bytes([text])


def next_glyph(w, h, text=TEXT_A):
    return bytes([glyph_tag(w, h), text])


def overlapping():
    # Each glyph starts one point right of the last (the pen's advance) and
    # ends at 1000 + 2i: all overlap, none aligns with another, and with a
    # full line overlap asked for, each glyph is a line and a box of its own.
    out = header(P1, P2, None, P01, raw_line_margin=0.01)
    for i in range(3000):
        # The target reads the new coordinate before the index of the corner.
        out += bytes([glyph_tag(1, 4 + i % 5, modify=True)]) + raw(1000.0 + 2 * i) + bytes([2, TEXT_A])
    return out


def words(rng, count, width, height, lengths):
    out = header(P05, P2, P05, P01)
    for _ in range(count):
        n = rng.choice(lengths)
        w, h = rng.randint(3, 6), rng.randint(6, 11)
        out += jump_glyph(rng.uniform(0, width), rng.uniform(0, height), w, h, rng.randrange(3))
        for _ in range(n - 1):
            out += next_glyph(w, h, rng.randrange(3))
    return out


def jittered(count, side):
    # Glyphs one point wide and four high placed at random inside a square
    # (raw coordinates: quarter points would line glyphs up exactly, and the
    # box building would join them).
    rng = random.Random(count)
    out = header(P0, P0, P0, P0)
    for _ in range(count):
        out += jump_glyph(100 + rng.uniform(0, side), 100 + rng.uniform(0, side), 1, 4)
    return out


def main():
    rng = random.Random(35)
    seeds = {
        "large_overlapping": overlapping(),
        "large_crowded": words(rng, 1800, 612, 792, [3, 4, 5, 6]),
        "large_scattered": words(rng, 2500, 612, 792, [1]),
        "large_labels": words(rng, 1600, 1684, 2384, [3, 5, 8]),
        "jittered_2560": jittered(2560, 3),
        "jittered_3000": jittered(3000, 4),
    }
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
