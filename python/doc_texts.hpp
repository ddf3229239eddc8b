// The pieces of help() text that several functions and classes share: the
// common arguments of the extraction functions, of the writing classes
// (converters and TagExtractor) and of the table functions, and the errors
// they raise. Each docstring is its own first sentence followed by these
// pieces, so an argument that means the same everywhere is explained in one
// place. They are string literals joined at compile time (the docstrings
// must be static); a piece that differs in one word between its users takes
// that word as a literal argument.
#pragma once

// ---- Arguments ---------------------------------------------------------------

#define QUARNEL_DOC_DATA                                                                              \
  "    data (bytes-like): the whole PDF file: bytes, bytearray, a memoryview of bytes or a\n"           \
  "        read-only mmap.mmap (bytes and read-only maps are read in place, other buffers\n"           \
  "        are copied first).\n"

// A bare entry: the docstring that uses it supplies the "Args:" heading. Adjacent literals are
// joined with nothing between them, so the closing newline is what keeps the next entry on a line
// of its own. The entry takes only a str, and two other pieces depend on that:
// QUARNEL_DOC_RAISES_PATH_ARGUMENTS lists a pathlib.Path among the refused kinds, and
// QUARNEL_DOC_RAISES_PATH gives the errors of opening and mapping the file. If the accepted kinds
// change, change this entry and the TypeError text together.
#define QUARNEL_DOC_PATH "    path (str): the PDF file's path; the file is read through a read-only memory map.\n"

// QUARNEL_DOC_RAISES_IMAGES ends with "see output_dir" and relies on the last sentence here, so a
// docstring with that piece needs this one too. Together they separate two failures: a folder that
// cannot be made raises, while a single image that cannot be decoded or written is skipped and its
// LTImage stays in the page. Callers therefore cannot count files to count images. The file name
// pattern and the extensions are promises to users who look files up by name, so they have to
// follow the image writer whenever it changes.
#define QUARNEL_DOC_OUTPUT_DIR                                                                        \
  "    output_dir (str): the folder the images are written to (made, with its parents,\n"              \
  "        when missing): one file per painted image, named page-NNNN-<name>_<n>.<ext>\n"             \
  "        (JPEG and JPEG 2000 data as stored, JBIG2 as .jb2, decoded images as .bmp,\n"               \
  "        anything else as .bin). An image that cannot be decoded or written is skipped\n"           \
  "        without an error: its page goes on, its LTImage included.\n"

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

// For functions that run the layout analysis themselves; the converters, which receive finished
// pages, use QUARNEL_DOC_CONVERTER_LAPARAMS instead. None does not switch the analysis off: it
// means the same as passing LAParams(). The values behind those defaults are not repeated here, so
// changing one needs no edit to this piece. Values out of range are not mentioned either, because
// QUARNEL_DOC_RAISES_ARGUMENTS_FOR lists their ValueError; a function that uses this entry without
// that piece has to name the error itself.
#define QUARNEL_DOC_LAPARAMS_DEFAULTS                                                                 \
  "    laparams (LAParams or None, default None): the layout analysis parameters; None: the\n"         \
  "        defaults of LAParams().\n"

// The sum decides, not the argument alone. On a page whose /Rotate is 90, rotation=270 gives 360,
// which is 0 modulo 360, so the page is laid out unrotated; rotation=90 gives 180. With
// rotation=45 the same page reaches 135, which is none of the four angles, so its own 90 degrees
// are lost as well. One call can thus treat pages differently, as each page brings its own
// /Rotate. The piece says "no error" because nothing else tells the caller that the angle had no
// effect.
#define QUARNEL_DOC_ROTATION                                                                          \
  "    rotation (int, default 0): degrees added clockwise to every page's own rotation\n"              \
  "        (/Rotate), the sum taken modulo 360. A sum that is not 0, 90, 180 or 270\n"                \
  "        (rotation=45 on a page of no /Rotate, say) lays the page out unrotated, its own\n"         \
  "        /Rotate not applied either; no error.\n"

