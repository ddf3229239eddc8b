"""Converter classes, TagExtractor and the writer onto Python file objects."""
import errno
import io
import re
import xml.etree.ElementTree as ET
from html.parser import HTMLParser

import pytest
from pdfbuilder import PdfBuilder

import _quarnel as q

HTML_HEADER = [
    b"<html><head>\n",
    b'<meta http-equiv="Content-Type" content="text/html; charset=utf-8">\n',
    b"</head><body>\n",
]
HOCR_HEADER_PIECES = 8
CONVERTERS = ["TextConverter", "HTMLConverter", "XMLConverter", "HOCRConverter"]
WRITERS = CONVERTERS + ["TagExtractor"]


class Recorder:
    """A file object that keeps every write call and can misbehave."""

    def __init__(self, fail_on=(), returns=None, raise_with=ValueError):
        self.calls = []
        self.flushes = 0
        self.fail_on = set(fail_on)
        self.returns = returns
        self.raise_with = raise_with

    def write(self, data):
        self.calls.append(data)
        if len(self.calls) in self.fail_on:
            raise self.raise_with("write failed")
        return self.returns

    def flush(self):
        self.flushes += 1

    @property
    def text(self):
        return b"".join(c for i, c in enumerate(self.calls, 1) if i not in self.fail_on)


def make_converter(cls, outfp, **kw):
    return getattr(q, cls)(None, outfp, **kw)


# --- construction ------------------------------------------------------------------


@pytest.mark.parametrize(
    "cls, header",
    [
        ("TextConverter", b""),
        ("HTMLConverter", b"".join(HTML_HEADER)),
        ("XMLConverter", b'<?xml version="1.0" encoding="utf-8" ?>\n<pages>\n'),
    ],
)
def test_header_is_written_before_the_constructor_returns(cls, header):
    out = io.BytesIO()
    make_converter(cls, out)
    assert out.getvalue() == header


def test_hocr_header_is_eight_writes_and_close_adds_the_footer():
    rec = Recorder()
    conv = q.HOCRConverter(None, rec, codec="")
    assert len(rec.calls) == HOCR_HEADER_PIECES
    assert rec.calls[0] == b"<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en'>\n"
    conv.close()
    assert rec.calls[-1].endswith(b"</body></html>\n")
    assert rec.flushes == 1


@pytest.mark.parametrize(
    "kwargs, footer",
    [
        ({}, b'<div style="position:absolute; top:0px;">Page: </div>\n</body></html>\n'),
        ({"pageno": 3}, b'<div style="position:absolute; top:0px;">Page: <a href="#1">1</a>, <a href="#2">2</a></div>\n'
                        b"</body></html>\n"),
    ],
)
def test_html_footer(kwargs, footer):
    out = io.BytesIO()
    conv = q.HTMLConverter(None, out, **kwargs)
    conv.close()
    assert out.getvalue() == b"".join(HTML_HEADER) + footer


def test_close_of_a_fresh_text_converter_only_flushes():
    rec = Recorder()
    q.TextConverter(None, rec).close()
    assert rec.calls == []
    assert rec.flushes == 1


@pytest.mark.parametrize(
    "cls, kwargs, error, names",
    [
        ("TextConverter", {"laparams": {}}, TypeError, "laparams"),
        ("XMLConverter", {"codec": 5}, TypeError, "codec"),
        ("HOCRConverter", {"stripcontrol": 1}, TypeError, "stripcontrol"),
        ("HTMLConverter", {"scale": "big"}, TypeError, "scale"),
        ("HTMLConverter", {"pagemargin": 1.5}, TypeError, "pagemargin"),
        ("TextConverter", {"pageno": 2**31}, OverflowError, None),
        ("HTMLConverter", {"debug": -(2**31) - 1}, OverflowError, None),
    ],
)
def test_argument_errors_write_nothing(cls, kwargs, error, names):
    out = io.BytesIO()
    with pytest.raises(error) as info:
        make_converter(cls, out, **kwargs)
    if names:
        assert f"argument '{names}'" in str(info.value)
    assert out.getvalue() == b""


def test_bad_colour_map_raises_after_the_header():
    out = io.BytesIO()
    with pytest.raises(TypeError, match="rect_colors"):
        q.HTMLConverter(None, out, rect_colors={"page": 5})
    assert out.getvalue() == b"".join(HTML_HEADER)


