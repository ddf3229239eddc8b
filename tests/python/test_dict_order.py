"""Dictionaries read back in the file's order, and the outputs that walk them
(info, page attributes, resolved annotations, stream attributes, the tag
dump) are the same in every process, whatever the seed of the dictionaries'
hash drawn by that process."""
import io
import os
import subprocess
import sys

import _quarnel as q
from pdfbuilder import PdfBuilder

# Thirteen keys in an order that neither sorting nor a hash keeps.
KEYS = ["Title", "Zeta", "Author", "Mu", "Subject", "Beta", "Keywords", "Creator", "Omega", "Producer", "Alpha",
        "Kappa", "Trapped"]


def entries(value_of):
    return " ".join(f"/{k} {value_of(i, k)}" for i, k in enumerate(KEYS))


def ordered_document():
    b = PdfBuilder()
    b.info = b.add(f"<< {entries(lambda i, k: f'({k.lower()})')} >>")
    shared = b.add("[1 2 3]")
    # Every key refers to one object: the conversion gives it to the first key
    # it meets and None to the others.
    annot = b.add(f"<< /Type /Annot /Subtype /Text {entries(lambda i, k: f'{shared} 0 R')} >>")
    numbered = entries(lambda i, k: i)
    named = b.add(f"<< /Nested << {numbered} >> >>")
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    content = b.add_stream(numbered, f"/Span << /MCID 0 /Attr << {numbered} >> >> BDC BT /F1 12 Tf (Hi) Tj ET EMC "
                                     "/Named /P1 BDC EMC")
    b.add_page("[0 0 612 792]", content,
               f"{numbered} /Resources << /Font << /F1 {font} 0 R >> /Properties << /P1 {named} 0 R >> >> "
               f"/Annots [{annot} 0 R]")
    return b.build()


def tag_dump(doc):
    out = io.BytesIO()
    ex = q.TagExtractor(None, out)
    for page in doc.get_pages():
        ex._process_page(doc, page)
    return out.getvalue().decode()


def test_dictionaries_read_back_in_the_file_order():
    doc = q.PDFDocument(ordered_document())
    assert list(doc.info[0]) == KEYS
    page = doc.get_page(0)
    assert list(page.attrs) == ["Type", "Parent", "MediaBox", "Contents", *KEYS, "Resources", "Annots"]
    assert list(page.resources) == ["Font", "Properties"]
    # Stream attributes: the builder writes /Length first.
    assert list(page.attrs["Contents"].attrs) == ["Length", *KEYS]


def test_shared_object_goes_to_the_first_key_in_the_file():
    annots = q.PDFDocument(ordered_document()).get_page(0).annots
    assert annots == [{"Type": "Annot", "Subtype": "Text", KEYS[0]: [1, 2, 3], **{k: None for k in KEYS[1:]}}]
    assert list(annots[0]) == ["Type", "Subtype", *KEYS]


def test_property_lists_keep_the_file_order_inside_the_tag_dump():
    # The attributes of a tag are sorted; a dictionary value lists its
    # entries as the property list wrote them, whether the list is inline or
    # a named resource.
    nested = "Dict({" + ", ".join(f'"{k}": Int({i})' for i, k in enumerate(KEYS)) + "})"
    nested = nested.replace('"', "&quot;")
    assert tag_dump(q.PDFDocument(ordered_document())) == (
        '<page id="0" bbox="0.000,0.000,612.000,792.000" rotate="0">'
        f'<Span Attr="{nested}" MCID="Int(0)">Hi</Span><Named Nested="{nested}"></Named></page>\n')


def test_font_metrics_list_the_table_in_its_order():
    names = list(q.font_metrics())
    assert names[:5] == ["Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Helvetica"]
    assert names[13:16] == ["ZapfDingbats", "Arial", "Arial,Italic"]
    assert names[-1] == "TimesNewRoman,BoldItalic"


CHILD = """
import sys
import _quarnel as q
sys.path[:0] = sys.argv[2:]
from test_dict_order import tag_dump
doc = q.PDFDocument(open(sys.argv[1], "rb").read())
page = doc.get_page(0)
print(repr(doc.info), repr(page.attrs), repr(page.annots), repr(dict(page.attrs["Contents"].attrs)))
print(tag_dump(doc))
print(list(q.font_metrics()))
"""


def test_outputs_are_the_same_in_every_process(tmp_path):
    path = tmp_path / "ordered.pdf"
    path.write_bytes(ordered_document())
    here = os.path.dirname(os.path.abspath(__file__))
    outputs = set()
    for _ in range(4):  # each child draws its own hash seed
        run = subprocess.run([sys.executable, "-c", CHILD, str(path), here, *sys.path], capture_output=True,
                             text=True, check=True, env=os.environ.copy())
        outputs.add(run.stdout)
    assert len(outputs) == 1
    doc = q.PDFDocument(path.read_bytes())
    assert tag_dump(doc) in outputs.pop()