// ---- Results -----------------------------------------------------------------

#define QUARNEL_DOC_RETURNS_PAGES                                                                     \
  "Returns:\n"                                                                                        \
  "    list of LTPage: one per page read, in page order, each holding its layout objects\n"           \
  "    (text boxes and lines of LTChar and LTAnno, LTFigure, LTImage, LTLine, LTRect,\n"               \
  "    LTCurve); pageid is the page's 1-based number.\n\n"

// The doubled backslash puts the two characters \f into the help text; a single one would put a
// real form feed there. The form feed ends each page rather than separating pages: two pages
// reading "a" and "b" give "a\fb\f", so splitting at the form feed yields an empty last piece.
// This piece brings its own "Returns:" heading and ends with a blank line, so the "Raises:"
// section can follow directly. Argument entries have to come before it.
#define QUARNEL_DOC_RETURNS_TEXT                                                                      \
  "Returns:\n"                                                                                        \
  "    str: the text of the pages read, in page order, each page's text followed by a form\n"        \
  "    feed (\"\\f\").\n\n"

// ---- Errors ------------------------------------------------------------------

// The errors of converting the common arguments and of opening the document;
// `input` completes the TypeError's list with what the first argument (the
// document's bytes or its path) refuses.
#define QUARNEL_DOC_RAISES_ARGUMENTS_FOR(input)                                                       \
  "    TypeError: an argument of the wrong kind (\"argument '<name>': ...\"; a str as\n"             \
  "        page_numbers; " input ").\n"                                                               \
  "    ValueError: a negative page index (\"a page index must be 0 or more\"), laparams\n"             \
  "        values out of range, or a document that cannot be opened (\"Failed to parse\n"             \
  "        PDF: ...\", a wrong password included).\n"                                                  \
  "    OverflowError: maxpages negative, or a number too large for its argument.\n"

// Those of the functions reading the document from bytes.
#define QUARNEL_DOC_RAISES_ARGUMENTS QUARNEL_DOC_RAISES_ARGUMENTS_FOR("data that is not bytes-like")

// Those of the functions reading it from a path, which is taken only as a
// str; with QUARNEL_DOC_RAISES_PATH after them.
#define QUARNEL_DOC_RAISES_PATH_ARGUMENTS QUARNEL_DOC_RAISES_ARGUMENTS_FOR("path not a str, a pathlib.Path included")

// Has no "Raises:" heading, because it continues the list that QUARNEL_DOC_RAISES_PATH_ARGUMENTS
// begins. Both pieces have a ValueError entry, but for different stages: this one covers reaching
// the file, the other covers parsing what was read. Since the class is ValueError and not OSError,
// a caller who catches FileNotFoundError for a missing file will not catch it. The quoted messages
// are wrapped to fit the help text; the line breaks and indents inside them belong to the layout
// here, not to the messages.
#define QUARNEL_DOC_RAISES_PATH                                                                       \
  "    ValueError: a file that cannot be opened or mapped (\"Failed to open PDF: <reason>:\n"          \
  "        '<path>'\", \"Failed to mmap PDF: <reason>: '<path>'\"; a folder's reason is \"Is a\n"      \
  "        directory (os error 21)\", that of a FIFO or a device \"not a regular file (os\n"         \
  "        error 22)\": only a regular file, or a link to one, is read).\n"

// The error of a page that cannot be read, under the call's context.
#define QUARNEL_DOC_RAISES_PAGE(context)                                                              \
  "    ValueError: a page that cannot be read (\"" context ": <reason>\").\n"                         \
  "    pdfminer.pdfexceptions.PDFNotImplementedError: a page that needs what is not\n"                \
  "        implemented (an unknown stream filter); a ValueError when that package cannot be\n"         \
  "        imported.\n"

