import importlib
import os
import re
import subprocess
import sys
import textwrap

import pytest

import _quarnel


def test_version_and_docstring():
    assert _quarnel.__version__ == "1.7.0"
    assert _quarnel.__doc__ == "Python module for quarnel PDF library."


def test_inf_is_int():
    assert type(_quarnel.INF) is int
    assert _quarnel.INF == 2147483647


def test_matrix_identity_is_tuple_of_floats():
    m = _quarnel.MATRIX_IDENTITY
    assert isinstance(m, tuple)
    assert m == (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)
    assert all(type(v) is float for v in m)


def test_import_twice_gives_same_module():
    assert importlib.import_module("_quarnel") is _quarnel


# PDFDocEncoding (ISO 32000, Annex D): bytes whose character differs from the
# code point of the same number.
PDFDOC_DIFFERENCES = {
    0x18: 0x02D8, 0x19: 0x02C7, 0x1A: 0x02C6, 0x1B: 0x02D9, 0x1C: 0x02DD,
    0x1D: 0x02DB, 0x1E: 0x02DA, 0x1F: 0x02DC, 0x7F: 0x0000, 0x80: 0x2022,
    0x81: 0x2020, 0x82: 0x2021, 0x83: 0x2026, 0x84: 0x2014, 0x85: 0x2013,
    0x86: 0x0192, 0x87: 0x2044, 0x88: 0x2039, 0x89: 0x203A, 0x8A: 0x2212,
    0x8B: 0x2030, 0x8C: 0x201E, 0x8D: 0x201C, 0x8E: 0x201D, 0x8F: 0x2018,
    0x90: 0x2019, 0x91: 0x201A, 0x92: 0x2122, 0x93: 0xFB01, 0x94: 0xFB02,
    0x95: 0x0141, 0x96: 0x0152, 0x97: 0x0160, 0x98: 0x0178, 0x99: 0x017D,
    0x9A: 0x0131, 0x9B: 0x0142, 0x9C: 0x0153, 0x9D: 0x0161, 0x9E: 0x017E,
    0x9F: 0x0000, 0xA0: 0x20AC, 0xAD: 0x0000,
}


def test_pdfdocencoding_is_a_str_of_256_characters():
    enc = _quarnel.PDFDocEncoding
    assert type(enc) is str
    assert len(enc) == 256


def test_pdfdocencoding_position_0x16_holds_u0017():
    enc = _quarnel.PDFDocEncoding
    assert enc[0x16] == "\x17"
    assert enc[0x17] == "\x17"


def test_pdfdocencoding_matches_the_table_elsewhere():
    expected = "".join(chr(PDFDOC_DIFFERENCES.get(b, b)) for b in range(256))
    enc = _quarnel.PDFDocEncoding
    assert enc[:0x16] == expected[:0x16]
    assert enc[0x17:] == expected[0x17:]


def test_pdfdocencoding_is_decode_text_except_at_0x16():
    enc = _quarnel.PDFDocEncoding
    decoded = _quarnel.decode_text(bytes(range(256)))
    assert decoded[0x16] == "\x16"
    assert enc[:0x16] == decoded[:0x16]
    assert enc[0x17:] == decoded[0x17:]


@pytest.mark.parametrize(
    "constant, name",
    [
        ("KEYWORD_PROC_BEGIN", "{"), ("KEYWORD_PROC_END", "}"), ("KEYWORD_ARRAY_BEGIN", "["),
        ("KEYWORD_ARRAY_END", "]"), ("KEYWORD_DICT_BEGIN", "<<"), ("KEYWORD_DICT_END", ">>"),
    ],
)
def test_keyword_constants_are_the_interned_keywords(constant, name):
    assert getattr(_quarnel, constant) is _quarnel.KWD(name)


def test_document_classes_are_registered_in_order():
    names = [n for n in vars(_quarnel) if n in {
        "PDFResourceManager", "PSLiteral", "PSKeyword", "PSBaseParser", "PSStackParser", "PDFParser",
        "PDFDocument", "PDFStream", "PDFPage", "NumberTree", "LIT", "KWD", "decode_text", "isnumber"}]
    expected = ["PDFResourceManager", "PSLiteral", "PSKeyword", "PSBaseParser", "PSStackParser", "PDFParser",
                "PDFDocument", "PDFStream", "PDFPage", "NumberTree", "LIT", "KWD", "decode_text", "isnumber"]
    assert names == [n for n in expected if hasattr(_quarnel, n)]