def test_converter_arguments_by_keyword_and_ignored_ones():
    out = io.BytesIO()
    q.XMLConverter(rsrcmgr=object(), outfp=out, codec="", pageno=7, laparams=q.LAParams(), stripcontrol=True,
                   imagewriter=object())
    assert out.getvalue() == b'<?xml version="1.0" ?>\n<pages>\n'


# --- the codec -----------------------------------------------------------------------

CODEC_TEXT = ("codec {!r} is not accepted: the output is always UTF-8, so codec must be 'utf-8' or 'utf8' "
              "(in any case), or '' to declare no encoding")


@pytest.mark.parametrize("codec", ["utf-8", "UTF-8", "Utf-8", "utf8", "UTF8", ""])
def test_names_of_utf8_are_declared_as_given(codec):
    out = io.BytesIO()
    q.XMLConverter(None, out, codec=codec)
    declared = f' encoding="{codec}"' if codec else ""
    assert out.getvalue() == f'<?xml version="1.0"{declared} ?>\n<pages>\n'.encode()
    for cls in WRITERS:
        assert getattr(q, cls)(None, io.BytesIO(), codec=codec) is not None


# The output stays UTF-8 whatever the codec: every other name would make the
# header declare an encoding the bytes are not in.
@pytest.mark.parametrize("codec", ["utf-16", "latin-1", "ascii", "no-such-codec", "utf_8", "UTF_8", " utf-8",
                                   "utf-8 ", "utf-8-sig", "utf 8"])
@pytest.mark.parametrize("cls", WRITERS)
def test_other_codecs_are_refused_before_anything_is_written(cls, codec):
    rec = Recorder()
    with pytest.raises(ValueError) as info:
        getattr(q, cls)(None, rec, codec=codec)
    assert str(info.value) == CODEC_TEXT.format(codec)
    assert rec.calls == []


def test_xml_in_a_declared_utf8_parses_back():
    pages = q.extract_pages(rtl_line_pdf(), laparams=q.LAParams())
    root = ET.fromstring(render("XMLConverter", pages, codec="UTF-8"))
    assert "\u05d0" in "".join(t.text for t in root.iter("text"))


# --- the writer ----------------------------------------------------------------------


@pytest.mark.parametrize("returns", [0, -1, None, "ignored"])
def test_write_result_is_ignored(returns):
    rec = Recorder(returns=returns)
    q.HTMLConverter(None, rec)
    assert rec.calls == HTML_HEADER
    assert all(type(c) is bytes for c in rec.calls)


HTML_FOOTER = [b'<div style="position:absolute; top:0px;">Page: </div>\n', b"</body></html>\n"]


def test_a_failing_write_fails_the_constructor_that_wrote_the_header():
    rec = Recorder(fail_on={2})
    with pytest.raises(ValueError, match="^write failed$"):
        q.HTMLConverter(None, rec)
    # The rest of the header was not offered.
    assert rec.calls == HTML_HEADER[:2]


def test_a_failing_write_fails_close_and_the_next_call_starts_afresh():
    rec = Recorder(fail_on={4})
    conv = q.HTMLConverter(None, rec)
    with pytest.raises(ValueError, match="^write failed$"):
        conv.close()
    # The footer's second piece was not offered, nor was the target flushed.
    assert rec.calls == HTML_HEADER + HTML_FOOTER[:1]
    assert rec.flushes == 0
    assert conv.close() is None
    assert rec.calls[4:] == HTML_FOOTER
    assert rec.flushes == 1


@pytest.mark.parametrize("cls", ["TextConverter", "XMLConverter"])
def test_a_failing_write_fails_the_page_and_the_next_page_starts_afresh(cls, sample_pdf):
    (page,) = q.extract_pages_from_path(str(sample_pdf), maxpages=1)
    clean = Recorder()
    conv = make_converter(cls, clean)
    header = len(clean.calls)
    conv._receive_layout(page)
    pieces = clean.calls[header:]
    assert len(pieces) > 2

    rec = Recorder(fail_on={header + 2})
    conv = make_converter(cls, rec)
    with pytest.raises(ValueError, match="^write failed$"):
        conv._receive_layout(page)
    assert rec.calls[header:] == pieces[:2]
    assert conv._receive_layout(page) is None
    assert rec.calls[header + 2:] == pieces