// The limit to the main thread follows from Python itself, which runs signal handlers only there:
// a call made on another thread is not interrupted by Ctrl-C. The exception need not be
// KeyboardInterrupt, because a program may install its own handler and whatever that raises comes
// out of the call. No partial result is returned, so a caller who wants to keep finished pages has
// to ask for them in smaller calls, for example through page_numbers. The entry goes under a
// "Raises:" heading written by its user.
#define QUARNEL_DOC_RAISES_INTERRUPT                                                                  \
  "    KeyboardInterrupt: Ctrl-C (or whatever a signal handler raises) while the call waits\n"        \
  "        for pages on the main thread; the pages made are dropped.\n"

// Use it together with QUARNEL_DOC_OUTPUT_DIR, which its last words refer to. The folder is made
// only once there is a page to read: page_numbers=[99] on a document of three pages selects
// nothing, so even an output_dir that names a file goes unnoticed and no folder appears. A call
// that returns without an error therefore does not prove that the folder exists. The message says
// "extract pages" although the folder is at fault; the text after "io error:" carries the reason.
#define QUARNEL_DOC_RAISES_IMAGES                                                                     \
  "    ValueError: an output_dir that cannot be made (\"Failed to extract pages: io error:\n"       \
  "        ...\"; output_dir naming a file, say); a call that reads no page neither makes\n"       \
  "        the folder nor raises. An image that cannot be written raises nothing (see\n"           \
  "        output_dir).\n"

// ---- Writing classes (TextConverter, HTMLConverter, XMLConverter, HOCRConverter, TagExtractor)

#define QUARNEL_DOC_RSRCMGR                                                                           \
  "    rsrcmgr (any): accepted and ignored (None, or a PDFResourceManager).\n"

// "See Output below" is a promise: a docstring that uses this entry needs an Output section of its
// own further down, as no piece here supplies one. The object must take bytes, so a file opened in
// text mode or an io.StringIO fails at the first write with a TypeError of its own; that is why
// the example is sys.stdout.buffer and not sys.stdout. For converters that write a header at once,
// such an error already appears while the object is made, which QUARNEL_DOC_RAISES_HEADER
// describes.
#define QUARNEL_DOC_OUTFP                                                                             \
  "    outfp (file object): where the output goes: any object whose write() takes bytes (a\n"         \
  "        file opened in binary mode, io.BytesIO, sys.stdout.buffer); see Output below.\n"

// The codec argument; `use` says what the class does with the name. The
// output is UTF-8 whatever the name, so only names of UTF-8 are taken.
#define QUARNEL_DOC_CODEC(use)                                                                        \
  "    codec (str, default 'utf-8'): " use "\n"                                                       \
  "        The output is always UTF-8, so codec must name UTF-8: 'utf-8' or 'utf8' in any\n"          \
  "        letter case, or '' to declare no encoding; any other name (Python's 'utf_8'\n"             \
  "        included) raises ValueError when the object is made, before anything is written.\n"

// The counterpart of QUARNEL_DOC_LAPARAMS_DEFAULTS for classes that receive pages already laid
// out. Changing the layout means passing laparams to extract_pages, which the example in the text
// points to; setting it here alters nothing in the output. The value is still checked, so a
// boxes_flow out of range stops the converter from being made although the layout never uses it.
// QUARNEL_DOC_RAISES_CONVERTER lists the same ValueError, and the TypeError for an object that is
// not an LAParams; keep the two pieces in step.
#define QUARNEL_DOC_CONVERTER_LAPARAMS                                                                \
  "    laparams (LAParams or None, default None): kept with the converter; the output does not\n"    \
  "        depend on it, as the pages come laid out already (extract_pages(data,\n"                   \
  "        laparams=...)). A boxes_flow out of range raises ValueError here too.\n"

// Passing a writer gives neither files nor an error, so this entry is the only place where help()
// tells the caller that nothing will be saved. It names the two ways that do write images, and has
// to be edited if either of them is renamed. QUARNEL_DOC_RSRCMGR describes the other argument that
// is accepted and ignored; both are typed "any" because their value is not examined, in contrast
// to laparams, which is checked even though the output does not depend on it.
#define QUARNEL_DOC_IMAGEWRITER                                                                       \
  "    imagewriter (any, default None): accepted and ignored: no image files are written\n"         \
  "        (extract_pages_with_images and ImageWriter write them).\n"

