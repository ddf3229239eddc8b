"""PDFDocument, PDFPage and PDFStream."""
import gc
import os
import pathlib
import sys
import threading
import time
import weakref

import pytest

import _quarnel as q
from pdfbuilder import PdfBuilder, with_startxref

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
PDFS = FIXTURES / "pdfs"
ENCRYPTED = FIXTURES / "encrypted"


def three_pages():
    b = PdfBuilder()
    b.add_text_pages(3)
    return b


# ---- PDFStream ------------------------------------------------------------------------


def test_stream_built_from_python():
    s = q.PDFStream({}, b"abc")
    assert repr(s) == "PDFStream(3 bytes)"
    assert s.get_data() == b"abc" and s.rawdata == b"abc" and s.get_rawdata() == b"abc"
    assert s.decipher is None


def test_stream_rawdata_text_is_utf8():
    assert q.PDFStream({}, "\u00e9").rawdata == b"\xc3\xa9"


@pytest.mark.parametrize(
    "attrs, rawdata, text",
    [
        ({}, bytearray(b"x"), "^rawdata must be bytes or str$"),
        ({}, memoryview(b"x"), "^rawdata must be bytes or str$"),
        ([], b"x", "^argument 'attrs': "),
        ({1: 2}, b"x", None),
        # attrs are checked before rawdata.
        ({"a": set()}, 5, "^unsupported PDF object type$"),
    ],
)
def test_stream_constructor_errors(attrs, rawdata, text):
    with pytest.raises(TypeError, match=text):
        q.PDFStream(attrs, rawdata)


def test_stream_with_a_foreign_document_fails_only_when_decoding():
    s = q.PDFStream({}, b"abc", doc=object())
    with pytest.raises(TypeError):
        s.get_data()


def test_stream_attrs_are_the_callers_dict_but_decoding_uses_the_copy():
    doc = q.PDFDocument(PDFS.joinpath("classic.pdf").read_bytes())
    attrs = {}
    s = q.PDFStream(attrs, b"616263>", doc)
    attrs["Filter"] = "ASCIIHexDecode"
    assert s.attrs is attrs and "Filter" in s.attrs
    assert s.get_data() == b"616263>"


@pytest.mark.parametrize(
    "filter_, make_data, text",
    [
        ("NoSuchFilter", lambda: b"x", "^decode failed: "),
        # Output past the decoded-size bound fails; its first 256 MiB are
        # not returned as if they were the whole stream.
        (
            "RunLengthDecode",
            lambda: b"\x81\x00" * (2**21 + 1),
            "^decode failed: decode error: decoded data exceeds the limit of 268435456 bytes$",
        ),
    ],
    ids=["unknown-filter", "past-the-bound"],
)
def test_stream_decode_failure(filter_, make_data, text):
    doc = q.PDFDocument(PDFS.joinpath("classic.pdf").read_bytes())
    with pytest.raises(ValueError, match=text):
        q.PDFStream({"Filter": filter_}, make_data(), doc).get_data()


def first_contents(doc):
    contents = doc.get_page(0).attrs["Contents"]
    return contents if isinstance(contents, q.PDFStream) else contents[0]


@pytest.mark.parametrize(
    "name, password",
    [
        ("r4_rc4_128.pdf", "user4"),
        ("r4_aes128.pdf", "user4a"),
        ("r5_aes256.pdf", "owner5"),
        # A soft hyphen prepares to nothing: the empty user password.
        ("r6_aes256_empty_user.pdf", "\u00ad"),
    ],
)
def test_streams_of_encrypted_documents_decode_to_plain_bytes(name, password):
    plain = first_contents(q.PDFDocument(ENCRYPTED.joinpath("plain.pdf").read_bytes())).get_data()
    stream = first_contents(q.PDFDocument(ENCRYPTED.joinpath(name).read_bytes(), password=password))
    assert stream.get_data() == plain
    assert stream.rawdata != plain