def test_a_failing_write_fails_the_tag_extractor_call():
    doc, pages = tagged_document()
    clean = Recorder()
    q.TagExtractor(None, clean)._process_page(doc, pages[0])
    rec = Recorder(fail_on={2})
    ex = q.TagExtractor(None, rec)
    with pytest.raises(ValueError, match="^write failed$"):
        ex._process_page(doc, pages[0])
    assert rec.calls == clean.calls[:2]
    # The page was interpreted to its end, using up its number; only its
    # output stopped. The next call writes afresh.
    assert ex.pageno() == 1
    ex.write("x")
    assert rec.calls[-1] == b"x"
    rec.fail_on = {len(rec.calls) + 1}
    with pytest.raises(ValueError, match="^write failed$"):
        ex.begin_tag("P", None)


class WriteOnly:
    def __init__(self):
        self.data = b""

    def write(self, data):
        self.data += data


class FlushLookupMisses(WriteOnly):
    """A flush that turns out to be missing only when looked up."""

    @property
    def flush(self):
        raise AttributeError("flush")


class FlushLookupFails(WriteOnly):
    @property
    def flush(self):
        raise ValueError("no flush today")


class FlushRaises(WriteOnly):
    def __init__(self, error):
        super().__init__()
        self.error = error
        self.flushes = 0

    def flush(self):
        self.flushes += 1
        raise self.error


def close_all(cls, target):
    """Makes the object onto `target`, writes a little through it and closes it."""
    if cls == "TagExtractor":
        obj = q.TagExtractor(None, target)
        obj.write("x")
    else:
        obj = make_converter(cls, target)
        obj._receive_layout(q.extract_pages(q_sample(), maxpages=1)[0])
    return obj, obj.close


@pytest.mark.parametrize("target_cls", [WriteOnly, FlushLookupMisses])
@pytest.mark.parametrize("cls", WRITERS)
def test_a_target_without_flush_is_not_flushed(cls, target_cls):
    target = target_cls()
    _, close = close_all(cls, target)
    assert close() is None
    assert target.data


@pytest.mark.parametrize(
    "make_target, error, text",
    [
        (lambda: FlushRaises(OSError("disk gone")), OSError, "^disk gone$"),
        (lambda: FlushRaises(KeyboardInterrupt()), KeyboardInterrupt, None),
        (FlushLookupFails, ValueError, "^no flush today$"),
    ],
    ids=["flush-raises", "flush-interrupted", "flush-lookup-fails"],
)
@pytest.mark.parametrize("cls", WRITERS)
def test_close_raises_what_flush_raised(cls, make_target, error, text):
    target = make_target()
    _, close = close_all(cls, target)
    with pytest.raises(error, match=text):
        close()
    # The next call starts afresh, and flushes (and fails) again.
    with pytest.raises(error, match=text):
        close()


@pytest.mark.parametrize("cls", WRITERS)
def test_close_reports_a_full_disk(cls):
    # A buffered file keeps the small output and reports the full disk only
    # when it is flushed.
    with open("/dev/full", "wb") as full:
        _, close = close_all(cls, full)
        with pytest.raises(OSError) as info:
            close()
        assert info.value.errno == errno.ENOSPC
        # Closing the file flushes again; the bytes it kept are thrown away.
        with pytest.raises(OSError):
            full.close()


class WriteThenFlushFail(Recorder):
    def flush(self):
        self.flushes += 1
        raise OSError("flush failed")


def test_a_write_error_before_the_flush_error_wins():
    rec = WriteThenFlushFail(fail_on={4})
    conv = q.HTMLConverter(None, rec)
    with pytest.raises(ValueError, match="^write failed$"):
        conv.close()
    # The write's error stopped the call before the target was flushed.
    assert rec.flushes == 0
    with pytest.raises(OSError, match="^flush failed$"):
        conv.close()
    assert rec.flushes == 1


def write_document(cls, target, pages):
    conv = make_converter(cls, target)
    for page in pages:
        conv._receive_layout(page)
    conv.close()