// The first lines of stripcontrol; each converter goes on with the text it
// filters.
#define QUARNEL_DOC_STRIPCONTROL                                                                      \
  "    stripcontrol (bool, default False): True removes the control characters U+0000 to\n"         \
  "        U+0008, U+000B, U+000C and U+000E to U+001F (tab, line feed and carriage return\n"         \
  "        stay) "

// The errors of making a converter; `extra` adds to the TypeError's list.
#define QUARNEL_DOC_RAISES_CONVERTER(extra)                                                           \
  "Raises:\n"                                                                                         \
  "    TypeError: an argument of the wrong kind (\"argument '<name>': ...\"; laparams not an\n"       \
  "        LAParams" extra ").\n"                                                                     \
  "    ValueError: a codec that does not name UTF-8; laparams with a boxes_flow out of range.\n"      \
  "    OverflowError: an integer beyond the signed 32-bit range.\n"

// What the converters that write a header at once raise besides.
#define QUARNEL_DOC_RAISES_HEADER                                                                     \
  "    Exception: whatever outfp.write() raises while the header is written.\n"

// ---- Table functions -----------------------------------------------------------

// The page geometry of the word and table functions.
#define QUARNEL_DOC_GEOMETRY                                                                          \
  "    geometry (dict or sequence): where the page lies, as a dict {'page_bbox': (x0, top, x1,\n"      \
  "        bottom), 'mediabox': (x0, y0, x1, y1), 'initial_doctop': 0.0, 'force_crop': False}\n"     \
  "        (the last two optional) or the same four values as a sequence in that order.\n"            \
  "        mediabox is the page's media box (PDFPage.mediabox). Results are in points in\n"           \
  "        top-left coordinates: x as in the PDF, top and bottom measured down from the\n"            \
  "        media box's top edge, starting at its y0 (for the usual box (0, 0, w, h): from\n"          \
  "        the top edge). The whole page is page_bbox == mediabox (the same four numbers);\n"         \
  "        a smaller page_bbox keeps only what lies in it, characters and edges cut to it.\n"         \
  "        doctop is initial_doctop + top (pass the heights of the pages before this one\n"           \
  "        to count down the whole document). force_crop True: tables that do not overlap\n"          \
  "        page_bbox are dropped. An inverted page_bbox (x1 < x0 or bottom < top) holds\n"          \
  "        nothing: the result is [], without an error. A NaN in page_bbox is no error\n"           \
  "        either: it sets no limit on its side (explicit lines given as bare numbers,\n"            \
  "        which span page_bbox, are then dropped).\n"

// The defaults are typed into the text, so a changed default has to be changed here too. Order
// matters for the two length limits: a drawn edge of 2 points passes the prefilter (1); joined to
// two more such edges across gaps of 2 it becomes 10 points long and stays, while alone it is
// under edge_min_length (3) and is dropped. [[]] means that the default is an empty list.
// text_layout is a setting of its own, not the text_<key> form of a word setting. Unknown keys
// raise TypeError, not KeyError.
#define QUARNEL_DOC_TABLE_SETTINGS                                                                    \
  "    table_settings (dict or None, default None): how tables are found; None: every\n"             \
  "        default. Keys, with their defaults in brackets:\n"                                         \
  "        vertical_strategy, horizontal_strategy ['lines']: where column and row borders\n"          \
  "        come from: 'lines' (drawn lines, rectangle sides, curves), 'lines_strict' (drawn\n"        \
  "        lines only), 'text' (alignment of words), 'explicit' (the lists below);\n"                 \
  "        explicit_vertical_lines, explicit_horizontal_lines [[]]: x (vertical) or y\n"              \
  "        positions, or dicts of a line, rectangle or curve ('pts'); 'explicit' needs two;\n"       \
  "        snap_tolerance [3]: parallel edges this close are moved onto one line;\n"                 \
  "        join_tolerance [3]: edges on one line with gaps this small are joined;\n"                 \
  "        intersection_tolerance [3]: how near edges must come to cross; each of the three\n"       \
  "        sets both axes, or one axis alone as snap_x_tolerance, snap_y_tolerance,\n"               \
  "        join_x_tolerance, join_y_tolerance, intersection_x_tolerance,\n"                         \
  "        intersection_y_tolerance [3];\n"                                                          \
  "        edge_min_length [3]: shorter edges are dropped after joining;\n"                          \
  "        edge_min_length_prefilter [1]: shorter drawn edges are dropped before joining;\n"        \
  "        min_words_vertical [3], min_words_horizontal [1]: the words that must line up to\n"       \
  "        make a column or row border ('text');\n"                                                  \
  "        text_settings [None]: the word settings of the 'text' strategy (see\n"                    \
  "        _extract_words_for_page_indexed), or each as text_<key> (text_x_tolerance);\n"             \
  "        text_layout [False]: a cell's text laid out as on the page, with blanks and\n"             \
  "        line breaks. Numbers may not be negative; an unknown key raises TypeError,\n"              \
  "        naming the known key it most likely meant when one is close.\n"

