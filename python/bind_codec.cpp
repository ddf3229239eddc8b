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
#include "doc_texts.hpp"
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

// The size is passed explicitly, so zero bytes inside the data do not cut it short, and an empty
// buffer gives b''. Creating a Python object needs the interpreter lock, so callers that release
// the lock must have it back before they come here.
nb::bytes to_py_bytes(const Bytes& b) { return nb::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

// Runs `decode` on a copy of `data` with the interpreter lock released.
template <class F>
nb::bytes run_decoder(nb::handle data, const char* context, std::string_view failure, F&& decode) {
  // The caller's object is read while the lock is still held, because reading it is Python API
  // work. Wrong input raises here, before the lock is touched; `context` is the function name its
  // TypeError carries.
  const Bytes in = bytes_from_py(data, context);
  // Declared outside the block below, so the result outlives the scope that gives the lock up and
  // can be looked at once the lock is back.
  Result<Bytes> out;
  {
    // Until the closing brace no Python object may be touched and no Python error raised. The
    // object's lifetime is the unlocked span, so the lock also comes back when `decode` leaves by
    // a C++ exception.
    const Unlocked unlocked;
    // The view points into `in`, which lives until the function returns. The callables passed in
    // hold nothing but plain C++ values, and a decoding failure travels as a Result, since it
    // cannot be raised without the lock.
    out = decode(ByteView(in));
  }
  // Turning the core error into a ValueError waits until here because the lock is held again. The
  // call must not return: the next line reads the value without another test.
  if (!out) raise_value_error(failure, out.error());
  return to_py_bytes(*out);
}

// --- Arcfour -------------------------------------------------------------------

struct PyArcfour {
  // Holds the position in the keystream. Each process call moves it on by the length of its data,
  // so the order of calls is part of the result.
  codec::Arcfour inner;
  // Set while a process call runs with the interpreter lock released; a
  // second call on the same object is refused instead of racing on the state.
  std::atomic<bool> busy{false};
};

// The order is claim, copy, unlock, cipher, relock, return. The claim is made and dropped with the
// lock held and spans the unlocked part, which is the only time another thread can get in between.
nb::bytes arcfour_process(PyArcfour& self, nb::handle data) {
  // Claimed before `data` is looked at, so a refused call, or one whose data is not bytes-like,
  // leaves the keystream where it was. The guard is the first local and so the last destroyed: the
  // object stays claimed until the result has been built.
  const BorrowGuard guard(self.busy);
  // Not const, unlike the copies elsewhere in this file, because the cipher writes its output over
  // it.
  Bytes buf = bytes_from_py(data, "Arcfour.process");
  {
    const Unlocked unlocked;
    // The same buffer is input and output, so the result has exactly the length of `data` and no
    // second allocation is needed. This works on the private copy; the caller's own buffer is not
    // changed.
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

// The parser is held by value, so it lives in the Python instance's own storage and goes away with
// it. There is no busy flag as in PyArcfour because the methods of this class do not release the
// interpreter lock.
struct PyCCITTG4Parser {
  CCITTG4Parser parser;
};

// Holds the packed output as well as the parsing state, so the memory of one instance grows with
// the lines it has packed. As with the parser, the lock is kept throughout, hence no busy flag.
struct PyCCITTFaxDecoder {
  CCITTFaxDecoder decoder;
};

// bytes-like: each non-zero byte is 1; else a sequence of ints fitting 64
// bits, each non-zero int 1. Anything else is one TypeError.
std::vector<std::int8_t> bits_from_py(nb::handle bits) {
  // Tested before the sequence case because bytes and bytearray are both. Their raw bytes are the
  // pixel values here: b'\x00\x05\xff' gives 0, 1, 1.
  if (PyObject_CheckBuffer(bits.ptr())) {
    const Bytes raw = bytes_from_py(bits, "bits");
    std::vector<std::int8_t> out(raw.size());
    // Compared with zero rather than cast, since the packing step expects 0 or 1: a cast to a
    // signed 8-bit value would turn 0xFF into -1.
    for (std::size_t k = 0; k < raw.size(); ++k) out[k] = raw[k] != 0 ? 1 : 0;
    return out;
  }
  // A str passes PySequence_Check, so it is excluded by name and falls through to the TypeError.
  // Dicts, sets and generators fail the sequence test and end there too.
  if (!PyUnicode_Check(bits.ptr()) && PySequence_Check(bits.ptr())) {
    try {
      // Items are read at 64 bits and reduced to 0 or 1 afterwards, so [0, 256, -3] gives 0, 1, 1.
      // Read straight into 8 bits, 256 would not fit. No argument name is passed, because the
      // message of a failure here is replaced below.
      const auto values = extract_int_sequence<std::int64_t>(bits, nullptr);
      std::vector<std::int8_t> out(values.size());
      for (std::size_t k = 0; k < values.size(); ++k) out[k] = values[k] != 0 ? 1 : 0;
      return out;
    } catch (nb::python_error&) {
      // Any failure reading the sequence becomes the one TypeError below.
    }
  }
  // Reached by an object that is neither kind, by a str, and by a sequence that failed while it
  // was read, so callers see the same message in all three cases.
  raise_type_error("bits must be bytes-like or a sequence of ints");
}

}  // namespace

// Every argument is taken as a raw handle and marked as accepting None. Without that mark nanobind
// would turn None away itself, with its generic signature error; this way None reaches the
// converting helpers and gets their message.
void register_codecs(nb::module_& m) {
  using namespace nb::literals;

  m.def(
      "ascii85decode",
      [](nb::handle data) {
        // The two strings serve different errors: the first names the function when `data` is not
        // bytes-like, the second leads the ValueError when decoding fails.
        return run_decoder(data, "ascii85decode", "ascii85decode failed",
                           [](ByteView in) { return codec::ascii85decode(in); });
      },
      "data"_a.none(), nb::sig("def ascii85decode(data)"),
      "Decode ASCII85-encoded data (the ASCII85Decode filter).\n\n"
      "Args:\n"
      "    data (bytes-like): the encoded data. A leading '<~' is skipped and the first '~'\n"
      "        ends it; the characters '!' to 'u' are digits, five making four bytes, 'z'\n"
      "        stands for four zero bytes, and anything else (blanks, line breaks) is passed\n"
      "        over. A last group of n digits (n < 5) gives n - 1 bytes.\n"
      "\nReturns:\n    bytes: the decoded data.\n\n" QUARNEL_DOC_RAISES_DECODER("ascii85decode", "ascii85decode"));
  m.def(
      "asciihexdecode",
      [](nb::handle data) {
        return run_decoder(data, "asciihexdecode", "asciihexdecode failed",
                           [](ByteView in) { return codec::asciihexdecode(in); });
      },
      "data"_a.none(), nb::sig("def asciihexdecode(data)"),
      "Decode hexadecimal data (the ASCIIHexDecode filter).\n\n"
      "Args:\n"
      "    data (bytes-like): the encoded data: pairs of hexadecimal digits (either case),\n"
      "        each a byte. The first '>' ends it, anything that is not a digit is passed\n"
      "        over, and an odd last digit is a byte's high half (b'4>' gives b'@').\n"
      "\nReturns:\n    bytes: the decoded data.\n\n" QUARNEL_DOC_RAISES_DECODER("asciihexdecode", "asciihexdecode"));
  m.def(
      "lzwdecode",
      [](nb::handle data) {
        // The core's two-argument-free form is used, so the early change is fixed inside it. The
        // failure text is shared with lzwdecode_with_earlychange, and only the type error tells
        // the two functions apart.
        return run_decoder(data, "lzwdecode", "lzwdecode failed",
                           [](ByteView in) { return codec::lzwdecode(in); });
      },
      "data"_a.none(), nb::sig("def lzwdecode(data)"),
      "Decode LZW data with EarlyChange 1 (the LZWDecode filter).\n\n"
      "The same as lzwdecode_with_earlychange(data, 1).\n\n"
      "Args:\n" QUARNEL_DOC_LZW_DATA
      "\nReturns:\n    bytes: the decoded data.\n\n" QUARNEL_DOC_RAISES_DECODER("lzwdecode", "lzwdecode"));
  m.def(
      "lzwdecode_with_earlychange",
      [](nb::handle data, nb::handle early_change) {
        // Converted here and not inside the lambda, because the lambda runs without the
        // interpreter lock and may capture only the plain integer. This is also why a bad
        // early_change is reported ahead of bad data.
        const auto early = extract_int<std::int32_t>(early_change, "early_change");
        return run_decoder(data, "lzwdecode_with_earlychange", "lzwdecode failed",
                           [early](ByteView in) { return codec::lzwdecode_with_earlychange(in, early); });
      },
      "data"_a.none(), "early_change"_a.none() = 1, nb::sig("def lzwdecode_with_earlychange(data, early_change=1)"),
      "Decode LZW data; early_change 0 postpones each code-width change by one code.\n\n"
      "Args:\n" QUARNEL_DOC_LZW_DATA
      "    early_change (int, default 1): the filter's /EarlyChange. Not 0: the code width\n"
      "        grows one code early, after table entry 510, 1022 and 2046 (what PDF writers\n"
      "        do by default); 0: after entry 511, 1023 and 2047. Any signed 32-bit int.\n\n"
      "Returns:\n    bytes: the decoded data.\n\n"
      QUARNEL_DOC_RAISES_DECODER("lzwdecode_with_earlychange", "lzwdecode")
      "    TypeError, OverflowError: early_change not an int, or one beyond 32 bits (raised\n"
      "        before data is looked at).\n");
  m.def(
      "rldecode",
      [](nb::handle data) {
        // By the rules in the text below, the bytes 2, 'a', 'b', 'c', 254, 'Z', 128 give
        // b'abcZZZ': 2 copies three bytes, 254 repeats the next one 257 - 254 = 3 times, and 128
        // stops.
        return run_decoder(data, "rldecode", "rldecode failed", [](ByteView in) { return codec::rldecode(in); });
      },
      "data"_a.none(), nb::sig("def rldecode(data)"),
      "Decode run-length data (the RunLengthDecode filter).\n\n"
      "Args:\n"
      "    data (bytes-like): the encoded data, runs each led by a length byte n: 0 to 127,\n"
      "        the next n + 1 bytes as they are; 129 to 255, the next byte 257 - n times; 128\n"
      "        ends the data. A run cut short by the end is dropped (of a literal run only\n"
      "        its length byte is skipped, and the byte after it is read as a length).\n"
      "\nReturns:\n    bytes: the decoded data.\n\n" QUARNEL_DOC_RAISES_DECODER("rldecode", "rldecode"));

  // Final, so Python code cannot subclass it. The record holds an atomic and can be neither copied
  // nor moved, which is why __init__ builds it directly in the instance's storage.
  nb::class_<PyArcfour>(m, "Arcfour", nb::is_final(),
                        "RC4 stream cipher; its state carries over between calls.\n\n"
                        "Args:\n"
                        "    key (bytes-like): the key, 1 to 256 bytes (a PDF file key has 5 to 16).\n"
                        "\nRaises:\n"
                        "    TypeError: key not bytes-like (\"Arcfour expects a bytes-like object\").\n"
                        "    ValueError: a key of 0 or more than 256 bytes (\"RC4 key must be 1-256 bytes\").\n")
      .def(
          "__init__",
          [](PyArcfour* self, nb::handle key) {
            const Bytes k = bytes_from_py(key, "Arcfour");
            // Checked ahead of the core so that both bad lengths give one fixed message: 1 and 256
            // pass, 0 and 257 do not. The key copy is needed only until the cipher has been made.
            if (k.empty() || k.size() > 256) {
              raise_value_error("RC4 key must be 1-256 bytes");
            }
            auto cipher = codec::Arcfour::create(k);
            if (!cipher) raise_value_error("Arcfour", cipher.error());
            // Nanobind hands over raw storage, and the record is built in it as the last step.
            // Everything that can refuse the key has thrown by then, so a failed constructor
            // leaves no half-made object to destroy. `busy` keeps its default, false.
            new (self) PyArcfour{std::move(*cipher)};
          },
          "key"_a.none(), nb::sig("def __init__(self, key)"))
      .def("process", &arcfour_process, "data"_a.none(), nb::sig("def process(self, data)"),
           "XOR data with the next bytes of the keystream (encrypts and decrypts).\n\n"
           "The keystream goes on from where the last call left it, so data may be given in\n"
           "pieces: two calls give what one call on the two pieces joined gives.\n\n"
           "Args:\n"
           "    data (bytes-like): the bytes to encrypt or decrypt.\n"
           "\nReturns:\n    bytes: as many bytes as data.\n\n"
           "Raises:\n"
           "    TypeError: data not bytes-like (\"Arcfour.process expects a bytes-like object\").\n"
           "    RuntimeError: a call on the same object from another thread while this one runs\n"
           "        (\"Already borrowed\"); the state is left as that call leaves it.\n");

  // Kept in a variable because the three properties are attached to the class after this chain of
  // methods.
  auto parser_cls =
      nb::class_<PyCCITTG4Parser>(m, "CCITTG4Parser", nb::is_final(),
                                      "CCITT Group 4 bit-stream parser.\n\n"
                                      "feedbytes() decodes Group 4 (T.6) data into scan lines, each coded against\n"
                                      "the line before it (all white before the first); a pixel is 1 for white, 0\n"
                                      "for black. Completed lines are not kept: CCITTFaxDecoder is the class that\n"
                                      "packs them into bytes. The methods and properties whose names begin with '_'\n"
                                      "show and drive the current line (_curline, _curpos, the position in it,\n"
                                      "-1 before the first change, and _color, 1 or 0), one coding step at a\n"
                                      "time.\n\n"
                                      QUARNEL_DOC_CCITT_ARGS
                                      "\nRaises:\n" QUARNEL_DOC_RAISES_CCITT("CCITTG4Parser"))
          .def(
              "__init__",
              [](PyCCITTG4Parser* self, nb::handle width, nb::handle bytealign) {
                // Read as unsigned, so a negative width is refused by the conversion. Limits on
                // the value itself are left to create, whose error becomes the ValueError below.
                // The width is converted first, so its error wins when both arguments are bad.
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
                // A new sink for each call loses nothing: it has no state, and what must last
                // between calls (the reference line, a code cut at the end of the data) is kept in
                // the parser.
                DiscardLines sink;
                self.parser.feedbytes(in, sink);
              },
              "data"_a.none(), nb::sig("def feedbytes(self, data)"),
              "Decode the bits of data.\n\n"
              "The bits are read most significant first, and a code cut by the end of data goes\n"
              "on in the next call. A line completes when its position reaches the width; it\n"
              "becomes the reference line of the next. Undefined codes are passed over, and the\n"
              "end-of-block code ends this call's reading.\n\n"
              "Args:\n"
              "    data (bytes-like): the next piece of the coded data.\n"
              "\nReturns:\n    None.\n\n"
              "Raises:\n"
              "    TypeError: data not bytes-like (\"CCITTG4Parser.feedbytes expects a bytes-like\n"
              "        object\").\n")
          .def(
              "_reset_line", [](PyCCITTG4Parser& self) { self.parser.reset_line(); },
              nb::sig("def _reset_line(self)"),
              "Start a new line: the current line becomes the reference line, the new one is\n"
              "all white, _curpos -1 and _color 1 (white).")
          .def(
              "_do_pass", [](PyCCITTG4Parser& self) { self.parser.do_pass(); }, nb::sig("def _do_pass(self)"),
              "Pass mode: fill the current colour from _curpos up to b2 and move _curpos there;\n"
              "the colour stays. b2 is the end of the reference line's next run of the other\n"
              "colour after _curpos (the line's end when there is none).")
          .def(
              "_do_vertical",
              [](PyCCITTG4Parser& self, nb::handle dx) {
                // The argument is converted before the parser is entered, so a bad dx leaves the
                // line as it was. With _curpos 3, b1 at 8 and dx -2, pixels 3 to 5 get the current
                // colour, _curpos becomes 6 and the colour flips.
                self.parser.do_vertical(extract_int<std::int32_t>(dx, "dx"));
              },
              "dx"_a.none(), nb::sig("def _do_vertical(self, dx)"),
              "Vertical mode: fill the current colour from _curpos up to b1 + dx, move _curpos\n"
              "there and change the colour.\n\n"
              "Args:\n"
              "    dx (int): the offset from b1, the next change of the reference line to the\n"
              "        opposite colour after _curpos; -3 to 3 in coded data, any signed 32-bit int\n"
              "        here (the end is kept within the line).\n\n"
              "Raises:\n"
              "    TypeError, OverflowError: dx not an int, or one beyond 32 bits.\n")
          .def(
              "_do_horizontal",
              [](PyCCITTG4Parser& self, nb::handle n1, nb::handle n2) {
                // Both lengths are converted before the parser is called, so a bad n2 does not
                // leave the first run already drawn.
                const auto a = extract_int<std::uint64_t>(n1, "n1");
                const auto b = extract_int<std::uint64_t>(n2, "n2");
                // On a fresh line (_curpos -1, _color 1) of width 10, n1 = 3 and n2 = 2 set pixels
                // 0 to 2 to 1 and pixels 3 and 4 to 0. _curpos becomes 5, _color stays 1, and
                // _get_bits() gives '11100'.
                self.parser.do_horizontal(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
              },
              "n1"_a.none(), "n2"_a.none(), nb::sig("def _do_horizontal(self, n1, n2)"),
              "Horizontal mode: two runs from _curpos (0 when it is negative), never past the line's end.\n\n"
              "_curpos moves to the end of the second run; the colour stays and no line completes.\n\n"
              "Args:\n"
              "    n1 (int): the length of the first run, in the current colour; 0 or more.\n"
              "    n2 (int): the length of the second run, in the other colour; 0 or more.\n\n"
              "Raises:\n"
              "    TypeError, OverflowError: n1 or n2 not an int, negative, or past 2**64 - 1.\n")
          .def(
              "_get_bits", [](const PyCCITTG4Parser& self) { return self.parser.get_bits_before_curpos(); },
              nb::sig("def _get_bits(self)"),
              "The pixels of the current line before _curpos, as a str of their digits ('11100').");
  def_prop_no_delete(
      parser_cls, "_color", [](const PyCCITTG4Parser& self) { return static_cast<int>(self.parser.color()); },
      [](PyCCITTG4Parser& self, nb::handle v) { self.parser.set_color(extract_int<std::int8_t>(v, nullptr)); });
  // Signed, unlike the width and the run lengths, because -1 is a real position: the one before
  // the first change of a line.
  def_prop_no_delete(
      parser_cls, "_curpos", [](const PyCCITTG4Parser& self) { return self.parser.curpos(); },
      [](PyCCITTG4Parser& self, nb::handle v) { self.parser.set_curpos(extract_int<std::int64_t>(v, nullptr)); });
  def_prop_no_delete(
      parser_cls, "_curline",
      [](const PyCCITTG4Parser& self) {
        // Python gets a new list on each read. Changing an item of that list does not reach the
        // parser; to change a pixel, the whole list has to be assigned back to _curline.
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

  // feedbytes and output_line append to one output, in the order they are called, and close only
  // reads it. Mixing the two therefore interleaves their lines.
  nb::class_<PyCCITTFaxDecoder>(m, "CCITTFaxDecoder", nb::is_final(),
                                "CCITT Group 4 decoder packing each decoded line into bytes.\n\n"
                                "Give the coded data to feedbytes(), in one piece or several; close() returns\n"
                                "the packed lines so far. Each line is packed into (width + 7) // 8 bytes,\n"
                                "most significant bit first.\n\n"
                                QUARNEL_DOC_CCITT_ARGS
                                "    reversed (bool, default False): the filter's /BlackIs1. False: a white pixel\n"
                                "        is a 1 bit and a black one a 0 bit; True: the other way round.\n\n"
                                "Raises:\n" QUARNEL_DOC_RAISES_CCITT("CCITTFaxDecoder"))
      .def(
          "__init__",
          [](PyCCITTFaxDecoder* self, nb::handle width, nb::handle bytealign, nb::handle reversed) {
            // The three arguments are converted in declaration order, and nothing is built until
            // all have passed, so the first bad one decides the error.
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
            // The error is raised only after the core has returned, so the decoder is in a settled
            // state and close() can still fetch the lines packed before the bound was met.
            if (auto fed = self.decoder.feedbytes(in); !fed) {
              raise_value_error("CCITTFaxDecoder.feedbytes failed", fed.error());
            }
          },
          "data"_a.none(), nb::sig("def feedbytes(self, data)"),
          "Decode data and pack every completed line.\n\n"
          "Codes may run on from one call into the next; undefined codes are passed over, and\n"
          "the end-of-block code ends this call's reading.\n\n"
          "Args:\n"
          "    data (bytes-like): the next piece of the coded data.\n"
          "\nReturns:\n    None.\n\n"
          "Raises:\n"
          "    TypeError: data not bytes-like (\"CCITTFaxDecoder.feedbytes expects a bytes-like\n"
          "        object\").\n"
          "    ValueError: the packed output would pass 256 MiB (\"CCITTFaxDecoder.feedbytes\n"
          "        failed: ...\"); the lines before stay, and every later call fails the same.\n")
      .def(
          "output_line",
          [](PyCCITTFaxDecoder& self, nb::handle y, nb::handle bits) {
            // The number has no effect on where the line goes, but it is still converted, and
            // before `bits`, so a bad y is reported first.
            const auto row = extract_int<std::uint64_t>(y, "y");
            // The whole line is converted before any of it is packed, so a bad item in the middle
            // adds nothing to the output.
            const auto values = bits_from_py(bits);
            // The values 1, 0, 1 pack to the byte 0xA0 (101 and five padding zeros). With reversed
            // set, the bits become 010 with the same zero padding, 0x40.
            if (auto packed = self.decoder.output_line(static_cast<std::size_t>(row), values); !packed) {
              raise_value_error("CCITTFaxDecoder.output_line failed", packed.error());
            }
          },
          "y"_a.none(), "bits"_a.none(), nb::sig("def output_line(self, y, bits)"),
          "Pack one line of pixel values.\n\n"
          "The values are packed after the output so far, 8 to a byte, most significant bit\n"
          "first, a bit set where the value is 1 (0 with reversed); a last byte that is not\n"
          "full is padded with 0 bits. feedbytes() packs its lines itself, without calling\n"
          "this method.\n\n"
          "Args:\n"
          "    y (int): the line's number, 0 or more; not used otherwise.\n"
          "    bits (bytes-like or sequence of int): the pixel values, any number of them (not\n"
          "        held to the width): the bytes of a bytes-like object or the ints of a list or\n"
          "        tuple, each 0 (a 0 value) or not 0 (a 1 value).\n\n"
          "Returns:\n    None.\n\n"
          "Raises:\n"
          "    TypeError: bits of another kind, a str included, or an item that is not an int\n"
          "        of 64 bits (\"bits must be bytes-like or a sequence of ints\"); y not an int.\n"
          "    OverflowError: a negative y.\n"
          "    ValueError: the output would pass 256 MiB (\"CCITTFaxDecoder.output_line failed:\n"
          "        ...\").\n")
      .def(
          "close", [](const PyCCITTFaxDecoder& self) { return to_py_bytes(self.decoder.output()); },
          nb::sig("def close(self)"),
          "All bytes packed so far; the decoder stays usable.\n\n"
          "Returns:\n"
          "    bytes: a copy of the output; a later call returns it again with what was packed\n"
          "    since.\n");
}

}  // namespace quarnel::py