# Revision-6 files whose passwords SASLprep changes, written by qpdf (r6_raw_*) and
# by MuPDF (r6_raw_mupdf), which both hash the password as typed: name, user, owner.
R6_RAW_FILES = [
    ("r6_raw_decomposed_accent.pdf", "cafe\u0301", "re\u0301sume\u0301"),
    ("r6_raw_no_break_space.pdf", "open\u00a0sesame", "owner\u00a0key"),
    ("r6_raw_fullwidth.pdf", "\uff35\uff53\uff45\uff52", "\uff2f\uff57\uff4e\uff45\uff52"),
    ("r6_raw_ligature.pdf", "\ufb01le", "of\ufb01ce"),
    ("r6_raw_soft_hyphen.pdf", "pass\u00adword", "own\u00ader"),
    ("r6_raw_line_separator.pdf", "first\u2028line", "owner\u2028line"),
    ("r6_raw_maps_to_nothing.pdf", "\u00ad", "\u200b\u00ad\u200b"),
    ("r6_raw_mupdf.pdf", "\ufb01le\u00a0name", "\uff2f\uff57\uff4e\u00ader"),
]


@pytest.mark.parametrize(
    "name, password",
    [(name, pw) for name, user, owner in R6_RAW_FILES for pw in (user, owner)],
    ids=[f"{name[:-4]}-{role}" for name, _, _ in R6_RAW_FILES for role in ("user", "owner")],
)
def test_r6_passwords_hashed_as_typed_open(name, password):
    data = ENCRYPTED.joinpath(name).read_bytes()
    plain_data = ENCRYPTED.joinpath("plain.pdf").read_bytes()
    plain = first_contents(q.PDFDocument(plain_data)).get_data()
    assert first_contents(q.PDFDocument(data, password=password)).get_data() == plain
    assert q.extract_text(data, password=password) == q.extract_text(plain_data)


# The second try is the password as typed, nothing looser: the prepared form of a
# password stored as typed is refused, as the writers themselves refuse it.
@pytest.mark.parametrize(
    "name, password",
    [
        ("r6_raw_decomposed_accent.pdf", "caf\u00e9"),
        ("r6_raw_no_break_space.pdf", "open sesame"),
        ("r6_raw_fullwidth.pdf", "User"),
        ("r6_raw_ligature.pdf", "office"),
        ("r6_raw_soft_hyphen.pdf", "password"),
        ("r6_raw_line_separator.pdf", "owner line"),
        ("r6_raw_maps_to_nothing.pdf", ""),
        ("r6_raw_maps_to_nothing.pdf", "\u200b"),
    ],
)
def test_r6_prepared_forms_of_passwords_hashed_as_typed_are_refused(name, password):
    with pytest.raises(ValueError, match="Incorrect password$"):
        q.PDFDocument(ENCRYPTED.joinpath(name).read_bytes(), password=password)


# ---- PDFDocument ------------------------------------------------------------------------


def test_getobj_returns_the_same_object_and_keeps_changes():
    doc = q.PDFDocument(PDFS.joinpath("classic.pdf").read_bytes())
    first = doc.getobj(1)
    first["mine"] = 1
    again = doc.getobj(1)
    assert again is first and again["mine"] == 1


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda d: d.getobj(999), ValueError, "^Failed to resolve object: "),
        (lambda d: d.getobj(-1), OverflowError, None),
        (lambda d: d.getobj(2**32), OverflowError, None),
        (lambda d: d.getobj("1"), TypeError, "^argument 'objid': "),
        (lambda d: d.get_page(1000), ValueError, "^Failed to get page 1000: "),
        (lambda d: d.get_page(-1), ValueError, "^argument 'index': a page index must be 0 or more, got -1$"),
        (lambda d: d.get_page_labels(), ValueError, "^Failed to get page labels: document has no page labels$"),
    ],
    ids=["missing-object", "negative-objid", "objid-too-large", "objid-str", "page-out-of-range",
         "negative-index", "no-labels"],
)
def test_document_errors(call, error, text):
    doc = q.PDFDocument(PDFS.joinpath("classic.pdf").read_bytes())
    with pytest.raises(error, match=text):
        call(doc)


def test_getobj_of_a_page():
    from pdfminer.pdftypes import PDFObjRef
    from pdfminer.psparser import PSLiteral

    doc = q.PDFDocument(PDFS.joinpath("classic.pdf").read_bytes())
    page = doc.get_page(0)
    value = doc.getobj(page.pageid)
    assert isinstance(value["Type"], PSLiteral) and value["Type"].name == b"Page"
    assert isinstance(value["Parent"], PDFObjRef) and value["Parent"].doc is doc


