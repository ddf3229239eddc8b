#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_filter_chain: small streams of each of the
six filters, alone and chained, with PNG and TIFF predictors, in the target's
input layout (see fuzz_filter_chain.cpp). Standard library only; the encoders
are the plain textbook ones. Run from anywhere: python3 fuzz/make_filter_chain_seeds.py
"""
import base64
import hashlib
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "filter_chain")

FLATE, LZW, A85, AHX, RL, CCF = range(6)
NO_PARAMS = 0x80


def filter_bytes(kind, predictor=0, colors=0, bpc=0, columns=0, own=0, short=False, flip_case=False):
    """The five bytes of one filter. predictor, colors and bpc are the target's
    value numbers (0 leaves the key out; 1 is the first listed value)."""
    name = kind | (0x20 if short else 0) | (0x40 if flip_case else 0)
    return bytes([name, predictor, colors | bpc << 4, columns, own])


# Value numbers of the target's lists.
PRED = {2: 1, 10: 2, 11: 3, 12: 4, 13: 5, 14: 6, 15: 7}
COLORS = {1: 1, 2: 2, 3: 3, 4: 4}
BPC8 = 1
K_MINUS_1 = 0  # own & 3 != 3 sets K -1
NO_K = 0x03  # own & 3 == 3 and bit 2 clear: K left out (the fax filter refuses it)
EARLY_CHANGE_0 = 0x40  # own bit 6 with bits 7 and 4 clear: EarlyChange 0


def seed(filters, data, cap=0xFFFF):
    return bytes([len(filters) - 1]) + b"".join(filters) + bytes([cap >> 8, cap & 0xFF]) + data


def lzw_encode(data, early_change=1):
    """LZW with a clear code first and the end code last, codes MSB first."""
    out_bits = []
    width = 9
    table = {bytes([i]): i for i in range(256)}
    next_code = 258

    def emit(code):
        out_bits.append((code, width))

    emit(256)
    w = b""
    for b in data:
        wc = w + bytes([b])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        table[wc] = next_code
        next_code += 1
        # The decoder widens after adding entry 2^width - 1 - early_change.
        if next_code + early_change > (1 << width) and width < 12:
            width += 1
        w = bytes([b])
    if w:
        emit(table[w])
    emit(257)
    acc = 0
    nbits = 0
    out = bytearray()
    for code, bits in out_bits:
        acc = acc << bits | code
        nbits += bits
        while nbits >= 8:
            nbits -= 8
            out.append(acc >> nbits & 0xFF)
    if nbits:
        out.append(acc << (8 - nbits) & 0xFF)
    return bytes(out)


def rl_encode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run >= 2:
            out += bytes([257 - run, data[i]])
            i += run
            continue
        lit = data[i:i + 128]
        out += bytes([len(lit) - 1]) + lit
        i += len(lit)
    return bytes(out + b"\x80")


def png_rows(rows, tag):
    """PNG-filters rows of bytes (one sample per byte) with the given tag (0 to 2)."""
    out = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        if tag == 0:
            enc = row
        elif tag == 1:
            enc = bytes((row[i] - (row[i - 1] if i else 0)) & 0xFF for i in range(len(row)))
        else:
            enc = bytes((row[i] - prev[i]) & 0xFF for i in range(len(row)))
        out += bytes([tag]) + enc
        prev = row
    return bytes(out)


def tiff_rows(rows, colors):
    out = bytearray()
    for row in rows:
        out += bytes((row[i] - (row[i - colors] if i >= colors else 0)) & 0xFF for i in range(len(row)))
    return bytes(out)


def g4_bits(bits):
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def main():
    text = b"Hello, filter chain! " * 4
    rows = [bytes((x * 7 + y * 3) & 0xFF for x in range(12)) for y in range(6)]
    seeds = {
        "flate": seed([filter_bytes(FLATE, own=NO_K)], zlib.compress(text)),
        "flate_short_lower": seed([filter_bytes(FLATE, short=True, flip_case=True, own=NO_K)],
                                  zlib.compress(text)),
        "flate_damaged": seed([filter_bytes(FLATE, own=NO_K)], zlib.compress(text * 3)[:-9] + b"\x00junk"),
        "flate_zeros_past_the_cap": seed([filter_bytes(FLATE, own=NO_K)], zlib.compress(bytes(100000), 9), cap=4096),
        "lzw": seed([filter_bytes(LZW, own=NO_K)], lzw_encode(text * 8)),
        "lzw_early_change_0": seed([filter_bytes(LZW, own=NO_K | EARLY_CHANGE_0)], lzw_encode(bytes(range(256)) * 4, 0)),
        "ascii85": seed([filter_bytes(A85, own=NO_K)], b"<~" + base64.a85encode(text) + b"~>"),
        "asciihex": seed([filter_bytes(AHX, short=True, own=NO_K)], text.hex().encode() + b">"),
        "runlength": seed([filter_bytes(RL, own=NO_K)], rl_encode(b"aaaaaaaabcdefgggggggggggggggggh" * 3)),
        # Width 8: horizontal mode, 3 white and 5 black, then the same line
        # three times by vertical mode 0, then a line that ends white.
        "ccitt_g4": seed([filter_bytes(CCF, columns=8, own=K_MINUS_1)], g4_bits("001" "1000" "0011" "111" "011")),
        "ccitt_black_is_1": seed([filter_bytes(CCF, columns=8, own=K_MINUS_1 | 0x08 | 0x10)],
                                 g4_bits("001" "1000" "0011" "1111")),
        "ccitt_default_width": seed([filter_bytes(CCF, own=K_MINUS_1)], b"\xff\xf0"),
        "ccitt_without_k": seed([filter_bytes(CCF, columns=8, own=NO_K)], b"\xf8"),
        "flate_png_up": seed([filter_bytes(FLATE, predictor=PRED[12], columns=12, own=NO_K)],
                             zlib.compress(png_rows(rows, 2))),
        "flate_png_sub_rgb": seed([filter_bytes(FLATE, predictor=PRED[15], colors=COLORS[3], bpc=BPC8, columns=4,
                                                own=NO_K)], zlib.compress(png_rows(rows, 1))),
        "flate_tiff": seed([filter_bytes(FLATE, predictor=PRED[2], colors=COLORS[3], columns=4, own=NO_K)],
                           zlib.compress(tiff_rows(rows, 3))),
        "lzw_tiff": seed([filter_bytes(LZW, predictor=PRED[2], colors=COLORS[2], columns=6, own=NO_K)],
                         lzw_encode(tiff_rows(rows, 2))),
        "hex_then_flate": seed([filter_bytes(AHX, own=NO_K), filter_bytes(FLATE, own=NO_K)],
                               zlib.compress(text).hex().encode() + b">"),
        "a85_then_lzw_then_rl": seed([filter_bytes(A85, own=NO_K), filter_bytes(LZW, own=NO_K),
                                      filter_bytes(RL, own=NO_K)],
                                     base64.a85encode(lzw_encode(rl_encode(b"xxxxxxxxxxxxyz" * 5))) + b"~>"),
        "a85_then_flate_png": seed([filter_bytes(A85, own=NO_K),
                                    filter_bytes(FLATE, predictor=PRED[10], columns=12, own=NO_K)],
                                   base64.a85encode(zlib.compress(png_rows(rows, 0))) + b"~>"),
        "hex_then_ccitt": seed([filter_bytes(AHX, own=NO_K), filter_bytes(CCF, columns=8, own=K_MINUS_1)],
                               g4_bits("001" "1000" "0011" "111").hex().encode()),
        "rl_then_flate_small_cap": seed([filter_bytes(RL, own=NO_K), filter_bytes(FLATE, own=NO_K)],
                                        rl_encode(zlib.compress(text * 10)), cap=64),
        "flate_then_dct": seed([filter_bytes(FLATE, own=NO_K), bytes([0xF9, NO_PARAMS, 0, 0, 0]),
                                filter_bytes(RL, own=NO_K)], zlib.compress(b"\xff\xd8jpeg")),
    }
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print(f"wrote {len(seeds)} seeds to {OUT}")


if __name__ == "__main__":
    main()
