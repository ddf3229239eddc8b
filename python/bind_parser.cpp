// The PSBaseParser, PSStackParser and PDFParser classes: the core parsers
// run over a private copy of an input Python code hands over. End of input
// raises pdfminer.psexceptions.PSEOF "Unexpected EOF" (PDFParser: a
// PSSyntaxError, since the core reports it as an error); a core error raises
// PSSyntaxError with its message. The parser stays usable after either.
// Each call finishes with the core parser before converting the result, so
// Python code run by the conversion never sees a parser half-way through.
#include <Python.h>

#include <optional>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "doc_texts.hpp"
#include "document_input.hpp"
#include "errors.hpp"
#include "objects.hpp"
#include "quarnel/parser/lexer.hpp"
#include "quarnel/parser/pdf_parser.hpp"
#include "quarnel/parser/stack_parser.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

struct PyPSBaseParser {
  PSBaseParser parser;
};

struct PyPSStackParser {
  PSStackParser parser;
};

struct PyPDFParser {
  PDFParser parser;
  Bytes data;
  std::optional<std::string> path;
};

[[noreturn]] void raise_ps(const char* class_name, const std::string& message) {
  raise_exception_object(ps_exception(class_name, message));
}

// (offset, token) of a core answer, or the PSEOF / PSSyntaxError.
template <class Answer>
nb::tuple token_answer(Answer answer) {
  if (!answer) raise_ps("PSSyntaxError", answer.error().message());
  if (!*answer) raise_ps("PSEOF", "Unexpected EOF");
  auto& [offset, token] = **answer;
  return nb::make_tuple(offset, pstoken_to_py(token));
}

}  // namespace

void register_parser_classes(nb::module_& m) {
  nb::class_<PyPSBaseParser>(m, "PSBaseParser", "PostScript tokenizer over a whole input.\n\n" QUARNEL_DOC_PARSER_INPUT)
      .def(
          "__init__",
          [](PyPSBaseParser* self, nb::handle fp) {
            auto input = read_bytes_and_path(fp);
            new (self) PyPSBaseParser{PSBaseParser::from_bytes(ByteView(input.first))};
          },
          "fp"_a.none(), nb::sig("def __init__(self, fp)"))
      .def(
          "seek",
          [](PyPSBaseParser& self, nb::handle pos) {
            self.parser.set_pos(static_cast<std::size_t>(extract_int<std::uint64_t>(pos, "pos")));
          },
          "pos"_a.none(), nb::sig("def seek(self, pos)"),
          "Move the read position (no check against the length).\n\n"
          "Args:\n"
          "    pos (int): the byte offset in the input the next token is read from, 0 or more;\n"
          "        at or past the end, the next read meets the end of the input (PSEOF).\n\n"
          "Raises:\n"
          "    TypeError, OverflowError: pos not an int, negative, or past 2**64 - 1.\n")
      .def(
          "tell", [](const PyPSBaseParser& self) { return self.parser.tell(); }, nb::sig("def tell(self)"),
          "The read position.")
      .def(
          "nexttoken", [](PyPSBaseParser& self) { return token_answer(self.parser.next_token()); },
          nb::sig("def nexttoken(self)"), "The next token as (position, token).");

  nb::class_<PyPSStackParser>(m, "PSStackParser", "PostScript parser assembling arrays and dictionaries.\n\n" QUARNEL_DOC_PARSER_INPUT)
      .def(
          "__init__",
          [](PyPSStackParser* self, nb::handle fp) {
            auto input = read_bytes_and_path(fp);
            new (self) PyPSStackParser{PSStackParser::from_bytes(ByteView(input.first))};
          },
          "fp"_a.none(), nb::sig("def __init__(self, fp)"))
      .def(
          "nextobject", [](PyPSStackParser& self) { return token_answer(self.parser.next_object()); },
          nb::sig("def nextobject(self)"), "The next complete object as (position, object).");

  nb::class_<PyPDFParser>(m, "PDFParser", "PDF object parser recognising indirect references.\n\n" QUARNEL_DOC_PARSER_INPUT)
      .def(
          "__init__",
          [](PyPDFParser* self, nb::handle fp) {
            auto [bytes, path] = read_bytes_and_path(fp);
            PDFParser parser = PDFParser::from_bytes(ByteView(bytes));
            new (self) PyPDFParser{std::move(parser), std::move(bytes), std::move(path)};
          },
          "fp"_a.none(), nb::sig("def __init__(self, fp)"))
      .def(
          "nextobject",
          [](PyPDFParser& self) {
            // The position before reading: it precedes blanks and comments,
            // and lies past an object taken from the read-ahead tokens.
            const std::size_t pos = self.parser.tell();
            auto obj = self.parser.parse_object();
            if (!obj) raise_ps("PSSyntaxError", obj.error().message());
            return nb::make_tuple(pos, pdf_object_to_py_simple(*obj));
          },
          nb::sig("def nextobject(self)"), "The next object as (position, object).")
      .def(
          "get_data",
          [](const PyPDFParser& self) {
            return nb::bytes(reinterpret_cast<const char*>(self.data.data()), self.data.size());
          },
          nb::sig("def get_data(self)"), "The whole input as bytes.")
      .def(
          "get_path",
          [](const PyPDFParser& self) -> nb::object {
            if (!self.path) return nb::none();
            return nb::str(self.path->data(), self.path->size());
          },
          nb::sig("def get_path(self)"), "The file path the input came from, or None.");
}

}  // namespace quarnel::py
