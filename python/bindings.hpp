// Declarations shared by the binding files of the _quarnel module. Each
// register_<what> function adds the named classes and functions to the
// module in its own fixed order; the module file calls them in registration
// order.
#pragma once

#include <nanobind/nanobind.h>

namespace quarnel::py {

namespace nb = nanobind;

// The LAParams class.
void register_laparams(nb::module_& m);

// Decoder functions and the Arcfour, CCITTG4Parser and CCITTFaxDecoder classes.
void register_codecs(nb::module_& m);

// PDFResourceManager.
void register_resource_manager(nb::module_& m);
// PSLiteral, PSKeyword.
void register_name_classes(nb::module_& m);
// PSBaseParser, PSStackParser, PDFParser.
void register_parser_classes(nb::module_& m);
// PDFDocument, PDFStream, PDFPage.
void register_document_classes(nb::module_& m);
// NumberTree.
void register_number_tree(nb::module_& m);
// LIT, KWD, decode_text, isnumber.
void register_name_functions(nb::module_& m);
// KEYWORD_PROC_BEGIN, KEYWORD_PROC_END, KEYWORD_ARRAY_BEGIN,
// KEYWORD_ARRAY_END, KEYWORD_DICT_BEGIN, KEYWORD_DICT_END.
void register_keyword_constants(nb::module_& m);

// ImageWriter.
void register_image_writer(nb::module_& m);

// LTPage, LTChar, LTTextLineHorizontal, LTTextLineVertical,
// LTTextBoxHorizontal, LTTextBoxVertical, LTImage, LTFigure, LTRect, LTLine,
// LTCurve and LTAnno, in that order (the item iterator class is registered
// but is not a module attribute).
void register_layout_classes(nb::module_& m);

// TextConverter, HTMLConverter, XMLConverter, HOCRConverter, TagExtractor.
void register_converters(nb::module_& m);

// extract_pages_async (its AsyncPageStream class is not a module attribute).
void register_async_stream(nb::module_& m);

// The synchronous extraction functions (extract_text, extract_text_from_path,
// extract_pages, extract_pages_from_path, extract_pages_with_images,
// extract_pages_with_images_from_path, process_page, process_pages).
void register_extraction_functions(nb::module_& m);
// repair_pdf, added after the synchronous extraction functions.
void register_repair_function(nb::module_& m);

// The tolerant cast functions (safe_int, safe_float, ...).
void register_tolerant_casts(nb::module_& m);

// The CMap, CMapDB, font and encoding classes and the font functions.
void register_fonts_and_cmaps(nb::module_& m);

// The matrix, formatting and text utility functions and the Plane class.
void register_utilities(nb::module_& m);

// _extract_words_for_page_indexed (registered with the streams).
void register_word_function(nb::module_& m);
// _extract_tables_for_page_indexed, _extract_tables_for_compat_page.
void register_table_functions(nb::module_& m);

// _page_memory_bytes and _page_memory_mapped_bytes, private: what the
// layout objects of the pages handed out hold in memory of their own, beside
// the allocator's count (for the memory benchmark), and what is mapped for
// it, kept memory of dropped pages included (for the tests that it goes
// back). Registered last, after every public name.
void register_page_memory_diagnostic(nb::module_& m);

}  // namespace quarnel::py