// The two kinds of empty cell differ: in ['a', '', None] the second cell exists but holds no text,
// while the third position has no cell in the grid, as happens beside a merged cell. A test such
// as "not cell" treats both alike; only "cell is None" finds the missing one. With no table found
// the outer list is empty, which is also the result QUARNEL_DOC_GEOMETRY gives for an inverted
// page_bbox. The closing blank line lets a "Raises:" section follow directly.
#define QUARNEL_DOC_RETURNS_TABLES                                                                    \
  "Returns:\n"                                                                                        \
  "    A list of tables; a table is a list of rows from top to bottom, a row a list of\n"            \
  "    cells from left to right, a cell its text (str; '' when empty) or None where the\n"           \
  "    grid has no cell.\n\n"

// ---- Utilities -----------------------------------------------------------------

// A matrix argument; the matrix functions take it as m, m1 or m0.
#define QUARNEL_DOC_MATRIX(name, role) "    " name " (tuple of 6 numbers): " role ".\n"

// What a matrix is, said after the errors of each matrix function.
#define QUARNEL_DOC_MATRIX_FORM                                                                       \
  "\nA matrix (a, b, c, d, e, f) maps a point (x, y) to (a*x + c*y + e, b*x + d*y + f).\n"

// The argument is always called v, unlike a matrix, whose name QUARNEL_DOC_MATRIX takes as a
// parameter; a function that names its point otherwise cannot use this piece.
// QUARNEL_DOC_MATRIX_FORM gives the formula the point goes through: the matrix (2, 0, 0, 2, 10,
// 20) maps (3, 4) to (2*3 + 0*4 + 10, 0*3 + 2*4 + 20) = (16, 28). The word "tuple" is meant
// strictly, since QUARNEL_DOC_RAISES_TUPLES says that a list of two numbers raises TypeError.
#define QUARNEL_DOC_POINT                                                                             \
  "    v (tuple of 2 numbers): the point (x, y).\n"

// The errors of the matrix functions: groups of numbers are taken only as
// tuples of their length.
#define QUARNEL_DOC_RAISES_TUPLES                                                                     \
  "Raises:\n"                                                                                         \
  "    TypeError: a matrix, point or rectangle that is not a tuple of that many numbers (a\n"        \
  "        list included).\n"

// How the tolerant casts read each value.
#define QUARNEL_DOC_CAST_VALUE                                                                        \
  "Each value counts as a number when it is an int or a float (inf and NaN included), an\n"         \
  "object with __float__ or __index__, or a str or bytes holding a decimal number ('2',\n"            \
  "'-0.5', '1e3'; not with blanks around it, nor one that spells or overflows to an\n"               \
  "infinity); None, bool and anything else do not. Nothing is raised: what does not\n"              \
  "convert gives None.\n"