@pytest.mark.parametrize("cls", CONVERTERS)
def test_text_streams_refuse_the_bytes_and_the_call_raises(cls, sample_pdf, tmp_path):
    pages = q.extract_pages_from_path(str(sample_pdf), maxpages=1)
    # StringIO: "string argument expected, got 'bytes'"; a file opened for
    # text: "write() argument must be str, not bytes".
    with pytest.raises(TypeError, match="bytes"):
        write_document(cls, io.StringIO(), pages)
    with open(tmp_path / "out.txt", "w") as text_file:
        with pytest.raises(TypeError, match="bytes"):
            write_document(cls, text_file, pages)
    assert (tmp_path / "out.txt").read_text() == ""


def test_text_streams_fail_the_tag_extractor():
    doc, pages = tagged_document()
    ex = q.TagExtractor(None, io.StringIO())
    with pytest.raises(TypeError, match="bytes"):
        ex._process_page(doc, pages[0])
    with pytest.raises(TypeError, match="bytes"):
        ex.write("x")


def test_a_target_without_write():
    with pytest.raises(AttributeError, match="write"):
        q.XMLConverter(None, object())
    # Nothing to write, nothing raised; a target without flush is not flushed.
    assert q.TextConverter(None, object()).close() is None


@pytest.mark.parametrize("stop", [KeyboardInterrupt, SystemExit])
def test_stop_requests_from_write_propagate(stop):
    rec = Recorder(fail_on={4}, raise_with=stop)
    conv = q.HTMLConverter(None, rec)
    with pytest.raises(stop):
        conv.close()
    # The footer's second piece was not sent after the stop.
    assert len(rec.calls) == 4
    assert rec.flushes == 0


def test_stop_request_during_construction_is_raised_by_the_constructor():
    rec = Recorder(fail_on={1}, raise_with=KeyboardInterrupt)
    with pytest.raises(KeyboardInterrupt):
        q.HTMLConverter(None, rec)
    # Once stopped, the writer sends nothing more to the target.
    assert len(rec.calls) == 1


class Reentrant:
    """A file object whose write calls back into the object that writes."""

    def __init__(self):
        self.calls = []
        self.errors = []
        self.callback = None

    def write(self, data):
        self.calls.append(data)
        if self.callback is not None:
            callback, self.callback = self.callback, None
            try:
                callback()
            except RuntimeError as e:
                self.errors.append(str(e))
                raise


def test_reentry_from_write_is_refused_and_raised():
    out = Reentrant()
    conv = q.HTMLConverter(None, out)
    out.calls.clear()
    out.callback = conv.close
    # The refusal leaves the target's write, which fails the outer call like
    # any failed write; nothing more is written in that call.
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        conv.close()
    assert out.errors == ["Already borrowed"]
    assert out.calls == HTML_FOOTER[:1]
    conv.close()
    assert out.calls == HTML_FOOTER[:1] + HTML_FOOTER


def test_reentry_of_the_tag_extractor():
    out = Reentrant()
    ex = q.TagExtractor(None, out)
    ex.begin_tag("P", None)
    out.callback = ex.end_tag
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        ex.begin_tag("Q", None)  # its write calls end_tag: refused
    assert out.errors == ["Already borrowed"]
    ex.end_tag()
    assert out.calls == [b"<P>", b"<Q>", b"</Q>"]


# --- TagExtractor ------------------------------------------------------------------------


def tagged_document():
    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    res = f"/Resources << /Font << /F1 {font} 0 R >> >>"
    tagged = b.add_stream("", b"/P << /MCID 0 /Lang (en) >> BDC BT /F1 12 Tf (Hi<) Tj ET EMC "
                              b"/Artifact BMC [(A) -250 (B)] TJ EMC EMC", flate=True)
    b.add_page("[0 0 612 792]", tagged, res)
    rotated = b.add_stream("", b"/Span BMC BT /F1 12 Tf (R) Tj ET", flate=False)
    b.add_page("[0 0 200 100]", rotated, res + " /Rotate 90")
    bad_flate = b.reserve()
    b.set_raw_stream(bad_flate, "<< /Length 8 /Filter /FlateDecode >>", b"notflate")
    b.add_page("[0 0 10 10]", bad_flate, res)
    b.add_page("[0 0 10 10]", 0, f"/Contents [{rotated} 0 R 5]")
    doc = q.PDFDocument(b.build())
    return doc, doc.get_pages()


