"""The conversion errors that several readers raise, with their exact texts: each row reaches one
reader, so a reader that words its error on its own (or loses its argument name) shows here."""
import pathlib
import subprocess
import sys
import textwrap

import pytest

import _quarnel as q

GEOMETRY = {"page_bbox": (0, 0, 100, 100), "mediabox": (0, 0, 100, 100), "force_crop": True}


def explicit_lines(pts):
    return q._extract_tables_for_compat_page([], [], [], [], GEOMETRY, {"explicit_vertical_lines": [{"pts": pts}]})


def set_original_path(value):
    curve = q.LTCurve(1, [])
    curve.original_path = value


def export_srcsize(tmp_path, srcsize):
    q.ImageWriter(str(tmp_path)).export_image("Im0", q.PDFStream({}, b""), srcsize)


@pytest.mark.parametrize(
    "call, error, text",
    [
        # The argument readers: TypeError "argument '{name}': {text}".
        (lambda tmp: q.apply_matrix_pt([1, 0, 0, 1, 0, 0], (1, 2)), TypeError,
         "argument 'm': 'list' object cannot be converted to 'PyTuple'"),
        (lambda tmp: q.apply_matrix_pt((1, 0, 0, 1, 0), (1, 2)), TypeError,
         "argument 'm': expected tuple of length 6, but got tuple of length 5"),
        (lambda tmp: q.extract_text(b"", page_numbers="0"), TypeError,
         "argument 'page_numbers': Can't extract `str` to `Vec`"),
        (lambda tmp: export_srcsize(tmp, [2, 2]), TypeError,
         "argument 'srcsize': 'list' object cannot be converted to 'tuple'"),
        (lambda tmp: export_srcsize(tmp, (2, 2, 2)), TypeError,
         "argument 'srcsize': expected tuple of length 2, but got tuple of length 3"),
        # The point readers of the layout objects.
        (lambda tmp: q.LTCurve(1, [(1, 2, 3)]), TypeError,
         "argument 'pts': expected tuple of length 2, but got tuple of length 3"),
        (lambda tmp: q.LTCurve(1, [[1, 2]]), TypeError, "argument 'pts': 'list' object cannot be converted to 'PyTuple'"),
        (lambda tmp: q.LTCurve(1, 5), TypeError, "argument 'pts': 'int' object cannot be converted to 'Sequence'"),
        (lambda tmp: q.LTCurve(1, "ab"), TypeError, "argument 'pts': Can't extract `str` to `Vec`"),
        (lambda tmp: set_original_path([("m", (1, 2, 3))]), TypeError,
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda tmp: set_original_path([(5, (1, 2))]), TypeError, "'int' object cannot be converted to 'PyString'"),
        (lambda tmp: set_original_path(5), TypeError, "'int' object cannot be converted to 'Sequence'"),
        # Sequences without an argument name.
        (lambda tmp: q.Plane((0, 0, 1, 1)).extend(5), TypeError, "'int' object cannot be converted to 'Sequence'"),
        # A settings value: the same texts, a tuple of the wrong length as ValueError.
        (lambda tmp: explicit_lines([(1, 2, 3)]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        (lambda tmp: explicit_lines([[1, 2]]), TypeError, "'list' object cannot be converted to 'PyTuple'"),
        (lambda tmp: explicit_lines(5), TypeError, "'int' object cannot be converted to 'Sequence'"),
        (lambda tmp: explicit_lines("ab"), TypeError, "Can't extract `str` to `Vec`"),
    ],
)
def test_conversion_error_texts(call, error, text, tmp_path):
    with pytest.raises(error) as info:
        call(tmp_path)
    assert type(info.value) is error
    assert str(info.value) == text


CLASSIC = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "pdfs" / "classic.pdf"

# Every function with a page_numbers argument, called on a readable document
# with the page_numbers given.
PAGE_NUMBERS_CALLS = {
    "extract_text": lambda tmp, pages: q.extract_text(CLASSIC.read_bytes(), page_numbers=pages),
    "extract_text_from_path": lambda tmp, pages: q.extract_text_from_path(str(CLASSIC), page_numbers=pages),
    "extract_pages": lambda tmp, pages: q.extract_pages(CLASSIC.read_bytes(), page_numbers=pages),
    "extract_pages_from_path": lambda tmp, pages: q.extract_pages_from_path(str(CLASSIC), page_numbers=pages),
    "extract_pages_with_images":
        lambda tmp, pages: q.extract_pages_with_images(CLASSIC.read_bytes(), str(tmp), page_numbers=pages),
    "extract_pages_with_images_from_path":
        lambda tmp, pages: q.extract_pages_with_images_from_path(str(CLASSIC), str(tmp), page_numbers=pages),
    "extract_pages_async": lambda tmp, pages: q.extract_pages_async(CLASSIC.read_bytes(), page_numbers=pages),
}


def test_the_page_numbers_table_names_every_function_taking_them():
    taking = {name for name, obj in vars(q).items()
              if callable(obj) and not isinstance(obj, type) and "page_numbers=" in (obj.__doc__ or "").split("\n")[0]}
    assert taking == set(PAGE_NUMBERS_CALLS)


class Text(str):
    pass


class TextOfPages(str):
    """A str whose items are page indexes: still text, refused as any str is."""

    def __iter__(self):
        return iter([0, 1])


@pytest.mark.parametrize("name", list(PAGE_NUMBERS_CALLS))
@pytest.mark.parametrize("pages", ["0", Text("0"), TextOfPages("0")], ids=["str", "str subclass",
                                                                           "str subclass iterating ints"])
def test_a_str_as_page_numbers_is_refused_whatever_its_class(name, pages, tmp_path):
    with pytest.raises(TypeError) as info:
        PAGE_NUMBERS_CALLS[name](tmp_path, pages)
    assert type(info.value) is TypeError
    assert str(info.value) == "argument 'page_numbers': Can't extract `str` to `Vec`"


# A regression in the length check would read the claimed items one by one;
# the child's address space ends it as a MemoryError instead of exhausting
# the machine.
HUGE_CHILD = textwrap.dedent("""
    import resource, sys
    import _quarnel as q

    class Huge:
        def __len__(self):
            return 2**62
        def __getitem__(self, index):
            return (0.5, 0.5)

    with open("/proc/self/status") as f:
        vm = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (vm + (256 << 20), vm + (256 << 20)))
    calls = {"pts": lambda: q.LTCurve(1, Huge()), "original_path": lambda: setattr(q.LTCurve(1, []), "original_path", Huge())}
    try:
        calls[sys.argv[1]]()
    except Exception as e:
        print(type(e).__name__, e)
""")


@pytest.mark.parametrize(
    "reader, text",
    [
        ("pts", "TypeError argument 'pts': sequence of 4611686018427387904 items is too long"),
        ("original_path", "TypeError sequence of 4611686018427387904 items is too long"),
    ],
)
def test_a_sequence_claiming_more_items_than_memory_holds_is_refused(reader, text):
    r = subprocess.run([sys.executable, "-c", HUGE_CHILD, reader], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == text
