// The _quarnel module: identity, registration order and the constants the
// module body adds itself. Nothing runs at import beyond registration: no
// thread is started and no file is read.
#include <array>
#include <cstdint>
#include <string>

#include "bindings.hpp"
#include "quarnel/utils/text.hpp"

namespace nb = nanobind;

namespace {

// decode_text of the byte values 0 to 255, except that position 0x16 holds
// U+0017 where decode_text gives U+0016: the Python-facing table keeps the
// value its callers index by, while decode_text itself keeps ISO 32000's
// identity mapping of the control bytes.
std::string pdfdoc_encoding_constant() {
  std::array<std::uint8_t, 256> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const quarnel::ByteView all(bytes);
  std::string text = quarnel::decode_text(all.first(0x16));
  text += '\x17';
  text += quarnel::decode_text(all.subspan(0x17));
  return text;
}

}  // namespace

NB_MODULE(_quarnel, m) {
  m.doc() = "Python module for quarnel PDF library.";
  m.attr("__version__") = QUARNEL_VERSION;
  // Order: version, LAParams, the tolerant casts, then the codecs.
  quarnel::py::register_laparams(m);
  quarnel::py::register_tolerant_casts(m);
  quarnel::py::register_codecs(m);
  // The document, parser and name classes, then the name functions.
  quarnel::py::register_resource_manager(m);
  quarnel::py::register_name_classes(m);
  quarnel::py::register_parser_classes(m);
  quarnel::py::register_document_classes(m);
  quarnel::py::register_number_tree(m);
  quarnel::py::register_name_functions(m);
  const std::string pdfdoc = pdfdoc_encoding_constant();
  m.attr("PDFDocEncoding") = nb::str(pdfdoc.data(), pdfdoc.size());
  m.attr("INF") = nb::int_(2147483647);
  m.attr("MATRIX_IDENTITY") = nb::make_tuple(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
  quarnel::py::register_keyword_constants(m);
  quarnel::py::register_fonts_and_cmaps(m);
  quarnel::py::register_image_writer(m);
  // Then the layout classes, the converter classes and streams; then the
  // synchronous extraction functions.
  quarnel::py::register_layout_classes(m);
  quarnel::py::register_converters(m);
  // The stream functions: extract_pages_async, then the words function.
  quarnel::py::register_async_stream(m);
  quarnel::py::register_word_function(m);
  quarnel::py::register_extraction_functions(m);
  quarnel::py::register_table_functions(m);
  quarnel::py::register_repair_function(m);
  quarnel::py::register_utilities(m);
}