def test_tag_extractor_over_a_document():
    doc, pages = tagged_document()
    out = io.BytesIO()
    ex = q.TagExtractor(None, out)
    for page in pages[:3]:
        assert ex._process_page(doc, page) is None
    assert out.getvalue() == (
        b'<page id="0" bbox="0.000,0.000,612.000,792.000" rotate="0">'
        b'<P Lang="String([101, 110])" MCID="Int(0)">Hi&lt;</P><Artifact>AB</Artifact></page>\n'
        b'<page id="1" bbox="0.000,0.000,200.000,100.000" rotate="90"><Span>R</page>\n'
        # damaged Flate data decodes to what precedes the damage: nothing here
        b'<page id="2" bbox="0.000,0.000,10.000,10.000" rotate="0"></page>\n'
    )
    # The Span left open on page 1 is still open.
    ex.end_tag()
    assert out.getvalue().endswith(b"</Span>")


def test_tag_extractor_failure_keeps_what_was_written():
    doc, pages = tagged_document()
    out = io.BytesIO()
    ex = q.TagExtractor(None, out)
    with pytest.raises(ValueError, match="^Failed to process page: PDF syntax error: Contents array item is not a stream$"):
        ex._process_page(doc, pages[3])
    assert out.getvalue() == b'<page id="0" bbox="0.000,0.000,10.000,10.000" rotate="0">'
    assert ex.pageno() == 0


@pytest.mark.parametrize("rotate, shown", [(None, 90), (450, 90), (-270, 90), (0, 0), (180, 180)])
def test_tag_extractor_rotation(rotate, shown):
    doc, pages = tagged_document()
    out = io.BytesIO()
    ex = q.TagExtractor(None, out)
    ex._process_page(doc, pages[1], rotate=rotate, caching=False)
    assert f'rotate="{shown}"'.encode() in out.getvalue()
    assert pages[1].rotate == 90


def test_tag_extractor_page_numbers():
    doc, pages = tagged_document()
    out = io.BytesIO()
    ex = q.TagExtractor(None, out)
    ex._process_page(doc, pages[2])
    ex.increment_pageno()
    ex._process_page(doc, pages[2])
    assert ex.pageno() == 3
    assert out.getvalue().count(b'<page id="0"') == 1
    assert out.getvalue().count(b'<page id="2"') == 1


def test_tag_extractor_direct_calls():
    rec = Recorder()
    ex = q.TagExtractor(None, rec, codec="UTF8")
    ex.end_tag()
    assert rec.calls == []
    ex.begin_tag(q.LIT("P"), None)
    ex.do_tag("Artifact", {"ignored": 1})
    ex.end_tag()
    ex.end_tag()
    ex.write("<b>&")
    ex.close()
    assert rec.calls == [b"<P>", b"<Artifact>", b"</P>", b"<b>&"]
    assert rec.flushes == 1


class Named:
    def __init__(self, name):
        self.name = name


@pytest.mark.parametrize(
    "tag, written",
    [("Span", b"<Span>"), (Named(b"Fig"), b"<Fig>"), (Named("A&B"), b"<A&amp;B>"), (q.KWD(b"K"), b"<K>")],
)
def test_tag_conversion(tag, written):
    out = io.BytesIO()
    q.TagExtractor(None, out).begin_tag(tag, None)
    assert out.getvalue() == written


@pytest.mark.parametrize("tag", [5, None, b"P"])
def test_tag_of_the_wrong_kind(tag):
    ex = q.TagExtractor(None, io.BytesIO())
    with pytest.raises(TypeError) as info:
        ex.begin_tag(tag, None)
    assert "argument" not in str(info.value)


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda ex, doc, page: ex._process_page(None, page), "doc"),
        (lambda ex, doc, page: ex._process_page(doc, doc), "page"),
        (lambda ex, doc, page: ex._process_page(doc, page, rotate="90"), "rotate"),
        (lambda ex, doc, page: ex._process_page(doc, page, caching=1), "caching"),
        (lambda ex, doc, page: ex.write(b"x"), "text"),
    ],
)
def test_tag_extractor_argument_errors(call, name):
    doc, pages = tagged_document()
    ex = q.TagExtractor(None, io.BytesIO())
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        call(ex, doc, pages[0])


def test_tag_extractor_refuses_a_page_of_another_document():
    doc, _ = tagged_document()
    _, other_pages = tagged_document()
    out = io.BytesIO()
    with pytest.raises(ValueError, match="^page is not a page of doc"):
        q.TagExtractor(None, out)._process_page(doc, other_pages[0])
    assert out.getvalue() == b""


