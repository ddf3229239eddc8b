"""The decoder functions and the Arcfour, CCITTG4Parser and CCITTFaxDecoder
classes of _quarnel."""
import gzip
import pathlib
import subprocess
import sys
import threading

import pytest

import _quarnel as q

REPO = pathlib.Path(__file__).resolve().parent.parent.parent
FIXTURES = REPO / "tests" / "fixtures" / "ccitt"

DECODERS = ["ascii85decode", "asciihexdecode", "rldecode", "lzwdecode", "lzwdecode_with_earlychange"]


def test_registration_order():
    names = [
        "ascii85decode",
        "asciihexdecode",
        "lzwdecode",
        "lzwdecode_with_earlychange",
        "rldecode",
        "Arcfour",
        "CCITTG4Parser",
        "CCITTFaxDecoder",
    ]
    order = list(vars(q))
    assert [order.index(n) for n in names] == sorted(order.index(n) for n in names)


# --- decoder functions ----------------------------------------------------------


@pytest.mark.parametrize("name", DECODERS)
def test_empty_input_gives_empty_bytes(name):
    out = getattr(q, name)(b"")
    assert out == b"" and type(out) is bytes


@pytest.mark.parametrize("name", DECODERS)
@pytest.mark.parametrize("bad", ["41", 12, None, [65]])
def test_non_buffer_data_is_refused_with_the_context(name, bad):
    with pytest.raises(TypeError) as e:
        getattr(q, name)(bad)
    assert str(e.value) == f"{name} expects a bytes-like object"


def strided(b):
    """A non-contiguous memoryview over the bytes of b."""
    return memoryview(bytes(x for c in b for x in (c, 0)))[::2]


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview, strided])
def test_buffer_kinds_are_accepted(wrap):
    assert q.asciihexdecode(wrap(b"41>")) == b"A"
    assert q.asciihexdecode(wrap(b"4411>")) == b"D\x11"


@pytest.mark.parametrize(
    "name, data, want",
    [
        ("asciihexdecode", b"41>", b"\x41"),
        ("asciihexdecode", b"4>", b"\x40"),
        ("asciihexdecode", b"41>4243", b"\x41"),
        ("asciihexdecode", b"4 1 4>42", b"\x41\x40"),
        ("asciihexdecode", b"G1", b"\x10"),
        ("ascii85decode", b"<~87cURDZ~>", b"Hello"),
        ("ascii85decode", b"87cURDZ", b"Hello"),
        ("ascii85decode", b"FCf]=", b"text"),
        ("ascii85decode", b"zz", bytes(8)),
        ("ascii85decode", b"uuuuu", bytes.fromhex("08780EC4")),
        ("ascii85decode", b" <~87cURDZ~>", b""),
        ("ascii85decode", b"!", b""),
        ("rldecode", bytes.fromhex("02616263FE78807A7A"), b"abcxxx"),
        ("rldecode", bytes.fromhex("056162"), b""),
        ("rldecode", bytes.fromhex("FF"), b""),
        ("rldecode", bytes.fromhex("8171"), b"\x71" * 128),
        ("lzwdecode", bytes.fromhex("800B6050220C0C8501"), bytes.fromhex("2D2D2D2D2D412D2D2D42")),
    ],
)
def test_decoder_edge_cases(name, data, want):
    assert getattr(q, name)(data) == want


CAP = 2**28  # the core's bound on one decoder's output


def lzw_zero_bomb(total):
    """LZW codes (EarlyChange 1) for at least `total` zero bytes in a hundred
    kilobytes: each new entry one zero longer than the last, then the longest
    entry again and again once the table is full."""
    codes, length = [0], 1
    for code in range(258, 4096):
        codes.append(code)
        length += code - 256
    while length < total:
        codes.append(4095)
        length += 4095 - 256
    return pack_lzw_codes(codes, early=True)


