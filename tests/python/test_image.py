"""ImageWriter, and the page functions that export images while extracting.

Real images come from tests/fixtures/images (made by make_image_pdfs.py with
img2pdf, ImageMagick, Ghostscript, qpdf and opj_compress); Pillow reads the
exported files back, and lossless exports must give the source pixels."""
import os
import pathlib
import shutil
import subprocess
import sys
import zlib

import pytest

import _quarnel as q
import make_image_pdfs as src

from PIL import Image as PIL  # noqa: N812  (Pillow comes with scripts/setup.sh)

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
IMAGES = FIXTURES / "images"


def stream(data=b"", **attrs):
    return q.PDFStream({k: (q.LIT(v) if isinstance(v, str) else v) for k, v in attrs.items()}, data)


def name_of(v):
    """The text of a name, whichever PSLiteral class carries it."""
    n = getattr(v, "name", None)
    return n.decode("latin-1") if isinstance(n, bytes) else n


def image_streams(path):
    """(object number, PDFStream) of every image XObject of a fixture."""
    doc = q.PDFDocument(path.read_bytes())
    found = []
    objid = 1
    misses = 0
    while misses < 5:
        try:
            obj = doc.getobj(objid)
        except ValueError:
            misses += 1
        else:
            misses = 0
            if isinstance(obj, q.PDFStream) and name_of(obj.attrs.get("Subtype")) == "Image":
                found.append((objid, obj))
        objid += 1
    return found


def export_attrs(s):
    """srcsize, bits and colour-space names as the layout device passes them."""
    a = s.attrs
    cs = a.get("ColorSpace")
    names = [name_of(cs)] if name_of(cs) else [name_of(v) for v in cs if name_of(v)] if isinstance(cs, list) else []
    return (a.get("Width"), a.get("Height")), a.get("BitsPerComponent", 1), names


# ---- ImageWriter: construction and arguments ---------------------------------------------


def test_directory_is_created_with_parents_and_existing_files_stay(tmp_path):
    deep = tmp_path / "a" / "b" / "c"
    q.ImageWriter(str(deep))
    assert deep.is_dir()
    (deep / "keep.txt").write_text("x")
    q.ImageWriter(output_dir=str(deep))
    assert (deep / "keep.txt").read_text() == "x"


def test_directory_below_a_file_is_refused(tmp_path):
    (tmp_path / "plain").write_text("x")
    with pytest.raises(ValueError, match=r"^Failed to create ImageWriter: io error: Not a directory \(os error 20\)$"):
        q.ImageWriter(str(tmp_path / "plain" / "below"))


def test_signatures():
    assert q.ImageWriter.__text_signature__ == "(output_dir)"
    # The class text is the signature alone; the constructor's help says the rest.
    assert q.ImageWriter.__doc__ == ""
    assert q.ImageWriter.__init__.__doc__.startswith("__init__(self, output_dir)\n\nMake a writer")
    assert q.ImageWriter.export_image.__doc__.startswith(
        "export_image(self, name, stream, srcsize=None, bits=8, colorspace=None)\n"
    )


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"colorspace": "DeviceRGB"}, "argument 'colorspace': Can't extract `str` to `Vec`"),
        ({"colorspace": ["DeviceRGB", 3]}, "argument 'colorspace': 'int' object cannot be converted to 'str'"),
        ({"srcsize": [2, 2]}, "argument 'srcsize': 'list' object cannot be converted to 'tuple'"),
        ({"srcsize": (2, 2, 2)}, "argument 'srcsize': expected tuple of length 2, but got tuple of length 3"),
        ({"stream": b"raw"}, "argument 'stream': 'bytes' object cannot be converted to 'PDFStream'"),
        ({"name": None}, "argument 'name': 'NoneType' object cannot be converted to 'str'"),
        ({"bits": "8"}, "argument 'bits': 'str' object cannot be interpreted as an integer"),
    ],
)
def test_argument_kinds(tmp_path, kwargs, message):
    w = q.ImageWriter(str(tmp_path))
    args = {"name": "Im0", "stream": stream(b"\x00" * 4), "srcsize": (2, 2), "colorspace": ["DeviceGray"]}
    args.update(kwargs)
    with pytest.raises(TypeError) as info:
        w.export_image(**args)
    assert str(info.value) == message
    assert isinstance(info.value.__cause__, TypeError)
    assert os.listdir(tmp_path) == []