# --- rendering pages ----------------------------------------------------------------------

VOID_TAGS = {"meta", "img"}


class ClosedTags(HTMLParser):
    """Checks that every start tag is closed, in order."""

    def __init__(self):
        super().__init__()
        self.open = []
        self.mismatched = []

    def handle_starttag(self, tag, attrs):
        if tag not in VOID_TAGS:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        pass

    def handle_endtag(self, tag):
        if self.open and self.open[-1] == tag:
            self.open.pop()
        else:
            self.mismatched.append(tag)


def render(cls, pages, **kw):
    out = io.BytesIO()
    conv = getattr(q, cls)(None, out, **kw)
    for page in pages:
        assert conv._receive_layout(page) is None
    conv.close()
    return out.getvalue()


def assert_well_formed(cls, output):
    if cls == "HTMLConverter":
        checker = ClosedTags()
        checker.feed(output.decode("utf-8"))
        checker.close()
        assert checker.mismatched == [] and checker.open == []
    elif cls in ("XMLConverter", "HOCRConverter"):
        ET.fromstring(output)


def hostile_names_pdf():
    """Font and XObject names with quotes, angle brackets and a #00 escape."""
    b = PdfBuilder()
    font = b.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /AB#00C#22D#3C#3E#27E#26 >>")
    form = b.add_stream(
        b"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 %d 0 R >> >>" % font,
        b"BT /F1 12 Tf 10 10 Td (in<&>) Tj ET")
    content = b.add_stream("", b"BT /F1 12 Tf 72 720 Td (Hi\"<&>') Tj ET /X#22#3C#3E#00#27 Do", flate=True)
    b.add_page("[0 0 612 792]", content,
               "/Resources << /Font << /F1 %d 0 R >> /XObject << /X#22#3C#3E#00#27 %d 0 R >> >>" % (font, form))
    return b.build()


@pytest.mark.parametrize("analysed", [True, False])
@pytest.mark.parametrize("cls", CONVERTERS)
def test_hostile_names_stay_well_formed(cls, analysed):
    pages = q.extract_pages(hostile_names_pdf(), laparams=q.LAParams() if analysed else None)
    output = render(cls, pages)
    assert_well_formed(cls, output)
    if cls != "TextConverter":
        assert b"<&>" not in output and b'C"D' not in output


def test_hostile_names_in_xml_attributes():
    pages = q.extract_pages(hostile_names_pdf(), laparams=None)
    root = ET.fromstring(render("XMLConverter", pages))
    fonts = {t.get("font") for t in root.iter("text") if t.get("font")}
    assert fonts == {"ABC\"D<>'E&"}
    assert [f.get("name") for f in root.iter("figure")] == ["X\"<>'"]


def corpus_documents(corpus_dir, corpus_passwords):
    for path in sorted(corpus_dir.glob("*.pdf")):
        yield path, corpus_passwords.get(path.name, "")


@pytest.mark.parametrize("analysed", [True, False])
def test_every_corpus_page_renders_well_formed(corpus_dir, corpus_passwords, analysed):
    rendered = 0
    for path, password in corpus_documents(corpus_dir, corpus_passwords):
        try:
            pages = q.extract_pages(path.read_bytes(), password=password,
                                    laparams=q.LAParams() if analysed else None)
        except ValueError:
            continue  # documents the core cannot read have their own tests
        for cls in CONVERTERS[1:]:
            try:
                assert_well_formed(cls, render(cls, pages))
            except (AssertionError, ET.ParseError) as e:
                raise AssertionError(f"{path.name} {cls}: {e}") from e
        rendered += len(pages)
    assert rendered > 0


def rtl_line_pdf():
    """One line of Hebrew (alef, bet, gimel) in a font whose ToUnicode maps three codes."""
    b = PdfBuilder()
    cmap = b"\n".join([
        b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
        b"/CMapName /R def /CMapType 2 def",
        b"1 begincodespacerange", b"<00> <FF>", b"endcodespacerange",
        b"3 beginbfchar", b"<41> <05D0>", b"<42> <05D1>", b"<43> <05D2>", b"endbfchar",
        b"endcmap CMapName currentdict /CMap defineresource pop end end",
    ])
    tounicode = b.add_stream("", cmap)
    font = b.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode %d 0 R >>" % tounicode)
    content = b.add_stream("", b"BT /F1 12 Tf 72 720 Td (ABC) Tj ET")
    b.add_page("[0 0 612 792]", content, "/Resources << /Font << /F1 %d 0 R >> >>" % font)
    return b.build()