// The input of the parser classes.
#define QUARNEL_DOC_PARSER_INPUT                                                                      \
  "Args:\n"                                                                                           \
  "    fp (bytes-like, str or file object): the whole input: a bytes-like object, the path of\n"      \
  "        an existing file, or a file object whose read() gives bytes (read to its end at\n"        \
  "        once).\n\n"                                                                                \
  "Raises:\n"                                                                                         \
  "    TypeError: anything else (\"expected bytes-like object, file-like object, or\n"              \
  "        path-like\").\n"

// ---- Decoders and ciphers --------------------------------------------------------

// The data argument of the two LZW functions.
#define QUARNEL_DOC_LZW_DATA                                                                          \
  "    data (bytes-like): the encoded data: codes of 9 to 12 bits, most significant bit\n"            \
  "        first. Decoding stops at the end code (257), at an undefined code or at the end\n"         \
  "        of the data.\n"

// The errors of a decoder function: `context` names it in the TypeError,
// `failure` in the ValueError.
#define QUARNEL_DOC_RAISES_DECODER(context, failure)                                                  \
  "Raises:\n"                                                                                         \
  "    TypeError: data not bytes-like (any object with the buffer protocol is, its raw\n"             \
  "        bytes read, array.array too):\n"                                                           \
  "        \"" context " expects a bytes-like object\".\n"                                            \
  "    ValueError: output that would pass 256 MiB (\"" failure " failed: ...\"). Damaged or\n"        \
  "        cut-short data is never an error: what could be decoded is returned.\n"

// The arguments both CCITT classes take first.
#define QUARNEL_DOC_CCITT_ARGS                                                                        \
  "Args:\n"                                                                                           \
  "    width (int): pixels per line (the filter's /Columns), 0 to 1048576 (2**20).\n"                 \
  "    bytealign (bool, default False): the filter's /EncodedByteAlign. True: each line's\n"          \
  "        code starts on a byte boundary, so the bits left in the byte where a line ends\n"          \
  "        are skipped.\n"

// The errors of making a CCITT object; `what` names the class.
#define QUARNEL_DOC_RAISES_CCITT(what)                                                                \
  "    TypeError: width not an int, or a flag not a bool.\n"                                          \
  "    OverflowError: a negative width.\n"                                                            \
  "    ValueError: a width past 2**20 (\"" what ": ...\").\n"

// ---- CMaps and fonts --------------------------------------------------------------

// The data argument of the three decode methods; `context` names the method
// in the TypeError.
#define QUARNEL_DOC_CMAP_DECODE(context)                                                              \
  "Args:\n"                                                                                           \
  "    data (bytes-like): the bytes of a shown string (bytes, bytearray, memoryview...).\n\n"         \
  "Returns:\n"                                                                                        \
  "    tuple of int: the CIDs, in order; the vertical flag changes nothing.\n\n"                      \
  "Raises:\n"                                                                                         \
  "    TypeError: data not bytes-like (\"" context " expects a bytes-like object\").\n"

// The vertical flag of the identity maps.
#define QUARNEL_DOC_VERTICAL                                                                          \
  "Args:\n"                                                                                           \
  "    vertical (bool, default False): whether the map is for vertical writing (the -V\n"             \
  "        names); kept with the map, it changes no CID.\n\n"                                         \
  "Raises:\n"                                                                                         \
  "    TypeError: vertical not a bool.\n"

// The name argument of CMapDB's rules on names, which read it as it is.
#define QUARNEL_DOC_CMAP_NAME_RULE(rule)                                                              \
  "Args:\n"                                                                                           \
  "    name (str): a CMap name, compared as it is (NUL characters included).\n\n"                     \
  "Returns:\n"                                                                                        \
  "    bool: " rule "\n\n"                                                                            \
  "Raises:\n"                                                                                         \
  "    TypeError: name not a str.\n"

// A CID argument.
#define QUARNEL_DOC_CID "    cid (int): the CID, 0 to 2**32 - 1.\n"