def test_pages_count_and_boxes():
    doc = q.PDFDocument(PDFS.joinpath("classic.pdf").read_bytes())
    pages = doc.get_pages()
    assert [p.pageid for p in pages] == [doc.get_page(i).pageid for i in range(3)]
    assert doc.page_count() == 3
    assert doc.page_mediaboxes() == [(0.0, 0.0, 612.0, 792.0)] * 3
    assert all(type(v) is float for v in doc.page_mediaboxes()[0])


def test_declared_page_count_may_exceed_the_pages_found():
    b = three_pages()
    b.set_pages_extra("/Count 5")
    doc = q.PDFDocument(b.build())
    assert doc.page_count() == 5
    assert len(doc.get_pages()) == 3


def test_get_pages_reports_the_failing_page_number():
    b = PdfBuilder()
    b.add_page("[0 0 612 792]")
    b.add_page("[0 0 612 792]")
    b.add_page("")  # no MediaBox anywhere: the page cannot be built
    doc = q.PDFDocument(b.build())
    with pytest.raises(ValueError, match="^Failed to get page 2: "):
        doc.get_pages()


def test_page_labels():
    b = three_pages()
    b.set_page_labels("0 << /S /r >> 2 << /S /D /P (A-) >>")
    doc = q.PDFDocument(b.build())
    assert doc.get_page_labels() == ["i", "ii", "A-1"]
    assert [p.label for p in doc.get_pages()] == ["i", "ii", "A-1"]


def test_document_dictionaries():
    from pdfminer.pdftypes import PDFObjRef

    doc = q.PDFDocument(PDFS.joinpath("classic.pdf").read_bytes())
    assert doc.catalog["Type"].name == b"Catalog" and isinstance(doc.catalog["Pages"], PDFObjRef)
    (trailer,) = doc.xrefs
    assert isinstance(trailer["Root"], PDFObjRef)
    # Info values are resolved.
    assert all(isinstance(d, dict) for d in doc.info) and len(doc.info) == 1
    assert not any(isinstance(v, PDFObjRef) for v in doc.info[0].values())


@pytest.mark.parametrize(
    "name, fallbacks",
    [("classic.pdf", [False]), ("incremental.pdf", [False, False]), ("truncated.pdf", [True])],
)
def test_xref_sections(name, fallbacks):
    doc = q.PDFDocument(PDFS.joinpath(name).read_bytes())
    assert doc.xref_fallbacks == fallbacks
    assert len(doc.xrefs) == len(doc.xref_objids) == len(fallbacks)
    assert all(ids == sorted(ids) for ids in doc.xref_objids)


def test_permissions():
    doc = q.PDFDocument(PDFS.joinpath("classic.pdf").read_bytes())
    assert (doc.is_printable, doc.is_modifiable, doc.is_extractable) == (True, True, True)
    # Opened with the user password, the restrictions apply.
    doc = q.PDFDocument(ENCRYPTED.joinpath("r3_rc4_128.pdf").read_bytes(), password="user3")
    assert (doc.is_modifiable, doc.is_extractable) == (False, False)


