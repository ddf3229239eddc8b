// The stream decoder functions and the Arcfour, CCITTG4Parser and
// CCITTFaxDecoder classes. Inputs are copied out of the caller's buffer
// before any work, so a buffer changed or freed by another thread cannot be
// read half-way. The decoder functions and Arcfour.process run without the
// interpreter lock; everything else holds it. Output that would pass the
// core's bound (limits::kMaxDecodedStreamSize) raises the decode error
// instead of returning the bytes before it.
#include <Python.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "interpreter_lock.hpp"
#include "quarnel/codec/arcfour.hpp"
#include "quarnel/codec/ascii85.hpp"
#include "quarnel/codec/ccitt.hpp"
#include "quarnel/codec/lzw.hpp"
#include "quarnel/codec/runlength.hpp"

namespace quarnel::py {

namespace {

using codec::CCITTFaxDecoder;
using codec::CCITTG4Parser;

nb::bytes to_py_bytes(const Bytes& b) { return nb::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

// Runs `decode` on a copy of `data` with the interpreter lock released.
template <class F>
nb::bytes run_decoder(nb::handle data, const char* context, std::string_view failure, F&& decode) {
  const Bytes in = bytes_from_py(data, context);
  Result<Bytes> out;
  {
    const Unlocked unlocked;
    out = decode(ByteView(in));
  }
  if (!out) raise_value_error(failure, out.error());
  return to_py_bytes(*out);
}

// --- Arcfour -------------------------------------------------------------------

struct PyArcfour {
  codec::Arcfour inner;
  // Set while a process call runs with the interpreter lock released; a
  // second call on the same object is refused instead of racing on the state.
  std::atomic<bool> busy{false};
};

nb::bytes arcfour_process(PyArcfour& self, nb::handle data) {
  const BorrowGuard guard(self.busy);
  Bytes buf = bytes_from_py(data, "Arcfour.process");
  {
    const Unlocked unlocked;
    self.inner.process_into(buf, buf.data());
  }
  return to_py_bytes(buf);
}

// --- CCITTG4Parser -----------------------------------------------------------------

// Lines a Python-driven parser completes have no reader: they are counted
// and dropped instead of piling up in memory for the object's lifetime.
class DiscardLines final : public codec::CcittLineSink {
 public:
  bool on_line(std::size_t, std::span<const std::int8_t>) override { return true; }
};

struct PyCCITTG4Parser {
  CCITTG4Parser parser;
};

struct PyCCITTFaxDecoder {
  CCITTFaxDecoder decoder;
};

// bytes-like: each non-zero byte is 1; else a sequence of ints fitting 64
// bits, each non-zero int 1. Anything else is one TypeError.
std::vector<std::int8_t> bits_from_py(nb::handle bits) {
  if (PyObject_CheckBuffer(bits.ptr())) {
    const Bytes raw = bytes_from_py(bits, "bits");
    std::vector<std::int8_t> out(raw.size());
    for (std::size_t k = 0; k < raw.size(); ++k) out[k] = raw[k] != 0 ? 1 : 0;
    return out;
  }
  if (!PyUnicode_Check(bits.ptr()) && PySequence_Check(bits.ptr())) {
    try {
      const auto values = extract_int_sequence<std::int64_t>(bits, nullptr);
      std::vector<std::int8_t> out(values.size());
      for (std::size_t k = 0; k < values.size(); ++k) out[k] = values[k] != 0 ? 1 : 0;
      return out;
    } catch (nb::python_error&) {
      // Any failure reading the sequence becomes the one TypeError below.
    }
  }
  raise_type_error("bits must be bytes-like or a sequence of ints");
}

}  // namespace

void register_codecs(nb::module_& m) {
  using namespace nb::literals;

  m.def(
      "ascii85decode",
      [](nb::handle data) {
        return run_decoder(data, "ascii85decode", "ascii85decode failed",
                           [](ByteView in) { return codec::ascii85decode(in); });
      },
      "data"_a.none(), nb::sig("def ascii85decode(data)"), "Decode ASCII85-encoded data (the ASCII85Decode filter).");
  m.def(
      "asciihexdecode",
      [](nb::handle data) {
        return run_decoder(data, "asciihexdecode", "asciihexdecode failed",
                           [](ByteView in) { return codec::asciihexdecode(in); });
      },
      "data"_a.none(), nb::sig("def asciihexdecode(data)"), "Decode hexadecimal data (the ASCIIHexDecode filter).");
  m.def(
      "lzwdecode",
      [](nb::handle data) {
        return run_decoder(data, "lzwdecode", "lzwdecode failed",
                           [](ByteView in) { return codec::lzwdecode(in); });
      },
      "data"_a.none(), nb::sig("def lzwdecode(data)"), "Decode LZW data with EarlyChange 1 (the LZWDecode filter).");
  m.def(
      "lzwdecode_with_earlychange",
      [](nb::handle data, nb::handle early_change) {
        const auto early = extract_int<std::int32_t>(early_change, "early_change");
        return run_decoder(data, "lzwdecode_with_earlychange", "lzwdecode failed",
                           [early](ByteView in) { return codec::lzwdecode_with_earlychange(in, early); });
      },
      "data"_a.none(), "early_change"_a.none() = 1, nb::sig("def lzwdecode_with_earlychange(data, early_change=1)"),
      "Decode LZW data; early_change 0 postpones each code-width change by one code.");
  m.def(
      "rldecode",
      [](nb::handle data) {
        return run_decoder(data, "rldecode", "rldecode failed", [](ByteView in) { return codec::rldecode(in); });
      },
      "data"_a.none(), nb::sig("def rldecode(data)"), "Decode run-length data (the RunLengthDecode filter).");

  nb::class_<PyArcfour>(m, "Arcfour", nb::is_final(), "RC4 stream cipher; its state carries over between calls.")
      .def(
          "__init__",
          [](PyArcfour* self, nb::handle key) {
            const Bytes k = bytes_from_py(key, "Arcfour");
            if (k.empty() || k.size() > 256) {
              raise_value_error("RC4 key must be 1-256 bytes");
            }
            auto cipher = codec::Arcfour::create(k);
            if (!cipher) raise_value_error("Arcfour", cipher.error());
            new (self) PyArcfour{std::move(*cipher)};
          },
          "key"_a.none(), nb::sig("def __init__(self, key)"))
      .def("process", &arcfour_process, "data"_a.none(), nb::sig("def process(self, data)"),
           "XOR data with the next bytes of the keystream (encrypts and decrypts).");

  auto parser_cls =
      nb::class_<PyCCITTG4Parser>(m, "CCITTG4Parser", nb::is_final(), "CCITT Group 4 bit-stream parser.")
          .def(
              "__init__",
              [](PyCCITTG4Parser* self, nb::handle width, nb::handle bytealign) {
                const auto w = extract_int<std::uint64_t>(width, "width");
                const bool align = extract_bool(bytealign, "bytealign");
                auto parser = CCITTG4Parser::create(static_cast<std::size_t>(w), align);
                if (!parser) raise_value_error("CCITTG4Parser", parser.error());
                new (self) PyCCITTG4Parser{std::move(*parser)};
              },
              "width"_a.none(), "bytealign"_a.none() = false, nb::sig("def __init__(self, width, bytealign=False)"))
          .def(
              "feedbytes",
              [](PyCCITTG4Parser& self, nb::handle data) {
                const Bytes in = bytes_from_py(data, "CCITTG4Parser.feedbytes");
                DiscardLines sink;
                self.parser.feedbytes(in, sink);
              },
              "data"_a.none(), nb::sig("def feedbytes(self, data)"), "Decode the bits of data.")
          .def(
              "_reset_line", [](PyCCITTG4Parser& self) { self.parser.reset_line(); },
              nb::sig("def _reset_line(self)"))
          .def(
              "_do_pass", [](PyCCITTG4Parser& self) { self.parser.do_pass(); }, nb::sig("def _do_pass(self)"))
          .def(
              "_do_vertical",
              [](PyCCITTG4Parser& self, nb::handle dx) {
                self.parser.do_vertical(extract_int<std::int32_t>(dx, "dx"));
              },
              "dx"_a.none(), nb::sig("def _do_vertical(self, dx)"))
          .def(
              "_do_horizontal",
              [](PyCCITTG4Parser& self, nb::handle n1, nb::handle n2) {
                const auto a = extract_int<std::uint64_t>(n1, "n1");
                const auto b = extract_int<std::uint64_t>(n2, "n2");
                self.parser.do_horizontal(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
              },
              "n1"_a.none(), "n2"_a.none(), nb::sig("def _do_horizontal(self, n1, n2)"))
          .def(
              "_get_bits", [](const PyCCITTG4Parser& self) { return self.parser.get_bits_before_curpos(); },
              nb::sig("def _get_bits(self)"));
  def_prop_no_delete(
      parser_cls, "_color", [](const PyCCITTG4Parser& self) { return static_cast<int>(self.parser.color()); },
      [](PyCCITTG4Parser& self, nb::handle v) { self.parser.set_color(extract_int<std::int8_t>(v, nullptr)); });
  def_prop_no_delete(
      parser_cls, "_curpos", [](const PyCCITTG4Parser& self) { return self.parser.curpos(); },
      [](PyCCITTG4Parser& self, nb::handle v) { self.parser.set_curpos(extract_int<std::int64_t>(v, nullptr)); });
  def_prop_no_delete(
      parser_cls, "_curline",
      [](const PyCCITTG4Parser& self) {
        const auto& line = self.parser.curline();
        nb::list out;
        for (const std::int8_t v : line) out.append(static_cast<int>(v));
        return out;
      },
      [](PyCCITTG4Parser& self, nb::handle v) {
        // Converted in full before the parser is touched: the sequence's own
        // Python code cannot see a half-replaced line.
        self.parser.set_curline(extract_int_sequence<std::int8_t>(v, nullptr));
      });

  nb::class_<PyCCITTFaxDecoder>(m, "CCITTFaxDecoder", nb::is_final(),
                                "CCITT Group 4 decoder packing each decoded line into bytes.")
      .def(
          "__init__",
          [](PyCCITTFaxDecoder* self, nb::handle width, nb::handle bytealign, nb::handle reversed) {
            const auto w = extract_int<std::uint64_t>(width, "width");
            const bool align = extract_bool(bytealign, "bytealign");
            const bool rev = extract_bool(reversed, "reversed");
            auto decoder = CCITTFaxDecoder::create(static_cast<std::size_t>(w), align, rev);
            if (!decoder) raise_value_error("CCITTFaxDecoder", decoder.error());
            new (self) PyCCITTFaxDecoder{std::move(*decoder)};
          },
          "width"_a.none(), "bytealign"_a.none() = false, "reversed"_a.none() = false,
          nb::sig("def __init__(self, width, bytealign=False, reversed=False)"))
      .def(
          "feedbytes",
          [](PyCCITTFaxDecoder& self, nb::handle data) {
            const Bytes in = bytes_from_py(data, "CCITTFaxDecoder.feedbytes");
            if (auto fed = self.decoder.feedbytes(in); !fed) {
              raise_value_error("CCITTFaxDecoder.feedbytes failed", fed.error());
            }
          },
          "data"_a.none(), nb::sig("def feedbytes(self, data)"), "Decode data and pack every completed line.")
      .def(
          "output_line",
          [](PyCCITTFaxDecoder& self, nb::handle y, nb::handle bits) {
            const auto row = extract_int<std::uint64_t>(y, "y");
            const auto values = bits_from_py(bits);
            if (auto packed = self.decoder.output_line(static_cast<std::size_t>(row), values); !packed) {
              raise_value_error("CCITTFaxDecoder.output_line failed", packed.error());
            }
          },
          "y"_a.none(), "bits"_a.none(), nb::sig("def output_line(self, y, bits)"), "Pack one line of pixel values.")
      .def(
          "close", [](const PyCCITTFaxDecoder& self) { return to_py_bytes(self.decoder.output()); },
          nb::sig("def close(self)"), "All bytes packed so far; the decoder stays usable.");
}

}  // namespace quarnel::py