# ---- help() ----------------------------------------------------------------------------

# Each function's arguments, and the first sentence its help keeps.
HELP = {
    "extract_text": (["data", "password", "page_numbers", "maxpages", "caching", "laparams"],
                     "Extract text from PDF bytes."),
    "extract_text_from_path": (["path", "password", "page_numbers", "maxpages", "caching", "laparams"],
                               "Extract text from a PDF file path using memory-mapped I/O."),
    "extract_pages": (["data", "password", "page_numbers", "maxpages", "caching", "laparams", "rotation"],
                      "Extract pages (layout) from PDF bytes."),
    "extract_pages_from_path": (["path", "password", "page_numbers", "maxpages", "caching", "laparams", "rotation"],
                                "Extract pages (layout) from a PDF file path using memory-mapped I/O."),
    "extract_pages_with_images": (["data", "output_dir", "password", "page_numbers", "maxpages", "caching",
                                   "laparams", "rotation"],
                                  "Extract pages (layout) from PDF bytes while exporting images."),
    "extract_pages_with_images_from_path": (["path", "output_dir", "password", "page_numbers", "maxpages", "caching",
                                             "laparams", "rotation"],
                                            "Extract pages (layout) from a PDF file path while exporting images."),
    "extract_pages_async": (["data", "password", "page_numbers", "maxpages", "caching", "laparams"],
                            "Extract pages asynchronously from PDF bytes."),
    "process_page": (["doc", "page", "laparams", "rotation"], "Process a PDF page and return its layout."),
    "process_pages": (["doc", "laparams"], "Process all PDF pages and return their layouts."),
    "repair_pdf": (["data"], "Repair a PDF and return the repaired bytes."),
    "_extract_words_for_page_indexed": (["doc", "page_index", "geometry", "text_settings", "laparams", "caching"],
                                        "Extract the words of a single page with the layout and word extraction."),
    "_extract_tables_for_page_indexed": (["doc", "page_index", "geometry", "table_settings", "laparams", "caching"],
                                         "Extract tables for a single indexed page."),
    "_extract_tables_for_compat_page": (["chars", "lines", "rects", "curves", "geometry", "table_settings"],
                                        "Extract tables for compatibility-only filtered or cropped page objects."),
}