def test_subclasses_construct_themselves_but_from_path_gives_the_base_class():
    class Mine(q.PDFDocument):
        pass

    data = PDFS.joinpath("classic.pdf").read_bytes()
    assert type(Mine(data)) is Mine
    assert type(Mine.from_path(str(PDFS / "classic.pdf"))) is q.PDFDocument


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: q.PDFDocument("not bytes"), TypeError, "^data must be a bytes-like object$"),
        (lambda: q.PDFDocument(b"garbage", fallback=False), ValueError, "^Failed to parse PDF: "),
        (lambda: q.PDFDocument(b"", password=1), TypeError, "^argument 'password': "),
        (lambda: q.PDFDocument(b"", caching=1), TypeError, "^argument 'caching': "),
        (lambda: q.PDFDocument.from_path("/no/such/file.pdf"), ValueError,
         "^Failed to open PDF: No such file or directory"),
        (lambda: q.PDFDocument.from_path(PDFS / "classic.pdf"), TypeError, "^argument 'path': "),
    ],
)
def test_opening_errors(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_documentation_texts():
    assert q.PDFDocument.__doc__.startswith("PDF Document - main entry point for PDF parsing.")
    assert "Raises:\n    ValueError: If the PDF cannot be parsed" in q.PDFDocument.from_path.__doc__
    assert q.PDFPage.__doc__ == "PDF Page - represents a single page in a PDF document."


def open_fds():
    return len(os.listdir("/proc/self/fd"))


def mappings_of(path):
    with open("/proc/self/maps") as f:
        return sum(1 for line in f if line.rstrip().endswith(str(path)))


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
def test_a_document_in_a_reference_cycle_is_freed_with_its_file():
    gc.collect()
    before = open_fds()
    path = (PDFS / "classic.pdf").resolve()
    doc = q.PDFDocument.from_path(str(path))
    assert mappings_of(path) == 1
    # document -> cached dict -> PDFObjRef -> document; page -> document; stream -> document
    doc.getobj(1)["self"] = doc
    pages = doc.get_pages()
    _ = [p.attrs for p in pages], [p.resources for p in pages]
    doc.getobj(pages[0].pageid)
    ref = weakref.ref(doc)
    del doc, pages, _
    gc.collect()
    assert ref() is None
    assert open_fds() == before
    assert mappings_of(path) == 0


def test_a_bytes_input_stays_alive_with_the_document():
    data = PDFS.joinpath("classic.pdf").read_bytes()
    doc = q.PDFDocument(bytes(data))
    gc.collect()
    assert len(doc.get_pages()) == 3


def test_a_bytearray_input_is_copied():
    data = bytearray(PDFS.joinpath("classic.pdf").read_bytes())
    doc = q.PDFDocument(data)
    data[:] = b"\0" * len(data)
    assert len(doc.get_pages()) == 3


def damaged_padded_document():
    """Three pages behind 4 MB of padding streams, with a startxref that
    points nowhere: opening it runs the recovery scan over the whole file."""
    b = PdfBuilder()
    b.add_text_pages(3)
    for _ in range(40):
        b.add_stream("", "%" + "x" * 100000 + "\n")
    return with_startxref(b.build(), "1")


@pytest.mark.parametrize(
    "open_document",
    [
        lambda data, path: q.PDFDocument(data),
        lambda data, path: q.PDFDocument(bytearray(data)),
        lambda data, path: q.PDFDocument.from_path(str(path)),
        lambda data, path: q.extract_pages_async(data),
    ],
    ids=["bytes parsed in place", "bytearray copied", "path mapped", "async stream"],
)
def test_opening_lets_other_python_threads_run(open_document, tmp_path):
    data = damaged_padded_document()
    path = tmp_path / "damaged.pdf"
    path.write_bytes(data)
    ran = []
    gate = threading.Lock()
    gate.acquire()

    def other():
        with gate:
            ran.append(True)

    old = sys.getswitchinterval()
    # No forced switches: the other thread, waiting for the interpreter lock
    # once the gate opens, gets it only when this thread gives it up.
    sys.setswitchinterval(1000.0)
    thread = threading.Thread(target=other)
    try:
        thread.start()  # returns once `other` waits for the gate
        gate.release()
        # The other thread can run only while an open gives the interpreter
        # lock up; on a loaded machine it may not be scheduled in time for
        # the first opens, so the opens go on until it has run. Were the
        # lock held throughout, it would never run: the time bound is only
        # there to fail instead of hanging.
        deadline = time.monotonic() + 60
        while not ran and time.monotonic() < deadline:
            open_document(data, path)
        during_opening = bool(ran)
    finally:
        sys.setswitchinterval(old)
        thread.join()
    assert during_opening


# ---- PDFPage ------------------------------------------------------------------------


def test_page_values_are_kept():
    doc = q.PDFDocument(PDFS.joinpath("classic.pdf").read_bytes())
    page = doc.get_page(0)
    for name in ("attrs", "annots", "resources"):
        assert getattr(page, name) is getattr(page, name)
    # Two PDFPage objects of one page keep separate values.
    assert doc.get_page(0).attrs is not page.attrs


@pytest.mark.parametrize(
    "error, passes",
    [
        # The outside class refusing a value of the file (the outside package
        # refuses object number 0 this way in its strict mode): content.
        (ValueError, False),
        # Not about the file: they pass through.
        (ImportError, True),
        (MemoryError, True),
        (RecursionError, True),
        (KeyboardInterrupt, True),
    ],
)
def test_page_resources_pass_on_errors_not_about_the_file(monkeypatch, error, passes):
    import pdfminer.pdftypes

    def refuse(*args):
        raise error("refused")

    page = q.PDFDocument(PDFS.joinpath("classic.pdf").read_bytes()).get_page(0)
    monkeypatch.setattr(pdfminer.pdftypes, "PDFObjRef", refuse)
    if passes:
        with pytest.raises(error, match="^refused$"):
            page.resources
    else:
        # An empty dict this time, not kept: the next access builds again.
        assert page.resources == {}
    monkeypatch.undo()
    assert list(page.resources["Font"]) == ["F1"]


def test_page_cannot_be_constructed_from_python():
    with pytest.raises(TypeError):
        q.PDFPage()


@pytest.mark.parametrize(
    "entry, objects, expected",
    [
        ("", [], []),
        ("/Annots 1 0 R", ["[2 0 R 3 0 R]", "<< /Subtype /Link /P 99 0 R >>", "<< /Subtype /Text >>"],
         [{"Subtype": "Link", "P": None}, {"Subtype": "Text"}]),
        ("/Annots [1 0 R 99 0 R null]", ["<< /Subtype /Text >>"], [{"Subtype": "Text"}]),
        ("/Annots << /Subtype /Text >>", [], []),
        ("/Annots 99 0 R", [], []),
        # One conversion per annotation: a border shared by two is in both.
        ("/Annots [<< /B 1 0 R >> << /B 1 0 R >>]", ["[0 0 1]"], [{"B": [0, 0, 1]}, {"B": [0, 0, 1]}]),
    ],
    ids=["none", "reference-to-array", "missing-and-null-left-out", "dictionary", "missing-target", "shared"],
)
def test_annots(entry, objects, expected):
    b = PdfBuilder()
    for body in objects:  # numbered 1, 2, ... before the catalog and page tree
        b.add(body)
    b.add_page("[0 0 612 792]", extra=entry)
    assert q.PDFDocument(b.build()).get_page(0).annots == expected


@pytest.mark.parametrize(
    "mediabox, rotate, text",
    [
        ("[0 0 612 792]", 0, "PDFPage(pageid={}, mediabox=Some((0.0, 0.0, 612.0, 792.0)), rotate=0)"),
        ("[-0.0 0.00001 1e16 612.5]", 90,
         "PDFPage(pageid={}, mediabox=Some((-0.0, 1e-5, 1e16, 612.5)), rotate=90)"),
    ],
)
def test_page_repr(mediabox, rotate, text):
    b = PdfBuilder()
    pid = b.add_page(mediabox.replace("1e16", "10000000000000000"), extra=f"/Rotate {rotate}")
    page = q.PDFDocument(b.build()).get_page(0)
    assert repr(page) == text.format(pid)


def test_page_values_as_the_core_page_holds_them():
    # Inherited through two Pages levels; rotations as the core normalises them.
    doc = q.PDFDocument(PDFS.joinpath("inherited.pdf").read_bytes())
    pages = doc.get_pages()
    assert [(p.mediabox, p.cropbox, p.rotate) for p in pages] == [
        ((0.0, 0.0, 595.0, 842.0), (10.0, 10.0, 585.0, 832.0), 90),
        ((0.0, 0.0, 200.0, 300.0), (10.0, 10.0, 585.0, 832.0), 270),
        ((0.0, 0.0, 595.0, 842.0), (10.0, 10.0, 585.0, 832.0), 90),
        ((0.0, 0.0, 612.0, 792.0), (0.0, 0.0, 612.0, 792.0), 90),
    ]
    assert [sorted(p.resources) for p in pages] == [["Font"], ["Font"], [], ["Font"]]
    assert pages[0].attrs["MediaBox"] == [0, 0, 595, 842]
    assert (pages[0].bleedbox, pages[0].trimbox, pages[0].artbox, pages[0].label) == (None, None, None, None)


# ---- Against qpdf over the sample corpus ------------------------------------------------

import json
import math
import re
import shutil
import subprocess

from conftest import read_passwords


CORPUS = pathlib.Path(__file__).resolve().parents[1] / "data" / "corpus"


def corpus_files():
    """The sample PDFs; a missing folder gives one row that fails."""
    return sorted(CORPUS.glob("*.pdf")) or [CORPUS / "missing.pdf"]


def corpus_passwords():
    return read_passwords(CORPUS)


def qpdf_json(path, password):
    args = ["qpdf", "--json=2", "--json-key=qpdf", "--json-key=pages", "--json-key=pagelabels"]
    if password:
        args.append(f"--password={password}")
    out = subprocess.run(args + [str(path)], capture_output=True, check=False)
    if out.returncode not in (0, 3):  # 3: read with warnings (a damaged file)
        return None
    return json.loads(out.stdout), out.returncode == 3


def latin1_name(qpdf_name):
    """Our name text (bytes read as Latin-1) as UTF-8 bytes, from qpdf's form."""
    if qpdf_name.startswith("n:"):
        raw = re.sub(rb"#([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]), qpdf_name[3:].encode("latin-1"))
    else:
        raw = qpdf_name[1:].encode("utf-8")
    return raw.decode("latin-1").encode("utf-8")


def same(ours, theirs, where, diffs, missing=frozenset()):
    """Compares a getobj value with qpdf's JSON form of it. qpdf leaves out a
    dictionary entry whose value is null, which a reference to an object it
    lacks (`missing`) is for it."""
    from pdfminer.pdftypes import PDFObjRef
    from pdfminer.psparser import PSLiteral

    if isinstance(theirs, str) and re.fullmatch(r"\d+ \d+ R", theirs):
        ok = isinstance(ours, PDFObjRef) and ours.objid == int(theirs.split()[0])
    elif isinstance(theirs, str) and (theirs.startswith("/") or theirs.startswith("n:/")):
        ok = isinstance(ours, PSLiteral) and ours.name == latin1_name(theirs)
    elif isinstance(theirs, str) and theirs.startswith("b:"):
        ok = ours == bytes.fromhex(theirs[2:])
    elif isinstance(theirs, str) and theirs.startswith("u:"):
        ok = isinstance(ours, bytes) and q.decode_text(ours) == theirs[2:]
    elif isinstance(theirs, bool) or theirs is None:
        ok = ours is theirs
    elif isinstance(theirs, (int, float)):
        ok = not isinstance(ours, bool) and isinstance(ours, (int, float)) and math.isclose(ours, theirs, rel_tol=1e-9,
                                                                                           abs_tol=1e-9)
    elif isinstance(theirs, list):
        ok = isinstance(ours, list) and len(ours) == len(theirs)
        if ok:
            for k, (a, b) in enumerate(zip(ours, theirs)):
                same(a, b, f"{where}[{k}]", diffs, missing)
    elif isinstance(theirs, dict):
        if isinstance(ours, dict):
            ours = {k: v for k, v in ours.items()
                    if v is not None and not (isinstance(v, PDFObjRef) and v.objid in missing)}
        ok = isinstance(ours, dict) and sorted(ours) == sorted(latin1_name(k).decode("utf-8") for k in theirs)
        if ok:
            for k, v in theirs.items():
                same(ours[latin1_name(k).decode("utf-8")], v, f"{where}{k}", diffs, missing)
    else:
        ok = False
    if not ok:
        diffs.append(f"{where}: {ours!r} != {theirs!r}")


def label_text(index, ranges):
    """The label of page `index` from qpdf's page label ranges (ISO 32000 12.4.2)."""
    start, label = max(((r["index"], r["label"]) for r in ranges if r["index"] <= index), default=(0, {}))
    n = label.get("/St", 1) + index - start
    style = label.get("/S", "")
    prefix = label.get("/P", "u:")[2:]
    if style == "/D":
        body = str(n)
    elif style in ("/R", "/r"):
        vals = [(1000, "m"), (900, "cm"), (500, "d"), (400, "cd"), (100, "c"), (90, "xc"), (50, "l"), (40, "xl"),
                (10, "x"), (9, "ix"), (5, "v"), (4, "iv"), (1, "i")]
        body = ""
        for v, s in vals:
            while n >= v:
                body, n = body + s, n - v
        body = body.upper() if style == "/R" else body
    elif style in ("/A", "/a"):
        body = chr(ord("a") + (n - 1) % 26) * ((n - 1) // 26 + 1)
        body = body.upper() if style == "/A" else body
    else:
        body = ""
    return prefix + body


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_objects_pages_boxes_and_labels_match_qpdf(path):
    assert shutil.which("qpdf"), "qpdf not installed (scripts/setup.sh installs it)"
    password = corpus_passwords().get(path.name, "")
    answer = qpdf_json(path, password)
    assert answer is not None, "qpdf cannot read it"
    theirs, damaged = answer
    doc = q.PDFDocument(path.read_bytes(), password=password)
    objects = theirs["qpdf"][1]
    missing = frozenset(int(k.split()[0][4:]) for k, v in objects.items()
                        if k.startswith("obj:") and v.get("value", ...) is None)
    diffs = []
    for key, entry in objects.items():
        if not key.startswith("obj:"):
            continue
        objid = int(key.split()[0][4:])
        try:
            ours = doc.getobj(objid)
        except ValueError:
            # qpdf shows an object the file lacks (but names) as null.
            if entry.get("value", ...) is not None:
                diffs.append(f"{key}: not found")
            continue
        if damaged and entry.get("value", ...) is None:
            continue  # an object qpdf could not recover from a damaged file
        if "stream" in entry:
            if isinstance(ours, q.PDFStream):
                same(ours.attrs, entry["stream"]["dict"], key, diffs, missing)
            else:
                diffs.append(f"{key}: not a stream")
        else:
            same(ours, entry["value"], key, diffs, missing)
    assert diffs == []

    pages = theirs["pages"]
    if damaged and not pages:
        return  # qpdf found no page tree; our recovery scan may still find pages
    assert [p.pageid for p in doc.get_pages()] == [int(p["object"].split()[0]) for p in pages]

    def inherited_box(objid):
        for _ in range(64):
            value = objects[f"obj:{objid} 0 R"]["value"]
            box = value.get("/MediaBox")
            if box is not None:
                if isinstance(box, str):
                    box = objects[f"obj:{box.split()[0]} 0 R"]["value"]
                return tuple(float(v) for v in box)
            objid = int(value["/Parent"].split()[0])
        return None

    expected_boxes = [inherited_box(int(p["object"].split()[0])) for p in pages]
    boxes = [tuple(b) for b in doc.page_mediaboxes()]
    assert len(boxes) == len(expected_boxes)
    for box, expected in zip(boxes, expected_boxes):
        assert box == pytest.approx(expected)
    if theirs["pagelabels"]:
        assert doc.get_page_labels() == [label_text(i, theirs["pagelabels"]) for i in range(len(pages))]


WITHOUT_PDFMINER = """
import sys
sys.modules['pdfminer'] = None
import _quarnel
doc = _quarnel.PDFDocument(open(sys.argv[1], 'rb').read())
page = doc.get_page(0)
try:
    doc.getobj(page.pageid)
except Exception as e:
    print('getobj', type(e).__name__)
print('attrs', page.attrs['Type'])
try:
    page.resources
except Exception as e:
    print('resources', type(e).__name__)
"""


def test_without_the_outside_package():
    import subprocess
    import sys

    out = subprocess.run([sys.executable, "-c", WITHOUT_PDFMINER, str(PDFS / "classic.pdf")], capture_output=True,
                         text=True, check=True, env={**os.environ, "PYTHONPATH": os.environ.get("PYTHONPATH", "")})
    # Names and references of getobj need the outside classes; page attrs
    # (names as str, references resolved) do not; resources, whose
    # references need them, raise the import's error: it is not about the
    # file, and an empty dict would read as a page without resources.
    assert out.stdout.splitlines() == ["getobj ModuleNotFoundError", "attrs Page", "resources ModuleNotFoundError"]