def feed_fax_decoder(data):
    # Lines of 2**20 white pixels, 128 KiB each: a 0xFF byte is eight lines.
    q.CCITTFaxDecoder(2**20).feedbytes(data)


# One row per decoder kind, each just past the bound (the inputs are made
# when the row runs); asciihexdecode would need half a gigabyte of input here
# and is checked under a small bound in the C++ tests.
@pytest.mark.parametrize(
    "call, make_data, prefix",
    [
        (q.rldecode, lambda: b"\x81\x00" * (2**21 + 10), "rldecode failed"),
        (q.lzwdecode, lambda: lzw_zero_bomb(CAP + 1), "lzwdecode failed"),
        (q.ascii85decode, lambda: b"z" * (CAP // 4 + 1), "ascii85decode failed"),
        (feed_fax_decoder, lambda: b"\xff" * (CAP // 2**20 + 1), "CCITTFaxDecoder.feedbytes failed"),
    ],
    ids=["rldecode", "lzwdecode", "ascii85decode", "CCITTFaxDecoder"],
)
def test_output_past_the_bound_raises_instead_of_being_cut(call, make_data, prefix):
    with pytest.raises(ValueError) as e:
        call(make_data())
    assert str(e.value) == f"{prefix}: decode error: decoded data exceeds the limit of {CAP} bytes"


def pack_lzw_codes(codes, early):
    """LZW codes packed MSB first, 9 to 12 bits wide, the width following the
    decoder's table as the given EarlyChange moves it (a clear code, 256,
    starts the table again)."""
    bits, nbits, out = 0, 0, bytearray()
    dec_next, dec_prev = 258, False
    for code in codes:
        n = dec_next + (1 if early else 0)
        width = 12 if n >= 2048 else 11 if n >= 1024 else 10 if n >= 512 else 9
        bits, nbits = (bits << width) | code, nbits + width
        while nbits >= 8:
            out.append((bits >> (nbits - 8)) & 0xFF)
            nbits -= 8
        bits &= (1 << nbits) - 1
        if code == 256:
            dec_next, dec_prev = 258, False
            continue
        if dec_prev and dec_next < 4096:
            dec_next += 1
        dec_prev = True
    if nbits:
        out.append((bits << (8 - nbits)) & 0xFF)
    return bytes(out)


def lzw_encode(data, early):
    """A small LZW encoder (a clear code when the table is full) whose code
    width follows the given EarlyChange."""
    codes, table, nxt, w = [], {}, 258, b""
    for c in data:
        wc = w + bytes([c])
        if len(wc) == 1 or wc in table:
            w = wc
            continue
        codes.append(table[w] if len(w) > 1 else w[0])
        table[wc] = nxt
        nxt += 1
        w = bytes([c])
        if nxt == 4096:
            codes.append(256)
            table, nxt = {}, 258
    if w:
        codes.append(table[w] if len(w) > 1 else w[0])
    codes.append(257)
    return pack_lzw_codes(codes, early)


def test_lzw_early_change_modes():
    data = b"".join(b"%d obj << /Length %d >> stream " % (i % 97, i % 13) for i in range(4000))
    early, late = lzw_encode(data, True), lzw_encode(data, False)
    assert q.lzwdecode(early) == data
    assert q.lzwdecode_with_earlychange(early) == data
    assert q.lzwdecode_with_earlychange(early, 1) == data
    assert q.lzwdecode_with_earlychange(early, early_change=-5) == data
    assert q.lzwdecode_with_earlychange(late, 0) == data
    # The wrong width rule goes wrong quietly once the codes widen.
    assert q.lzwdecode_with_earlychange(early, 0) != data
    assert q.lzwdecode(late) != data


@pytest.mark.parametrize(
    "early_change, exc",
    [(2**31, OverflowError), (-(2**31) - 1, OverflowError), ("1", TypeError), (1.0, TypeError)],
)
def test_early_change_is_converted_before_data(early_change, exc):
    # `data` is wrong too, but early_change is looked at first.
    with pytest.raises(exc) as e:
        q.lzwdecode_with_earlychange("not bytes", early_change)
    if exc is TypeError:
        assert str(e.value).startswith("argument 'early_change': ")
        assert isinstance(e.value.__cause__, TypeError)


def test_decoders_run_in_parallel_threads():
    data = lzw_encode(bytes(range(256)) * 400, True)
    want = bytes(range(256)) * 400
    results = []

    def work():
        for _ in range(20):
            results.append(q.lzwdecode(data) == want)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 80


# --- Arcfour --------------------------------------------------------------------


@pytest.mark.parametrize("size, ok", [(0, False), (1, True), (256, True), (257, False)])
def test_arcfour_key_lengths(size, ok):
    if ok:
        q.Arcfour(b"k" * size)
    else:
        with pytest.raises(ValueError, match=r"^RC4 key must be 1-256 bytes$"):
            q.Arcfour(b"k" * size)


def test_arcfour_str_key():
    with pytest.raises(TypeError, match=r"^Arcfour expects a bytes-like object$"):
        q.Arcfour("Key")
    with pytest.raises(TypeError, match=r"^Arcfour.process expects a bytes-like object$"):
        q.Arcfour(b"Key").process("text")


@pytest.mark.parametrize(
    "key, offset, stream",
    [
        ("0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"),
        ("0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"),
        ("0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"),
        ("0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"),
    ],
)
def test_arcfour_rfc6229(key, offset, stream):
    out = q.Arcfour(bytes.fromhex(key)).process(bytes(offset + 16))
    assert out[offset:] == bytes.fromhex(stream)


def test_arcfour_state_carries_over():
    msg = b"Attack at dawn, then retreat by noon"
    whole = q.Arcfour(b"Secret").process(msg)
    assert whole[:14] == bytes.fromhex("45A01F645FC35B383552544B9BF5")
    rc4 = q.Arcfour(b"Secret")
    first = rc4.process(bytearray(msg[:10]))
    assert rc4.process(b"") == b""
    assert first + rc4.process(memoryview(msg[10:])) == whole
    assert q.Arcfour(b"Secret").process(whole) == msg


def test_arcfour_shared_between_threads_keeps_one_keystream():
    size = 8 << 20
    keystream = q.Arcfour(b"k").process(bytes(2 * size))
    rc4 = q.Arcfour(b"k")
    barrier = threading.Barrier(2)
    outcome = {}

    def work(name):
        barrier.wait()
        try:
            outcome[name] = rc4.process(bytes(size))
        except RuntimeError as e:
            outcome[name] = e

    threads = [threading.Thread(target=work, args=(n,)) for n in "ab"]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    done = [v for v in outcome.values() if isinstance(v, bytes)]
    refused = [v for v in outcome.values() if isinstance(v, RuntimeError)]
    assert all(str(e) == "Already borrowed" for e in refused)
    # Either one call was refused and the other took the first segment, or
    # they ran one after the other and took the two segments in turn.
    if refused:
        assert done == [keystream[:size]]
    else:
        assert sorted(done) == sorted([keystream[:size], keystream[size:]])


def test_classes_cannot_be_subclassed():
    for cls in (q.Arcfour, q.CCITTG4Parser, q.CCITTFaxDecoder):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


# --- CCITTG4Parser ----------------------------------------------------------------


def test_new_parser_state():
    p = q.CCITTG4Parser(8)
    assert p._curpos == -1
    assert p._color == 1
    assert p._curline == [1] * 8
    assert p._get_bits() == ""


@pytest.mark.parametrize(
    "n1, n2, line, pos, bits",
    [
        (3, 2, [1, 1, 1, 0, 0, 1, 1, 1], 5, "11100"),
        (10, 10, [1] * 8, 8, "11111111"),
        (0, 0, [1] * 8, 0, ""),
        (0, 3, [0, 0, 0, 1, 1, 1, 1, 1], 3, "000"),
    ],
)
def test_do_horizontal(n1, n2, line, pos, bits):
    p = q.CCITTG4Parser(8)
    p._do_horizontal(n1, n2)
    assert p._curline == line
    assert p._curpos == pos
    assert p._color == 1
    assert p._get_bits() == bits


def test_vertical_and_pass_against_a_reference_line():
    p = q.CCITTG4Parser(8)
    p._curline = [1, 1, 0, 0, 0, 1, 1, 1]
    p._reset_line()
    assert p._curline == [1] * 8 and p._curpos == -1
    p._do_vertical(1)  # b1 = 2, a1 = 3
    assert (p._curpos, p._color, p._get_bits()) == (3, 0, "111")
    p._do_pass()  # black a0: b1 = 5 (to white), b2 = 8 (none)
    assert (p._curpos, p._color, p._curline) == (8, 0, [1, 1, 1, 0, 0, 0, 0, 0])


def test_property_conversions():
    p = q.CCITTG4Parser(8)
    with pytest.raises(OverflowError):
        p._color = 200
    with pytest.raises(OverflowError):
        p._curpos = 2**63
    with pytest.raises(OverflowError):
        p._curline = [1, 128]
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        p._curline = "0101"
    with pytest.raises(TypeError):
        p._curline = 5
    p._color = -128
    p._curpos = -(2**63)
    p._curline = (0, 1, -1)
    assert (p._color, p._curpos, p._curline) == (-128, -(2**63), [0, 1, -1])
    for name in ("_color", "_curpos", "_curline"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(p, name)


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda: q.CCITTG4Parser(-1), OverflowError),
        (lambda: q.CCITTG4Parser(2**64), OverflowError),
        (lambda: q.CCITTG4Parser("8"), TypeError),
        (lambda: q.CCITTG4Parser(8, 1), TypeError),
        (lambda: q.CCITTG4Parser(8)._do_vertical(2**31), OverflowError),
        (lambda: q.CCITTG4Parser(8)._do_horizontal(-1, 0), OverflowError),
        (lambda: q.CCITTG4Parser(8).feedbytes("1"), TypeError),
        (lambda: q.CCITTFaxDecoder(8, reversed=0), TypeError),
        (lambda: q.CCITTFaxDecoder(8).output_line(-1, b""), OverflowError),
    ],
)
def test_argument_errors(call, exc):
    with pytest.raises(exc) as e:
        call()
    if exc is TypeError and "argument '" in str(e.value):
        assert isinstance(e.value.__cause__, TypeError)


@pytest.mark.hostile_size
@pytest.mark.parametrize("width", [2**21, 2**40, 2**63])
def test_absurd_widths_are_refused(width):
    with pytest.raises(ValueError, match="exceeds the limit"):
        q.CCITTG4Parser(width)
    with pytest.raises(ValueError, match="exceeds the limit"):
        q.CCITTFaxDecoder(width)


@pytest.mark.parametrize("pos", [-(2**63), -5, 0, 3, 8, 9, 1000, 2**63 - 1])
@pytest.mark.parametrize("line", [[], [0], [1, 0, 1], [0] * 20, [7, -3, 1, 0]])
def test_hooks_on_odd_states_stay_inside_the_line(pos, line):
    p = q.CCITTG4Parser(8)
    p._curline = line
    p._reset_line()
    p._curline = line
    p._color = 5
    for step in (
        lambda: p._do_vertical(3),
        lambda: p._do_vertical(-3),
        p._do_pass,
        lambda: p._do_horizontal(2**64 - 1, 2**64 - 1),
        lambda: p.feedbytes(bytes(range(256))),
    ):
        p._curpos = pos
        step()
        assert isinstance(p._get_bits(), str)
        assert len(p._curline) in (len(line), 8)


def test_get_bits_of_other_values():
    p = q.CCITTG4Parser(4)
    p._curline = [1, 0, -3, 12]
    p._curpos = 99
    assert p._get_bits() == "10-312"
    p._curpos = 2
    assert p._get_bits() == "10"


def test_parser_feedbytes_updates_the_line_state():
    p = q.CCITTG4Parser(16)
    # H, white 3, black 2, V0 completes a line; six more V0 complete six more.
    p.feedbytes(bytes([0b00110001, 0b11111111]))
    assert p._curline == [1] * 16 and p._curpos == -1
    p.feedbytes(bytes([0b00110001]))  # H, white 3, then the black run is cut
    assert p._curline == [1] * 16 and p._curpos == -1
    p.feedbytes(bytes([0b10000000]))  # black 2 completes the horizontal code
    assert p._curpos == 5 and p._get_bits() == "11100"


# --- CCITTFaxDecoder ---------------------------------------------------------------


@pytest.mark.parametrize(
    "reversed_, bits, want",
    [
        (False, [1, 0, 1, 0, 1, 0, 1, 0], b"\xaa"),
        (True, [1, 0, 1, 0, 1, 0, 1, 0], b"\x55"),
        (False, b"\x01\x00", b"\x80"),
        (False, bytearray(b"\x05\x00\x07"), b"\xa0"),
        (False, [1] * 9, b"\xff\x80"),
        (False, (0, 2**63 - 1, -(2**63)), b"\x60"),
        (False, [], b""),
    ],
)
def test_output_line(reversed_, bits, want):
    d = q.CCITTFaxDecoder(8, reversed=reversed_)
    d.output_line(0, bits)
    assert d.close() == want
    assert d.close() == want


@pytest.mark.parametrize("bits", ["10", 5, [1, "0"], [2**64], None])
def test_output_line_refuses_other_bits(bits):
    with pytest.raises(TypeError, match="^bits must be bytes-like or a sequence of ints$"):
        q.CCITTFaxDecoder(8).output_line(0, bits)


def test_close_on_a_new_decoder():
    assert q.CCITTFaxDecoder(8).close() == b""


def test_fax_decoder_edge_cases():
    d = q.CCITTFaxDecoder(16)
    d.feedbytes(bytes([0b00110001, 0b11000000]))
    assert d.close() == b"\xe7\xff"
    d = q.CCITTFaxDecoder(8, reversed=True)
    d.feedbytes(b"\x80")
    assert d.close() == b"\x00"


def fixtures():
    rows = (FIXTURES / "fixtures.tsv").read_text().splitlines()
    for row in rows:
        if row and not row.startswith("#"):
            image, encoder, g4, ref, width, height, align = row.split("\t")
            yield pytest.param(g4, ref, int(width), int(height), align == "1", id=g4)


@pytest.mark.parametrize("g4, ref, width, height, align", list(fixtures()))
def test_real_group4_data(g4, ref, width, height, align):
    data = (FIXTURES / g4).read_bytes()
    pbm = gzip.decompress((FIXTURES / ref).read_bytes())
    fields = pbm.split(maxsplit=3)
    assert fields[:3] == [b"P4", str(width).encode(), str(height).encode()]
    pixels = fields[3]
    d = q.CCITTFaxDecoder(width, align, True)
    d.feedbytes(data)
    assert d.close() == pixels
    # The same in pieces of 7 bytes.
    d = q.CCITTFaxDecoder(width, bytealign=align, reversed=True)
    for k in range(0, len(data), 7):
        d.feedbytes(memoryview(data)[k : k + 7])
    assert d.close() == pixels


def test_ccitt_table_is_generated_from_the_reference_data():
    data = REPO / "tests" / "data" / "reference" / "ccitt"
    assert (data / "t4-codes.tsv").is_file()
    check = subprocess.run(
        [sys.executable, str(REPO / "scripts" / "gen_ccitt_tables.py"), "--check", "--data", str(data)],
        capture_output=True,
        text=True,
    )
    assert check.returncode == 0, check.stderr