def test_out_of_range_integers_pass_unchanged(tmp_path):
    w = q.ImageWriter(str(tmp_path))
    with pytest.raises(OverflowError):
        w.export_image("Im0", stream(b"x"), bits=2**31)
    with pytest.raises(OverflowError):
        w.export_image("Im0", stream(b"x"), srcsize=(2**31, 1))


def test_names_numbers_and_extensions(tmp_path):
    w = q.ImageWriter(str(tmp_path))
    jpeg = stream(b"\xff\xd8\xff\xd9", Filter="DCTDecode")
    assert w.export_image("Im0", jpeg) == "Im0_1.jpg"
    assert w.export_image("Im0", jpeg) == "Im0_2.jpg"
    gray = stream(b"\x10\x20\x30\x40", Filter="DCTDecode")
    assert w.export_image("Im0", stream(b"80>", Filter="AHx"), (1, 1), 8, ["DeviceGray"]) == "Im0_3.bmp"
    assert w.export_image("Im 1/\u00e4", gray) == "Im_1___4.jpg"
    assert w.export_image("", gray) == "image_5.jpg"
    assert w.export_image("../../escape", gray) == "______escape_6.jpg"
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["Im0_1.jpg", "Im0_2.jpg", "Im0_3.bmp", "Im_1___4.jpg", "image_5.jpg", "______escape_6.jpg"]
    )
    assert (tmp_path / "Im0_1.jpg").read_bytes() == b"\xff\xd8\xff\xd9"


def test_failed_export_raises_and_the_writer_stays_usable(tmp_path):
    w = q.ImageWriter(str(tmp_path))
    bad = stream(b"not zlib", Filter="FlateDecode")
    with pytest.raises(ValueError, match=r"^Failed to export image: decode error: FlateDecode error: "):
        w.export_image("Im0", bad)
    bomb = stream(zlib.compress(b"\x00" * 10_000), Filter="FlateDecode")
    with pytest.raises(
        ValueError, match=r"^Failed to export image: decode error: decoded data exceeds expected size \(\d+ > 300\)$"
    ):
        w.export_image("Im0", bomb, (10, 10), 8, ["DeviceRGB"])
    assert os.listdir(tmp_path) == []
    assert w.export_image("Im0", stream(b"ok")) == "Im0_1.bin"


def test_exports_from_several_threads_get_distinct_numbers(tmp_path):
    import threading

    w = q.ImageWriter(str(tmp_path))
    names = []
    lock = threading.Lock()

    def run():
        for _ in range(25):
            n = w.export_image("Im0", stream(b"x" * 1000))
            with lock:
                names.append(n)

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(names) == sorted(f"Im0_{i}.bin" for i in range(1, 101))


# ---- real images through ImageWriter ----------------------------------------------------


def rgb_image():
    return PIL.frombytes("RGB", (src.W, src.H), src.rgb_pixels())


def gray_image():
    return PIL.frombytes("L", (src.W, src.H), src.gray_pixels())


def bilevel_image():
    return PIL.frombytes("1", (src.W, src.H), src.pack_bits(src.bilevel_rows()))


def same_pixels(path, expected):
    with PIL.open(path) as im:
        im.load()
        return im.size == expected.size and im.convert(expected.mode).tobytes() == expected.tobytes()


@pytest.mark.parametrize(
    "pdf, ext, expected",
    [
        ("img2pdf_rgb_flate.pdf", ".bmp", rgb_image),
        ("img2pdf_gray_flate.pdf", ".bmp", gray_image),
        ("img2pdf_bilevel.pdf", ".bmp", bilevel_image),
        ("imagemagick_lzw.pdf", ".bmp", rgb_image),
        ("qpdf_unfiltered.pdf", ".bmp", rgb_image),
    ],
)
def test_lossless_images_come_back_pixel_for_pixel(tmp_path, pdf, ext, expected):
    ((_, s),) = image_streams(IMAGES / pdf)
    name = q.ImageWriter(str(tmp_path)).export_image("Im0", s, *export_attrs(s))
    assert name == "Im0_1" + ext
    assert same_pixels(tmp_path / name, expected())