def test_rtl_line_in_xml_and_hocr():
    pages = q.extract_pages(rtl_line_pdf(), laparams=q.LAParams())
    root = ET.fromstring(render("XMLConverter", pages))
    texts = [t.text for t in root.iter("textline") for t in t.iter("text")]
    assert texts == ["\u05d2", "\u05d1", "\u05d0", "\n"]
    hocr = ET.fromstring(render("HOCRConverter", pages))
    words = [s.text for s in hocr.iter("{http://www.w3.org/1999/xhtml}span") if s.get("class") == "ocrx_word"]
    assert words == ["\u05d2\u05d1\u05d0"]


def separator_pdf(separator, content=b"BT /F1 12 Tf 72 720 Td (ABCDE) Tj ET"):
    """A line a, b, the separator, alef, bet: ToUnicode maps code C to the separator."""
    b = PdfBuilder()
    cmap = b"\n".join([
        b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
        b"/CMapName /S def /CMapType 2 def",
        b"1 begincodespacerange", b"<00> <FF>", b"endcodespacerange",
        b"5 beginbfchar", b"<41> <0061>", b"<42> <0062>", b"<43> <%04X>" % ord(separator),
        b"<44> <05D0>", b"<45> <05D1>", b"endbfchar",
        b"endcmap CMapName currentdict /CMap defineresource pop end end",
    ])
    tounicode = b.add_stream("", cmap)
    font = b.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode %d 0 R >>" % tounicode)
    b.add_page("[0 0 612 792]", b.add_stream("", content), "/Resources << /Font << /F1 %d 0 R >> >>" % font)
    return b.build()


GEOMETRY = {"page_bbox": (0, 0, 612, 792), "mediabox": (0, 0, 612, 792)}
CELL = (b"0 w 100 700 m 300 700 l 100 660 m 300 660 l 100 620 m 300 620 l "
        b"100 700 m 100 620 l 200 700 m 200 620 l 300 700 m 300 620 l S "
        b"BT /F1 10 Tf 110 680 Td (ABCDE) Tj 100 0 Td (AB) Tj -100 -40 Td (A) Tj 100 0 Td (B) Tj ET")


# A paragraph separator inside a line: the right-to-left paragraph after it is
# reversed by itself and the text before it stays. U+2029 and CR are white
# space, which ends words (and hOCR words) unless blanks are kept; U+001C is not.
@pytest.mark.parametrize("separator", ["\u2029", "\r", "\x1c"], ids=["U+2029", "CR", "U+001C"])
def test_paragraph_separator_keeps_the_text_before_it(separator):
    visual = "ab" + separator + "\u05d1\u05d0"
    data = separator_pdf(separator)
    assert q.extract_text(data) == visual + "\n\n\f"
    keep = {"keep_blank_chars": True}
    doc = q.PDFDocument(data)
    assert [w["text"] for w in q._extract_words_for_page_indexed(doc, 0, GEOMETRY, keep)] == [visual]
    tables = q._extract_tables_for_page_indexed(q.PDFDocument(separator_pdf(separator, CELL)), 0, GEOMETRY,
                                                {"text_settings": keep})
    assert tables[0][0][0] == visual
    # U+001C cannot stand in XML 1.0 and a parser would fold CR: the output is searched as text.
    pages = q.extract_pages(data, laparams=q.LAParams())
    xml = render("XMLConverter", pages).decode()
    assert "".join(re.findall(r"<text font=[^>]*>([^<]*)</text>", xml)) == visual
    words = re.findall(r"class='ocrx_word'[^>]*>([^<]*)</span>", render("HOCRConverter", pages).decode())
    assert [w for w in words if w.strip()] == ([visual] if separator == "\x1c" else ["ab", "\u05d1\u05d0"])


def test_rendering_ignores_changes_to_python_objects():
    pages = q.extract_pages(q_sample(), laparams=q.LAParams())
    before = render("XMLConverter", pages)
    for item in pages[0]:
        for attr in ("x0", "bbox", "text"):
            try:
                setattr(item, attr, 0)
            except (AttributeError, TypeError):
                pass
    assert render("XMLConverter", pages) == before