def args_entries(doc):
    """The argument names of a docstring's Args section, in their order: the lines indented by
    exactly four blanks, each the name, its type in brackets and its meaning."""
    args = doc.split("\nArgs:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split(":", 1)[0].split(" (", 1)[0].strip() for line in args.splitlines()
            if line.startswith("    ") and not line.startswith("     ")]


@pytest.mark.parametrize("name", list(HELP))
def test_help_explains_every_argument_and_the_result(name):
    import pydoc

    arguments, summary = HELP[name]
    function = getattr(_quarnel, name)
    signature, rest = function.__doc__.split("\n\n", 1)
    assert signature.startswith(f"{name}(")
    assert rest.split("\n\n", 1)[0] == summary
    # One entry per argument, in the signature's order, each with its meaning.
    assert args_entries(rest) == arguments
    assert "\nReturns:\n" in rest and "\nRaises:\n" in rest
    assert pydoc.render_doc(function).count("Args:") == 1


# Argument names a Raises section may name only when the function takes that
# argument: an error text shared between functions that is not true of one of
# them names an argument it does not have (data for a path, table settings for
# words).
NAMED_ARGUMENTS = {
    "data": r"\bdata\b",
    "output_dir": r"\boutput_dir\b",
    "page_numbers": r"\bpage_numbers\b",
    "maxpages": r"\bmaxpages\b",
    "rotation": r"\brotation\b",
    "page_index": r"\bpage_index\b",
    "text_settings": r"\btext[ _]settings\b",
    "table_settings": r"\btable[ _]settings\b",
}


@pytest.mark.parametrize("name", list(HELP))
def test_help_raises_names_only_arguments_the_function_takes(name):
    arguments, _ = HELP[name]
    raises = getattr(_quarnel, name).__doc__.split("\nRaises:\n", 1)[1].split("\nExample:\n", 1)[0]
    assert [a for a, word in NAMED_ARGUMENTS.items() if a not in arguments and re.search(word, raises)] == []


# The keys of table_settings, each of which the table functions' help names.
TABLE_SETTINGS_KEYS = [
    "vertical_strategy", "horizontal_strategy", "explicit_vertical_lines", "explicit_horizontal_lines",
    "snap_tolerance", "snap_x_tolerance", "snap_y_tolerance", "join_tolerance", "join_x_tolerance",
    "join_y_tolerance", "edge_min_length", "edge_min_length_prefilter", "min_words_vertical",
    "min_words_horizontal", "intersection_tolerance", "intersection_x_tolerance", "intersection_y_tolerance",
    "text_settings", "text_layout",
]


def args_entry(doc, name):
    """The Args entry of one argument: its line and the more deeply indented lines after it."""
    lines = doc.split(f"\n    {name} (", 1)[1].split("\n")
    kept = [lines[0]]
    for line in lines[1:]:
        if not line.startswith("     "):
            break
        kept.append(line)
    return "\n".join(kept)


@pytest.mark.parametrize("name", ["_extract_tables_for_page_indexed", "_extract_tables_for_compat_page"])
def test_table_help_explains_each_table_setting(name):
    entry = args_entry(getattr(_quarnel, name).__doc__, "table_settings")
    assert [key for key in TABLE_SETTINGS_KEYS if not re.search(rf"\b{key}\b", entry)] == []


def init_arguments(cls):
    """The constructor's arguments, each with its default or None, as its signature (the first line
    of __init__'s help) gives them."""
    first = cls.__init__.__doc__.splitlines()[0]
    inside = first[first.index("(") + 1:first.rindex(")")]
    pairs = [(a.split("=", 1) + [None])[:2] for a in inside.split(", ")]
    return [(name.strip(), default) for name, default in pairs if name.strip() != "self"]


@pytest.mark.parametrize("name", ["LAParams", "TextConverter", "HTMLConverter", "XMLConverter", "HOCRConverter",
                                  "TagExtractor"])
def test_class_help_explains_each_constructor_argument(name):
    cls = getattr(_quarnel, name)
    arguments = init_arguments(cls)
    assert arguments
    rest = cls.__doc__.split("\n", 1)[1]
    # One entry per argument after the first line, in the signature's order:
    # the name, its type and its default (when it has one) in brackets, then
    # its meaning.
    assert args_entries(rest) == [a for a, _ in arguments]
    for argument, default in arguments:
        entry = args_entry(rest, argument)
        kind, meaning = entry.split("): ", 1)
        assert kind and len(meaning.split()) >= 3, entry
        if default is not None:
            assert f"default {default}" in kind, entry


@pytest.mark.parametrize("name", ["TextConverter", "HTMLConverter", "XMLConverter", "HOCRConverter"])
def test_converter_help_says_how_to_give_pages_and_close(name):
    import pydoc

    text = pydoc.render_doc(getattr(_quarnel, name))
    # _receive_layout is hidden from help()'s method list: the class text
    # itself must say how to call it.
    assert "_receive_layout(self, ltpage)" not in text
    for words in ["_receive_layout(page)", "conv._receive_layout(ltpage) renders one page", "returns None",
                  "close() writes the end of the document", "flush()", "codec (str, default 'utf-8'): ",
                  "codec must name UTF-8"]:
        assert words in text, words


def test_tag_extractor_help():
    doc = _quarnel.TagExtractor.__doc__
    for words in ["_process_page(doc, page, rotate=None, caching=True)", "close()", "flush()",
                  "codec (str, default 'utf-8'): ", "codec must name UTF-8"]:
        assert words in doc, words


# ---- help() of every class, function and method ----------------------------------------

def signature_and_text(name, function):
    """The signature line a function's help starts with, and its text after that line."""
    signature = getattr(function, "__text_signature__", None)
    if signature is not None:  # a method of a type slot: the text is the docstring itself
        return name + signature, function.__doc__ or ""
    first, _, rest = (function.__doc__ or "").partition("\n")
    return first, rest


def documented_callables():
    """Every class, function and method of the module but the double-underscore ones, each with
    its signature line and the text help() shows for it: for a class, the constructor's
    signature and the class text followed by the constructor's."""
    rows = {}
    for name, obj in vars(_quarnel).items():
        if name.startswith("__"):
            continue
        if not isinstance(obj, type):
            if callable(obj):
                rows[name] = signature_and_text(name, obj)
            continue
        init = vars(obj).get("__init__")
        if init is not None and (init.__doc__ or "").startswith("__init__("):
            first, rest = signature_and_text("__init__", init)
            rows[name] = (first, (obj.__doc__ or "") + "\n\n" + rest)
        else:  # no constructor Python code can call
            rows[name] = ("()", obj.__doc__ or "")
        for member_name, member in vars(obj).items():
            if member_name.startswith("__") or isinstance(member, property) or not callable(member):
                continue
            rows[f"{name}.{member_name}"] = signature_and_text(member_name, member)
    return rows


HELP_ROWS = documented_callables()


def signature_arguments(line):
    """(name, default or None) of each argument of a signature line, self left out."""
    inside = line[line.index("(") + 1:line.rindex(")")]
    pairs = [(part.split("=", 1) + [None])[:2] for part in inside.split(", ") if part]
    return [(name, default) for name, default in pairs if name not in ("self", "$self")]


ENTRY = re.compile(r"(\w+(?:, \w+)*) \((.+?)\): (.+)")


def all_args_entries(text):
    """Each Args entry of every Args section of a text, as (names, kind, first line of meaning);
    one entry may explain several arguments ("a, b, c (any): ...")."""
    entries = []
    for section in text.split("\nArgs:\n")[1:]:
        for line in section.split("\n\n", 1)[0].splitlines():
            if line.startswith("    ") and not line.startswith("     "):
                match = ENTRY.fullmatch(line[4:])
                assert match, f"not an entry of the form 'name (kind): meaning': {line!r}"
                entries.append((match[1].split(", "), match[2], match[3]))
    return entries


# from_path keeps its established Args lines ("path: Path to PDF file", "password:
# Optional password ...", pinned by test_document.py), which give no kind in brackets,
# and explains caching and fallback after its Raises section; its row checks only that
# every argument is named after the first line.
ESTABLISHED_ARGS_TEXT = {"PDFDocument.from_path"}


def test_the_help_rows_cover_the_module():
    # A few of each kind, so that a walk that stopped finding them fails here.
    for name in ["ascii85decode", "Arcfour", "Arcfour.process", "CCITTFaxDecoder.output_line", "CMapDB.get_cmap",
                 "LTAnno", "LTCurve", "LTTextBoxHorizontal.get_text", "ImageWriter.export_image", "NumberTree",
                 "PDFStream", "LIT", "PDFDocument.from_path", "TagExtractor._process_page"]:
        assert name in HELP_ROWS, name
    assert len(HELP_ROWS) > 150


@pytest.mark.parametrize("name", sorted(HELP_ROWS))
def test_help_explains_every_argument(name):
    first, text = HELP_ROWS[name]
    arguments = signature_arguments(first)
    # A first sentence says what the thing is or does.
    assert text.strip(), f"{name}: nothing after the signature {first!r}"
    if name in ESTABLISHED_ARGS_TEXT:
        assert [a for a, _ in arguments if not re.search(rf"\b{a}\b", text)] == []
        return
    # One Args entry per argument, in the signature's order; each gives the kind and the
    # default in brackets and then says what the argument is.
    entries = all_args_entries(text)
    assert [n for names, _, _ in entries for n in names] == [a for a, _ in arguments], first
    defaults = dict(arguments)
    for names, kind, meaning in entries:
        assert len(meaning.split()) >= 2, (names, meaning)
        for argument in names:
            if defaults[argument] is not None:
                assert f"default {defaults[argument]}" in kind, (argument, kind)


# ---- Start-up and exit, each in a child process -------------------------------------

def run_child(script):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env, capture_output=True, text=True,
                          timeout=120)


