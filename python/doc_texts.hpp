// The pieces of help() text that several extraction functions share: their
// common arguments and the errors they raise. Each function's docstring is
// its own first sentence followed by these pieces, so an argument that means
// the same everywhere is explained in one place. They are string literals
// joined at compile time (the docstrings must be static); a piece that names
// the call's own error context takes it as a literal argument.
#pragma once

// ---- Arguments ---------------------------------------------------------------

#define QUARNEL_DOC_DATA                                                                              \
  "    data (bytes-like): the whole PDF file: bytes, bytearray, a memoryview of bytes or a\n"           \
  "        read-only mmap.mmap (bytes and read-only maps are read in place, other buffers\n"           \
  "        are copied first).\n"

#define QUARNEL_DOC_PATH "    path (str): the PDF file's path; the file is read through a read-only memory map.\n"

#define QUARNEL_DOC_OUTPUT_DIR                                                                        \
  "    output_dir (str): the folder the images are written to (made, with its parents,\n"              \
  "        when missing): one file per painted image, named page-NNNN-<name>_<n>.<ext>\n"             \
  "        (JPEG and JPEG 2000 data as stored, JBIG2 as .jb2, decoded images as .bmp,\n"               \
  "        anything else as .bin).\n"

// password, page_numbers, maxpages and caching, which every whole-document
// function takes in this order.
#define QUARNEL_DOC_SELECTION                                                                         \
  "    password (str, default \"\"): the password of an encrypted document (user or owner\n"           \
  "        password); ignored when the document is not encrypted.\n"                                  \
  "    page_numbers (iterable of int, default None): the 0-based indexes of the pages to\n"            \
  "        read, as any iterable (list, tuple, set, range, dict keys, a generator); each\n"            \
  "        page is read once, in page order, whatever the order or repeats of the items,\n"            \
  "        and indexes past the last page are skipped. None: every page.\n"                            \
  "    maxpages (int, default 0): read at most this many of the selected pages, the first\n"           \
  "        ones in page order; 0: all of them.\n"                                                      \
  "    caching (bool, default True): keep the objects and fonts the pages share once they\n"           \
  "        are read; False reads them again at each use (slower, less memory).\n"

#define QUARNEL_DOC_LAPARAMS_DEFAULTS                                                                 \
  "    laparams (LAParams or None, default None): the layout analysis parameters; None: the\n"         \
  "        defaults of LAParams().\n"

#define QUARNEL_DOC_ROTATION                                                                          \
  "    rotation (int, default 0): degrees added clockwise to every page's own rotation\n"              \
  "        (/Rotate), the sum taken modulo 360.\n"

// ---- Results -----------------------------------------------------------------

#define QUARNEL_DOC_RETURNS_PAGES                                                                     \
  "Returns:\n"                                                                                        \
  "    list of LTPage: one per page read, in page order, each holding its layout objects\n"           \
  "    (text boxes and lines of LTChar and LTAnno, LTFigure, LTImage, LTLine, LTRect,\n"               \
  "    LTCurve); pageid is the page's 1-based number.\n\n"

#define QUARNEL_DOC_RETURNS_TEXT                                                                      \
  "Returns:\n"                                                                                        \
  "    str: the text of the pages read, in page order, each page's text followed by a form\n"        \
  "    feed (\"\\f\").\n\n"

// ---- Errors ------------------------------------------------------------------

// The errors of converting the common arguments and of opening the document.
#define QUARNEL_DOC_RAISES_ARGUMENTS                                                                  \
  "    TypeError: an argument of the wrong kind (\"argument '<name>': ...\"; data that is not\n"      \
  "        bytes-like; a str as page_numbers).\n"                                                     \
  "    ValueError: a negative page index (\"a page index must be 0 or more\"), laparams\n"             \
  "        values out of range, or a document that cannot be opened (\"Failed to parse\n"             \
  "        PDF: ...\", a wrong password included).\n"                                                  \
  "    OverflowError: maxpages negative, or a number too large for its argument.\n"

#define QUARNEL_DOC_RAISES_PATH                                                                       \
  "    ValueError: a file that cannot be opened or mapped (\"Failed to open PDF: <reason>:\n"          \
  "        '<path>'\", \"Failed to mmap PDF: <reason>: '<path>'\").\n"

// The error of a page that cannot be read, under the call's context.
#define QUARNEL_DOC_RAISES_PAGE(context)                                                              \
  "    ValueError: a page that cannot be read (\"" context ": <reason>\").\n"                         \
  "    pdfminer.pdfexceptions.PDFNotImplementedError: a page that needs what is not\n"                \
  "        implemented (an unknown stream filter); a ValueError when that package cannot be\n"         \
  "        imported.\n"

#define QUARNEL_DOC_RAISES_INTERRUPT                                                                  \
  "    KeyboardInterrupt: Ctrl-C (or whatever a signal handler raises) while the call waits\n"        \
  "        for pages on the main thread; the pages made are dropped.\n"

#define QUARNEL_DOC_RAISES_IMAGES                                                                     \
  "    ValueError: an image file that cannot be written (\"Failed to extract pages: io error:\n"    \
  "        ...\", output_dir naming a file, say).\n"