def q_sample():
    b = PdfBuilder()
    b.add_text_pages(2)
    return b.build()


def test_one_write_per_element_and_a_failed_piece_ends_the_call():
    pages = q.extract_pages(q_sample(), laparams=q.LAParams())
    good = Recorder()
    conv = q.XMLConverter(None, good)
    conv._receive_layout(pages[0])
    # Every opening tag, text and closing tag is its own call.
    assert good.calls[2].startswith(b"<page ") and good.calls[-1] == b"</page>\n"
    assert b"<text font=" in good.calls[5] and good.calls[6] == b"P" and good.calls[7] == b"</text>\n"
    bad = Recorder(fail_on={6})
    conv = q.XMLConverter(None, bad)
    with pytest.raises(ValueError, match="^write failed$"):
        conv._receive_layout(pages[0])
    assert bad.calls == good.calls[:6]


def test_reentry_during_a_page_fails_that_page():
    pages = q.extract_pages(q_sample(), laparams=q.LAParams())
    plain = render("HOCRConverter", pages[:1])
    out = Reentrant()
    conv = q.HOCRConverter(None, out)
    header = len(out.calls)
    out.callback = lambda: conv._receive_layout(pages[1])
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        conv._receive_layout(pages[0])
    assert out.errors == ["Already borrowed"]
    # The page's first piece was the write that re-entered; nothing of the
    # page came after it, and the converter goes on with the next call.
    assert len(out.calls) == header + 1
    assert plain.startswith(b"".join(out.calls))
    conv.close()
    assert out.calls[-1].endswith(b"</body></html>\n")


def test_receive_layout_takes_only_pages():
    pages = q.extract_pages(q_sample(), laparams=q.LAParams())
    conv = q.TextConverter(None, io.BytesIO())
    for wrong in (next(iter(pages[0])), None, "page"):
        with pytest.raises(TypeError, match="argument 'ltpage'"):
            conv._receive_layout(wrong)


def test_text_converter_matches_extract_text():
    data = q_sample()
    out = io.BytesIO()
    conv = q.TextConverter(None, out, laparams=q.LAParams())
    for page in q.extract_pages(data, laparams=q.LAParams()):
        conv._receive_layout(page)
    assert out.getvalue().decode() == q.extract_text(data)


@pytest.mark.parametrize(
    "kwargs, frames",
    [
        ({}, {"gray"}),
        ({"debug": 1}, {"gray", "cyan", "red"}),
        ({"debug": 1, "scale": 2.0}, {"gray", "cyan", "red"}),
        ({"debug": 1, "rect_colors": {}}, set()),
        ({"rect_colors": {"textbox": "green"}}, {"green"}),
    ],
)
def test_html_colour_tables(kwargs, frames):
    pages = q.extract_pages(q_sample(), laparams=q.LAParams())
    output = render("HTMLConverter", pages[:1], **kwargs).decode()
    import re
    assert set(re.findall(r"border: (\w+) 1px solid; left", output)) == frames


def test_classes_are_registered_after_the_layout_classes():
    names = list(vars(q))
    order = ["LTAnno", "TextConverter", "HTMLConverter", "XMLConverter", "HOCRConverter", "TagExtractor"]
    positions = [names.index(n) for n in order]
    assert positions == sorted(positions)
    assert positions[1] == positions[0] + 1
    for name, doc in [
        ("TextConverter", "TextConverter for converting layout to text."),
        ("HTMLConverter", "HTMLConverter for converting layout to HTML."),
        ("XMLConverter", "XMLConverter for converting layout to XML."),
        ("HOCRConverter", "HOCRConverter for converting layout to hOCR."),
        ("TagExtractor", "TagExtractor for extracting marked content tags."),
    ]:
        # The first paragraph; the rest tells how to use the class.
        assert getattr(q, name).__doc__.split("\n\n")[0] == doc


class HoldsItsConverter:
    """A target that refers back to the object writing to it."""

    def __init__(self):
        self.owner = None

    def write(self, data):
        pass


@pytest.mark.parametrize("cls", CONVERTERS + ["TagExtractor"])
def test_a_target_holding_its_converter_is_collected(cls):
    import gc
    import weakref

    target = HoldsItsConverter()
    target.owner = getattr(q, cls)(None, target)
    alive = weakref.ref(target)
    del target
    gc.collect()
    assert alive() is None