REPEATED_INITIALISATION = {
    "import after sys.modules forgot it": """
        import sys, _quarnel
        first = _quarnel
        del sys.modules["_quarnel"]
        import _quarnel
        print(_quarnel is first, sys.modules["_quarnel"] is first)
    """,
    "importlib.reload": """
        import importlib, sys, _quarnel
        first = _quarnel
        print(importlib.reload(_quarnel) is first, sys.modules["_quarnel"] is first)
    """,
    "module_from_spec": """
        import importlib.util, _quarnel
        spec = importlib.util.find_spec("_quarnel")
        again = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(again)
        print(again is _quarnel, again.KWD("x") is _quarnel.KWD("x"))
    """,
    "first import forgotten, then a layout walk": """
        import sys, _quarnel
        del sys.modules["_quarnel"]
        import _quarnel
        print(_quarnel.LTCurve(1, [(0, 0), (2, 1)]).bbox == (0.0, 0.0, 2.0, 1.0), _quarnel.KWD("{") is _quarnel.KEYWORD_PROC_BEGIN)
    """,
}


@pytest.mark.parametrize("name", list(REPEATED_INITIALISATION))
def test_a_repeated_initialisation_gives_the_same_module(name):
    done = run_child(REPEATED_INITIALISATION[name])
    assert (done.returncode, done.stdout, done.stderr) == (0, "True True\n", "")