def test_codec_data_is_written_as_stored_and_opens(tmp_path):
    w = q.ImageWriter(str(tmp_path))
    for pdf, original in [("img2pdf_jpeg.pdf", "photo.jpg"), ("img2pdf_jpx.pdf", "photo.jp2")]:
        ((_, s),) = image_streams(IMAGES / pdf)
        name = w.export_image("Im0", s, *export_attrs(s))
        assert (tmp_path / name).read_bytes() == (IMAGES / original).read_bytes()
        with PIL.open(tmp_path / name) as im:
            im.load()
            assert im.size == (src.W, src.H)


@pytest.mark.parametrize(
    "pdf, size",
    [
        ("imagemagick_cmyk.pdf", src.W * src.H * 4),  # CMYK samples, undone TIFF predictor
        ("img2pdf_gray16.pdf", src.W * src.H * 2),  # 16-bit samples after the PNG predictor
        ("img2pdf_indexed.pdf", src.H * ((src.W * 2 + 7) // 8)),  # 2-bit palette indices
    ],
)
def test_other_images_are_decoded_to_bin(tmp_path, pdf, size):
    ((_, s),) = image_streams(IMAGES / pdf)
    name = q.ImageWriter(str(tmp_path)).export_image("Im0", s, *export_attrs(s))
    assert name == "Im0_1.bin"
    assert (tmp_path / name).stat().st_size == size


def test_indexed_indices_are_the_source_indices(tmp_path):
    ((_, s),) = image_streams(IMAGES / "img2pdf_indexed.pdf")
    name = q.ImageWriter(str(tmp_path)).export_image("Im0", s, *export_attrs(s))
    data = (tmp_path / name).read_bytes()
    row = (src.W * 2 + 7) // 8
    got = [(data[y * row + x // 4] >> (6 - 2 * (x % 4))) & 3 for y in range(src.H) for x in range(src.W)]
    assert bytes(got) == src.palette_indices()


def test_ccitt_data_stays_encoded(tmp_path):
    ((_, s),) = image_streams(IMAGES / "img2pdf_ccitt_g4.pdf")
    name = q.ImageWriter(str(tmp_path)).export_image("Im0", s, *export_attrs(s))
    assert name == "Im0_1.bin"
    assert (tmp_path / name).read_bytes() == s.get_rawdata()


def test_jbig2_with_globals_is_a_complete_file(tmp_path):
    # The fixture's globals hold the page information segment, referred to
    # by reference: without them the file would have no page.
    ((_, s),) = image_streams(IMAGES / "jbig2_globals.pdf")
    name = q.ImageWriter(str(tmp_path)).export_image("Im0", s, *export_attrs(s))
    assert name == "Im0_1.jb2"
    data = (tmp_path / name).read_bytes()
    assert data[:13] == bytes.fromhex("974A42320D0A1A0A0100000001")
    assert shutil.which("jbig2dec"), "jbig2dec not installed (scripts/setup.sh installs it)"
    out = tmp_path / "page.pbm"
    subprocess.run(["jbig2dec", "-t", "pbm", "-o", str(out), str(tmp_path / name)], check=True, capture_output=True)
    # The MMR data came from a TIFF that codes the picture's white pixels as
    # black runs, so the JBIG2 page is the picture's negative.
    with PIL.open(out) as im:
        negative = PIL.eval(bilevel_image().convert("L"), lambda v: 255 - v)
        assert im.size == (src.W, src.H)
        assert im.convert("L").tobytes() == negative.tobytes()


BOMB_CHILD = r"""
import resource, sys, zlib
import _quarnel as q

def rss_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024

kind, out = sys.argv[1], sys.argv[2]
mib = 1 << 20
if kind == "flate":
    c = zlib.compressobj(1)
    chunk = bytes(mib)
    data = b"".join(c.compress(chunk) for _ in range(256)) + c.flush()
    stream = q.PDFStream({"Filter": q.LIT("FlateDecode")}, data)
else:
    data = b"\x81\x00" * (2 * mib)  # run-length: 256 MiB of zeros
    stream = q.PDFStream({"Filter": q.LIT("RunLengthDecode")}, data)
w = q.ImageWriter(out)
before = rss_mib()
with open("/proc/self/status") as f:
    vm = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (vm + 128 * mib, vm + 128 * mib))
try:
    w.export_image("Im0", stream, (2048, 2048), 8, ["DeviceGray"])
except ValueError as e:
    print(str(e))
print(rss_mib() - before)
"""


@pytest.mark.parametrize("kind", ["flate", "rle"])
def test_bombs_stop_at_the_expected_size_in_a_memory_limited_child(tmp_path, kind):
    # A 2048 x 2048 gray image expects 4 MiB; the stream inflates to 256 MiB.
    # The child's address space allows 128 MiB more than it holds, so a
    # decoder ignoring the bound would fail there with MemoryError.
    r = subprocess.run([sys.executable, "-c", BOMB_CHILD, kind, str(tmp_path / "out")], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    message, growth = r.stdout.strip().splitlines()
    assert message.startswith("Failed to export image: decode error: decoded data exceeds expected size (")
    assert message.endswith(f" > {2048 * 2048})")
    assert int(growth) <= 16  # MiB: the 4 MiB output and its last growth step, not the 256 MiB expansion
    assert os.listdir(tmp_path / "out") == []


# ---- extract_pages_with_images ----------------------------------------------------------

BUILT_FILES = {
    "page-0000-Im0_1.bmp": rgb_image,
    "page-0000-Im0_2.bmp": rgb_image,  # the same image drawn twice: two files
    "page-0000-Masked_3.bmp": rgb_image,  # the SMask is not painted by itself
    "page-0000-Stencil_4.bmp": bilevel_image,
    "page-0000-Inner_5.bmp": gray_image,  # inside a form
    "page-0000-___escape_6.bmp": gray_image,  # the XObject name ../escape
    "page-0000-inline0_7.bmp": None,
    "page-0001-Im0_1.bmp": gray_image,  # the second page's own prefix
}


@pytest.mark.parametrize("from_path", [False, True])
def test_pages_with_images_write_every_painted_image(tmp_path, from_path):
    pdf = IMAGES / "built_structures.pdf"
    out = tmp_path / "new" / "dir"
    if from_path:
        pages = q.extract_pages_with_images_from_path(str(pdf), str(out))
    else:
        pages = q.extract_pages_with_images(pdf.read_bytes(), output_dir=str(out))
    assert [p.pageid for p in pages] == [1, 2]
    assert sorted(os.listdir(out)) == sorted(BUILT_FILES)
    for name, expected in BUILT_FILES.items():
        if expected is not None:
            assert same_pixels(out / name, expected()), name
    with PIL.open(out / "page-0000-inline0_7.bmp") as im:
        assert im.size == (4, 2)
        assert im.convert("L").tobytes() == bytes(range(0, 256, 32))
    assert os.listdir(tmp_path) == ["new"]


def test_pages_with_images_keep_their_layout_objects(tmp_path):
    pages = q.extract_pages_with_images((IMAGES / "img2pdf_rgb_flate.pdf").read_bytes(), str(tmp_path))
    (figure,) = list(pages[0])
    (image,) = list(figure)
    assert type(image).__name__ == "LTImage"
    assert image.srcsize == (src.W, src.H)


@pytest.mark.parametrize(
    "pdf, files",
    [
        ("img2pdf_jpeg.pdf", ["page-0000-Im0_1.jpg"]),
        ("img2pdf_jpx.pdf", ["page-0000-Im0_1.jp2"]),
        ("imagemagick_lzw.pdf", ["page-0000-Im0_1.bmp"]),
        ("ghostscript_images.pdf", ["page-0000-inline0_1.bmp", "page-0000-inline1_2.bin"]),
        ("jbig2_globals.pdf", ["page-0000-Im0_1.jb2"]),
    ],
)
def test_pages_with_images_from_real_producers(tmp_path, pdf, files):
    q.extract_pages_with_images_from_path(str(IMAGES / pdf), str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == files
    for name in files:
        if name.endswith((".jpg", ".jp2", ".bmp")):
            with PIL.open(tmp_path / name) as im:
                im.load()
    if pdf == "ghostscript_images.pdf":
        assert same_pixels(tmp_path / files[0], rgb_image())


def test_rotation_turns_the_pages_not_the_files(tmp_path):
    data = (IMAGES / "img2pdf_rgb_flate.pdf").read_bytes()
    (plain,) = q.extract_pages_with_images(data, str(tmp_path / "a"))
    (turned,) = q.extract_pages_with_images(data, str(tmp_path / "b"), rotation=90)
    assert (plain.width, plain.height) == (turned.height, turned.width) != (turned.width, turned.height)
    name = "page-0000-Im0_1.bmp"
    assert (tmp_path / "a" / name).read_bytes() == (tmp_path / "b" / name).read_bytes()


def test_page_numbers_select_the_pages_written(tmp_path):
    pages = q.extract_pages_with_images((IMAGES / "built_structures.pdf").read_bytes(), str(tmp_path), page_numbers=[1])
    assert [p.pageid for p in pages] == [2]
    assert os.listdir(tmp_path) == ["page-0001-Im0_1.bmp"]


def test_output_dir_that_is_a_file_fails_the_call(tmp_path):
    (tmp_path / "taken").write_text("x")
    with pytest.raises(ValueError, match=r"^Failed to extract pages: io error: "):
        q.extract_pages_with_images((IMAGES / "built_structures.pdf").read_bytes(), str(tmp_path / "taken"))


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"output_dir": 5}, "argument 'output_dir': 'int' object cannot be converted to 'str'"),
        ({"page_numbers": "0"}, "argument 'page_numbers': Can't extract `str` to `Vec`"),
        ({"rotation": "90"}, "argument 'rotation': 'str' object cannot be interpreted as an integer"),
    ],
)
def test_page_function_arguments(tmp_path, kwargs, message):
    args = {"output_dir": str(tmp_path)}
    args.update(kwargs)
    with pytest.raises(TypeError) as info:
        q.extract_pages_with_images((IMAGES / "built_structures.pdf").read_bytes(), **args)
    assert str(info.value) == message
    with pytest.raises(TypeError, match="^data must be a bytes-like object$"):
        q.extract_pages_with_images(str(IMAGES / "built_structures.pdf"), str(tmp_path))


def test_page_function_docstrings():
    assert q.extract_pages_with_images.__doc__.startswith(
        'extract_pages_with_images(data, output_dir, password="", page_numbers=None, maxpages=0, caching=True, '
        "laparams=None, rotation=0)\n\nExtract pages (layout) from PDF bytes while exporting images.\n\n"
    )
    assert q.extract_pages_with_images_from_path.__doc__.startswith(
        'extract_pages_with_images_from_path(path, output_dir, password="", page_numbers=None, maxpages=0, '
        "caching=True, laparams=None, rotation=0)\n\n"
        "Extract pages (layout) from a PDF file path while exporting images.\n\n"
    )


CORPUS_IMAGES = [
    "pdflatex-image.pdf",
    "imagemagick-ASCII85Decode.pdf",
    "imagemagick-CCITTFaxDecode.pdf",
    "imagemagick-lzw.pdf",
    "imagemagick-images.pdf",
    "inline-image.pdf",
    "base64image.pdf",
    "grayscale-image.pdf",
    "cmyk-image.pdf",
]


@pytest.mark.parametrize("name", CORPUS_IMAGES)
def test_corpus_images_open(corpus_dir, tmp_path, name):
    path = corpus_dir / name
    q.extract_pages_with_images_from_path(str(path), str(tmp_path))
    written = os.listdir(tmp_path)
    assert written
    for f in written:
        if f.endswith((".jpg", ".jp2", ".bmp")):
            with PIL.open(tmp_path / f) as im:
                im.load()


def test_registration_order():
    names = list(vars(q))
    # After the font classes, before the layout classes.
    order = [names.index(n) for n in ("KEYWORD_DICT_END", "EncodingDB", "ImageWriter", "LTPage")]
    assert order == sorted(order)
    order = [
        names.index(n)
        for n in ("extract_pages_from_path", "extract_pages_with_images", "extract_pages_with_images_from_path",
                  "process_page")
    ]
    assert order == sorted(order)