// Belongs with QUARNEL_DOC_CID, which states the same range: 4294967295 is the last CID taken and
// 4294967296 already overflows. The split between the two errors is the one extract_int makes for
// an unsigned type: a wrong kind of object is a TypeError, a number outside the range an
// OverflowError, with negative numbers among the latter. The piece opens its own "Raises:"
// section, so further errors of a method have to follow it as plain entries, without a second
// heading.
#define QUARNEL_DOC_RAISES_CID                                                                        \
  "Raises:\n"                                                                                         \
  "    TypeError: cid not an int.\n"                                                                  \
  "    OverflowError: cid negative or past 2**32 - 1.\n"

// ---- Names, literals and keywords ----------------------------------------------------

// The name argument of PSLiteral, PSKeyword, LIT and KWD.
#define QUARNEL_DOC_PS_NAME                                                                           \
  "Args:\n"                                                                                           \
  "    name (bytes, str or sequence of int): the name without its slash: bytes or a\n"                \
  "        bytearray as they are, a list or tuple of ints 0 to 255 as those bytes, a str as\n"        \
  "        its UTF-8 bytes (so 'Type' and b'Type' are one name).\n\n"

// Follows QUARNEL_DOC_PS_NAME, whose closing blank line sets this heading apart. An int outside 0
// to 255 inside a sequence is a TypeError here, not the OverflowError that extract_int raises for
// a number out of range, so callers need to catch only one class. The list [84, 121, 112, 101] is
// the name Type, while [256] is refused. A str is never refused for its characters, as it is taken
// as UTF-8: 'é' becomes the two bytes C3 A9 and so differs from the one-byte name b'\xe9'.
#define QUARNEL_DOC_RAISES_PS_NAME                                                                    \
  "Raises:\n"                                                                                         \
  "    TypeError: a name of another kind, or a sequence holding something other than an int\n"        \
  "        0 to 255.\n"

// ---- Layout objects built from Python ----------------------------------------------

// The text signature LTLine, LTRect and LTCurve share, as the class text.
#define QUARNEL_DOC_GRAPHIC_SIGNATURE(cls)                                                            \
  cls "(linewidth, pts, stroke=False, fill=False, evenodd=False, stroking_color=None, "               \
      "non_stroking_color=None, dashing=None)\n--\n\n"

// The constructor arguments of the three; `points` says what the class keeps
// of pts.
#define QUARNEL_DOC_GRAPHIC_ARGS(points)                                                              \
  "Args:\n"                                                                                           \
  "    linewidth (float): the line width: an int, a float or any object with __float__ or\n"          \
  "        __index__ (not a str).\n"                                                                  \
  "    pts (sequence of tuple): the points, each an (x, y) tuple of two numbers (a list as a\n"       \
  "        point is refused), in a list, tuple or other sequence (not a str or dict).\n"              \
  "        " points "\n"                                                                              \
  "    stroke (bool, default False): whether the path is stroked.\n"                                  \
  "    fill (bool, default False): whether the path is filled.\n"                                     \
  "    evenodd (bool, default False): the even-odd fill rule; only LTCurve keeps it (LTLine\n"        \
  "        and LTRect check it and drop it).\n"                                                       \
  "    stroking_color (any, default None): the stroke colour: a number gives [x], a sequence\n"       \
  "        of numbers (not a str) the list of them; anything else, None included, gives no\n"         \
  "        colour, without an error.\n"                                                               \
  "    non_stroking_color (any, default None): the fill colour, read the same way.\n"                 \
  "    dashing (tuple or None, default None): the dash style (pattern, phase), a tuple of a\n"        \
  "        sequence of numbers and a number; anything else gives none, without an error\n"            \
  "        (assigning a malformed dashing_style later raises TypeError).\n\n"                         \
  "Raises:\n"                                                                                         \
  "    TypeError: linewidth not a number, pts not a sequence of (x, y) tuples, or stroke,\n"          \
  "        fill or evenodd not a bool (an int included; NumPy's bool is taken); linewidth\n"          \
  "        or pts missing.\n"