# Runs `code` in a second interpreter of the child; what it prints arrives
# through a pipe, as the second interpreter's sys.stdout is its own.
SUBINTERPRETER = """
    import os, sys, _testcapi
    {before}
    r, w = os.pipe()
    code = (
        "import os\\n"
        "try:\\n"
        "    import _quarnel\\n"
        "    os.write({{w}}, b'imported')\\n"
        "except ImportError as e:\\n"
        "    os.write({{w}}, ('ImportError: ' + str(e)).encode())\\n"
    ).format(w=w)
    status = _testcapi.run_in_subinterp(code)
    os.close(w)
    print(status, os.read(r, 1000).decode())
    {after}
"""


@pytest.mark.parametrize(
    "before, after",
    [
        ("import _quarnel", ""),
        ("", "import _quarnel; print(_quarnel.KWD('{') is _quarnel.KEYWORD_PROC_BEGIN)"),
    ],
    ids=["after the main interpreter imported it", "before the main interpreter imports it"],
)
def test_a_second_interpreter_cannot_import_the_module(before, after):
    import _testcapi  # noqa: F401  (the child runs the second interpreter with it)
    done = run_child(SUBINTERPRETER.format(before=before, after=after))
    lines = done.stdout.splitlines()
    assert (done.returncode, done.stderr, lines[0]) == (
        0, "", "0 ImportError: _quarnel can only be imported by the main interpreter"), done.stderr
    assert lines[1:] == (["True"] if after else [])


EXITS = {
    # Handlers registered before the import run after everything the module
    # registers; interned objects stay what they were.
    "atexit handler registered before the import": """
        import atexit
        def late():
            import _quarnel
            print(_quarnel.KWD("{") is _quarnel.KEYWORD_PROC_BEGIN, _quarnel.LIT("Type") is _quarnel.LIT(b"Type"))
        atexit.register(late)
        import _quarnel
        kept = _quarnel.LIT("Type")
        print(_quarnel.KWD("{") is _quarnel.KEYWORD_PROC_BEGIN, _quarnel.LIT("Type") is kept)
    """,
    "pages, their objects and a parser left alive": """
        import _quarnel
        from pdfbuilder import PdfBuilder
        b = PdfBuilder()
        font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        c = b.add_stream("", "BT /F1 12 Tf 72 700 Td (Hi) Tj ET 0 0 m 10 10 l S")
        b.add_page("[0 0 612 792]", c, f"/Resources << /Font << /F1 {font} 0 R >> >>")
        data = b.build()
        pages = _quarnel.extract_pages(data)
        items = [o for o in pages[0]]
        parser = _quarnel.PSBaseParser(b"/Type obj { }")
        token = parser.nexttoken()
        doc = _quarnel.PDFDocument(data)
        print(len(items) > 0, token[1] is _quarnel.LIT("Type"))
    """,
    "a module whose first import was forgotten": """
        import sys, _quarnel
        del sys.modules["_quarnel"]
        import _quarnel
        print(_quarnel.KWD("obj") is _quarnel.KWD(b"obj"), True)
    """,
}


@pytest.mark.parametrize("name", list(EXITS))
def test_a_normal_exit_keeps_interned_objects_and_prints_nothing(name):
    done = run_child(EXITS[name])
    assert (done.returncode, done.stderr) == (0, "")
    assert set(done.stdout.split()) == {"True"}
