#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <string>

#include "support/lzw_encoder.hpp"
#include "support/encodings.hpp"
#include "doc_test_util.hpp"
#include "quarnel/codec/lzw.hpp"
#include "quarnel/document/filter_chain.hpp"
#include "quarnel/codec/flate.hpp"
#include "quarnel/codec/predictors.hpp"
#include "quarnel/parser/pdf_parser.hpp"

using namespace quarnel;
using namespace quarnel::testing;
using namespace quarnel::codec;
using namespace quarnel::document;

namespace {

PDFDict dict_of(const std::string& syntax) {
  PDFParser p(bv(syntax));
  auto o = p.parse_object();
  EXPECT_TRUE(o && o->is_dict()) << syntax;
  return o && o->is_dict() ? *o->dict_ptr() : PDFDict{};
}

Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Flate never fails below its cap; the tests' inputs stay far below it.
Bytes inflated(Result<Bytes> r) {
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? std::move(*r) : Bytes{};
}


// A document holding extra objects, for filters given by reference.
std::shared_ptr<PDFDocument> doc_with(const std::map<std::uint32_t, std::string>& objects) {
  PdfBuilder b;
  b.add_page();
  for (const auto& [id, body] : objects) b.set(id, body);
  return must_open(b.build());
}

struct ChainCase {
  const char* label;
  std::string attrs;  // stream dictionary
  std::string raw;
  bool ok;
  std::string out;
  std::string error;
};

TEST(FilterChain, Table) {
  const std::string text = "hello, filters";
  const std::string z = deflate_bytes(text);
  auto doc = doc_with({{20, "[21 0 R 22 0 R]"}, {21, "/AHx"}, {22, "/FlateDecode"}});
  ASSERT_TRUE(doc);
  const std::vector<ChainCase> cases = {
      {"no filter", "<< >>", "raw bytes", true, "raw bytes", ""},
      {"hex then flate", "<< /Filter [/ASCIIHexDecode /FlateDecode] >>", hex_of(z), true, text, ""},
      {"short name in lower case", "<< /Filter /fl >>", z, true, text, ""},
      {"full name in capitals", "<< /Filter /FLATEDECODE >>", z, true, text, ""},
      {"a name with a trailing space is unknown", "<< /Filter /Fl#20 >>", z, false, "", "Unsupported filter: /'Fl '"},
      {"filter by reference to an array of references", "<< /Filter 20 0 R >>", hex_of(z), true, text, ""},
      {"DCT ends the chain before an unknown name", "<< /Filter [/FlateDecode /DCTDecode /NoSuchFilter] >>",
       deflate_bytes("JPEGDATA"), true, "JPEGDATA", ""},
      {"JPX ends the chain", "<< /Filter /JPXDecode >>", "jp2", true, "jp2", ""},
      {"JBIG2 ends the chain", "<< /Filter [/JBIG2Decode /Crypt] >>", "jb2", true, "jb2", ""},
      {"Crypt is refused", "<< /Filter /Crypt >>", "x", false, "", "/Crypt filter is unsupported"},
      {"Crypt in any case", "<< /Filter /cRYPT >>", "x", false, "", "/Crypt filter is unsupported"},
      {"unknown filter", "<< /Filter /Foo >>", "x", false, "", "Unsupported filter: /'Foo'"},
      {"filter that is neither name nor array", "<< /Filter 3 >>", "as is", true, "as is", ""},
      {"unresolvable filter reference", "<< /Filter 99 0 R >>", "as is", true, "as is", ""},
      {"non-name elements keep their parameter position",
       "<< /Filter [1 /FlateDecode] /DecodeParms [null << /Predictor 2 /Colors 1 /Columns 2 >>] >>",
       deflate_bytes(std::string("\x01\x02\x03\x04", 4)), true, std::string("\x01\x03\x03\x07", 4), ""},
      {"CCITT without parameters gets K 0", "<< /Filter /CCF >>", "x", false, "",
       "decode error: Unsupported K value: 0"},
      {"run length", "<< /Filter /RL >>", std::string("\x02" "abc\x80", 5), true, "abc", ""},
      {"ASCII85", "<< /Filter /A85 >>", "87cURD]i,\"Ebo80~>", true, "Hello World!", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PDFStream s(dict_of(c.attrs), B(c.raw));
    auto r = doc->decode_stream(s);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? bytes_str(*r) : r.error().message());
    if (c.ok) {
      EXPECT_EQ(bytes_str(*r), c.out);
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(as_chars(s.get_rawdata()), c.raw);  // the stream is not changed
    EXPECT_FALSE(s.data.has_value());
  }
}

TEST(FilterChain, ParameterMatching) {
  auto doc = doc_with({});
  ASSERT_TRUE(doc);
  // One dictionary applies to every filter of the chain.
  PDFStream one(dict_of("<< /Filter [/AHx /Fl] /DecodeParms << /Predictor 12 /Columns 2 >> >>"), Bytes{});
  auto f = doc->get_filters(one);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_TRUE(f[0].params && f[1].params);
  // [null dict] gives the dictionary to the second filter only.
  PDFStream two(dict_of("<< /Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 >>] >>"), Bytes{});
  f = doc->get_filters(two);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_FALSE(f[0].params);
  EXPECT_TRUE(f[1].params);
  // A single dictionary for a single filter; a one-element array for two.
  PDFStream three(dict_of("<< /Filter [/AHx /Fl] /DecodeParms [<< /K 1 >>] >>"), Bytes{});
  f = doc->get_filters(three);
  EXPECT_TRUE(f[0].params && f[1].params);
}

// PNG rows of one byte each with tag 0: every byte preceded by a zero.
std::string png_rows_of_one(const std::string& in) {
  std::string out;
  for (char c : in) {
    out += '\0';
    out += c;
  }
  return out;
}

TEST(FilterChain, SingleParameterDictionaryPredictsAfterEveryFilter) {
  auto doc = doc_with({});
  ASSERT_TRUE(doc);
  const std::string payload = "twice predicted";
  std::string inner = deflate_bytes(png_rows_of_one(payload));
  std::string outer = deflate_bytes(png_rows_of_one(inner));
  PDFStream s(dict_of("<< /Filter [/Fl /Fl] /DecodeParms << /Predictor 10 /Columns 1 >> >>"), B(outer));
  auto r = doc->decode_stream(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(bytes_str(*r), payload);
}


TEST(FilterChain, LzwEarlyChangeIsPassedOn) {
  auto doc = doc_with({});
  ASSERT_TRUE(doc);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  LzwEncoder encoder;
  Bytes data = encoder.encode(Bytes(text.begin(), text.end()));
  auto with0 = codec::lzwdecode_with_earlychange(data, 0);
  auto with1 = codec::lzwdecode_with_earlychange(data, 1);
  ASSERT_TRUE(with0 && with1);
  ASSERT_NE(*with0, *with1);
  struct Case {
    const char* parms;
    const Bytes* expect;
  };
  const Case cases[] = {
      {"<< /Filter /LZW /DecodeParms << /EarlyChange 0 >> >>", &*with0},
      {"<< /Filter /LZW /DecodeParms << /EarlyChange /No >> >>", &*with1},
      {"<< /Filter /LZWDecode >>", &*with1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parms);
    auto r = doc->decode_stream(PDFStream(dict_of(c.parms), data));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *c.expect);
  }
}

TEST(Flate, DamagedDataYieldsWhatCameBefore) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string z = deflate_bytes(text);
  std::string damaged = z;
  for (std::size_t i = z.size() - 40; i < z.size(); ++i) damaged[i] = static_cast<char>(0xFF);
  // Deflate data carry no check before the end, so bytes decoded right
  // before the damage may be wrong; the start is intact.
  Bytes out = inflated(flate_decode(bv(damaged)));
  ASSERT_GT(out.size(), 1000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1000, text.begin()));

  std::string truncated = z.substr(0, z.size() / 2);
  out = inflated(flate_decode(bv(truncated)));
  EXPECT_FALSE(out.empty());
  EXPECT_LT(out.size(), text.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin()));

  std::string bad_header = z;
  bad_header[0] = 0x00;
  EXPECT_TRUE(inflated(flate_decode(bv(bad_header))).empty());
  EXPECT_TRUE(inflated(flate_decode(bv(std::string()))).empty());

  std::string wrong_checksum = z;
  wrong_checksum.back() = static_cast<char>(wrong_checksum.back() ^ 1);
  out = inflated(flate_decode(bv(wrong_checksum)));
  EXPECT_TRUE(std::string(out.begin(), out.end()) == text);
}

// The zlib header decides alone whether anything is decoded: the deflate
// data after it are the same in every case.
TEST(Flate, HeaderTable) {
  const std::string text = "BT /F1 12 Tf (Hello) Tj ET\n";
  // A stream written with a 1 KiB window, as some producers do.
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 10, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string small(256, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(small.data());
  zs.avail_out = static_cast<uInt>(small.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  small.resize(small.size() - zs.avail_out);
  deflateEnd(&zs);
  const std::string body = deflate_bytes(text).substr(2);
  // The flag bits `flags` completed with the right check bits.
  auto header = [](unsigned cmf, unsigned flags) {
    const unsigned flg = flags | (31 - (cmf * 256 + flags) % 31) % 31;
    return std::string{static_cast<char>(cmf), static_cast<char>(flg)};
  };
  struct Case {
    const char* label;
    std::string data;
    bool decodes;
  };
  const Case cases[] = {
      {"usual header", deflate_bytes(text), true},
      {"1 KiB window", small, true},
      {"256-byte window declared", header(0x08, 0) + body, true},
      {"64 KiB window", header(0x88, 0) + body, false},
      {"method other than deflate", header(0x79, 0) + body, false},
      {"preset dictionary", header(0x78, 0x20) + std::string(4, '\0') + body, false},
      {"check bits wrong", std::string("\x78\x9D", 2) + body, false},
      {"one byte", std::string("\x78", 1), false},
      {"header alone", header(0x78, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes out = inflated(flate_decode(bv(c.data)));
    if (c.decodes) {
      EXPECT_EQ(std::string(out.begin(), out.end()), text);
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

// About 10 MiB of deflate data that inflates to 10 GiB of zeros: every
// 1 MiB chunk is compressed after a full flush, so all chunks after the
// first compress to the same bytes and can be repeated.
std::string ten_gib_bomb() {
  z_stream zs{};
  deflateInit(&zs, 9);
  std::string zeros(1 << 20, '\0');
  auto chunk = [&] {
    std::string out(deflateBound(&zs, static_cast<uLong>(zeros.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = static_cast<uInt>(zeros.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FULL_FLUSH);
    out.resize(out.size() - zs.avail_out);
    return out;
  };
  std::string first = chunk();
  std::string rest = chunk();
  deflateEnd(&zs);
  std::string bomb = first;
  bomb.reserve(first.size() + rest.size() * 10240);
  for (int i = 1; i < 10240; ++i) bomb += rest;
  return bomb;
}

// The bomb is not returned cut at the cap as if that were all of it: the
// stream fails to decode, as a stream with any other decode error does.
TEST(Flate, DecompressionBombFailsAtTheCap) {
  std::string bomb = ten_gib_bomb();
  ASSERT_LT(bomb.size(), std::size_t{16} << 20);
  // Through the document's filter chain, as a content stream would be read.
  auto doc = doc_with({});
  ASSERT_TRUE(doc);
  PDFStream s(dict_of("<< /Filter /FlateDecode >>"), B(bomb));
  auto r = doc->decode_stream(s);
  ASSERT_FALSE(r.has_value()) << r->size() << " bytes returned";
  EXPECT_EQ(r.error().message(), "decode error: decoded data exceeds the limit of 268435456 bytes");
}

// Each decoder of the chain under a small cap: output of exactly the cap
// passes (and the predictor after it runs), output past it fails the whole
// chain with the limit error, also when a later filter is the one past it.
TEST(FilterChain, OutputCapTable) {
  const std::string hello = "Hello";
  const std::string z = deflate_bytes(hello);
  Bytes lzw_hello;
  {
    LzwEncoder encoder;
    lzw_hello = encoder.encode(B(hello));
  }
  const std::string rl_hello = std::string("\x04", 1) + hello + "\x80";
  const std::string a85_hello = "87cURDZ~>";
  const std::string ahx_hello = "48656C6C6F>";
  struct CapCase {
    const char* label;
    std::string attrs;
    std::string raw;
    std::size_t cap;
    bool ok;
    std::string out;
  };
  const std::vector<CapCase> cases = {
      {"Flate exactly", "<< /Filter /FlateDecode >>", z, 5, true, hello},
      {"Flate past", "<< /Filter /FlateDecode >>", z, 4, false, ""},
      {"LZW exactly", "<< /Filter /LZWDecode >>", bytes_str(lzw_hello), 5, true, hello},
      {"LZW past", "<< /Filter /LZWDecode >>", bytes_str(lzw_hello), 4, false, ""},
      {"ASCII85 exactly", "<< /Filter /ASCII85Decode >>", a85_hello, 5, true, hello},
      {"ASCII85 past", "<< /Filter /ASCII85Decode >>", a85_hello, 4, false, ""},
      {"ASCIIHex exactly", "<< /Filter /ASCIIHexDecode >>", ahx_hello, 5, true, hello},
      {"ASCIIHex past", "<< /Filter /ASCIIHexDecode >>", ahx_hello, 4, false, ""},
      {"RunLength exactly", "<< /Filter /RunLengthDecode >>", rl_hello, 5, true, hello},
      {"RunLength past", "<< /Filter /RunLengthDecode >>", rl_hello, 4, false, ""},
      // Group 4, width 8: each 1 bit is a white line, one byte packed.
      {"CCITT exactly", "<< /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 >> >>", "\xF8", 5, true,
       std::string(5, '\xFF')},
      {"CCITT past", "<< /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 >> >>", "\xFC", 5, false, ""},
      {"the second filter past", "<< /Filter [/ASCIIHexDecode /RunLengthDecode] >>", hex_of(B("\x81x")), 5, false,
       ""},
      {"predictor after an exact decode", "<< /Filter /AHx /DecodeParms << /Predictor 12 /Columns 2 >> >>",
       "0241420201 01>", 6, true, "ABBC"},
      {"image codec ends the chain before a filter past the cap", "<< /Filter [/DCTDecode /RL] >>", "\x81x", 1, true,
       "\x81x"},
  };
  auto doc = doc_with({});
  ASSERT_TRUE(doc);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const PDFStream s(dict_of(c.attrs), B(c.raw));
    auto r = run_filter_chain(B(c.raw), doc->get_filters(s), c.cap);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? bytes_str(*r) : r.error().message());
    if (c.ok) {
      EXPECT_EQ(bytes_str(*r), c.out);
    } else {
      EXPECT_EQ(r.error().message(), "decode error: decoded data exceeds the limit of " + std::to_string(c.cap) +
                                         " bytes");
    }
  }
}

TEST(Predictors, PngTable) {
  struct Case {
    const char* label;
    std::string params;
    Bytes in;
    Bytes out;
  };
  const std::vector<Case> cases = {
      {"Up rows over the zero row, tail dropped", "<< /Predictor 12 /Columns 3 >>", B({2, 1, 1, 1, 2, 0, 0, 0, 9, 9}),
       B({1, 1, 1, 1, 1, 1})},
      {"1-bit pixels: ten columns need two bytes", "<< /Predictor 15 /Colors 1 /BitsPerComponent 1 /Columns 10 >>",
       B({0, 0xAA, 0xC0, 2, 0x01, 0x01}), B({0xAA, 0xC0, 0xAB, 0xC1})},
      {"Sub over three 8-bit colours", "<< /Predictor 11 /Colors 3 /Columns 2 >>", B({1, 10, 20, 30, 1, 2, 3}),
       B({10, 20, 30, 11, 22, 33})},
      {"Average", "<< /Predictor 13 /Columns 2 >>", B({0, 100, 200, 3, 10, 10}), B({100, 200, 60, 140})},
      // (0 + 101) / 2 rounds down to 50; 60 + 255 passes a byte's range before halving.
      {"Average with odd sums and sums past 255", "<< /Predictor 13 /Columns 2 >>", B({0, 101, 255, 3, 10, 0}),
       B({101, 255, 60, 157})},
      {"Paeth", "<< /Predictor 14 /Columns 2 >>", B({0, 10, 20, 4, 1, 1}), B({10, 20, 11, 21})},
      {"tag above 4 copies the row", "<< /Predictor 10 /Columns 2 >>", B({9, 7, 8}), B({7, 8})},
      {"row longer than the data", "<< /Predictor 12 /Columns 100 >>", B({2, 1, 1}), B({})},
      {"zero columns", "<< /Predictor 12 /Columns 0 >>", B({2, 1, 1}), B({})},
      {"negative colours", "<< /Predictor 12 /Colors -3 >>", B({2, 1, 1}), B({})},
      {"product beyond 64 bits", "<< /Predictor 12 /Columns 9223372036854775807 /Colors 4 >>", B({2, 1, 1}), B({})},
      {"wrong-typed parameter takes its default", "<< /Predictor 12 /Columns /Two >>", B({2, 5, 2, 1}), B({5, 6})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(apply_png_predictor(c.in, dict_of(c.params)), c.out);
  }
}

TEST(Predictors, TiffTable) {
  struct Case {
    const char* label;
    std::string params;
    Bytes in;
    Bytes out;
  };
  const Bytes in = B({10, 20, 30, 1, 2, 3});
  const std::vector<Case> cases = {
      {"three colours, two columns", "<< /Predictor 2 /Colors 3 /Columns 2 >>", in, B({10, 20, 30, 11, 22, 33})},
      {"16 bits per component unchanged", "<< /Predictor 2 /Colors 3 /Columns 2 /BitsPerComponent 16 >>", in, in},
      {"zero columns unchanged", "<< /Predictor 2 /Colors 3 /Columns 0 >>", in, in},
      {"zero colours unchanged", "<< /Predictor 2 /Colors 0 /Columns 2 >>", in, in},
      {"rows restart, last row short", "<< /Predictor 2 /Columns 4 >>", B({1, 1, 1, 1, 5, 5}), B({1, 2, 3, 4, 5, 10})},
      {"non-integer bits per component runs as 8", "<< /Predictor 2 /Columns 2 /BitsPerComponent 8.0 >>", B({1, 1}),
       B({1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(apply_tiff_predictor(c.in, dict_of(c.params)), c.out);
  }
}

TEST(Predictors, SelectionThroughTheChain) {
  auto doc = doc_with({});
  ASSERT_TRUE(doc);
  struct Case {
    const char* predictor;
    Bytes out;
  };
  const Bytes raw = B({2, 1, 1, 2, 1, 1});
  const Case cases[] = {
      {"5", raw},                     // no predictor
      {"1", raw},
      {"/Two", raw},                  // not an integer
      {"2", B({2, 3, 4, 6, 7, 8})},   // TIFF with one colour and 6 columns
      {"-1", B({1, 1, 2, 2})},        // read as unsigned: PNG
      {"12", B({1, 1, 2, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.predictor);
    std::string attrs = std::string("<< /Filter /Fl /DecodeParms << /Predictor ") + c.predictor + " /Columns " +
                        (std::string(c.predictor) == "2" ? "6" : "2") + " >> >>";
    auto r = doc->decode_stream(PDFStream(dict_of(attrs), B(deflate_bytes(std::string(raw.begin(), raw.end())))));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.out);
  }
}

TEST(Predictors, Paeth) {
  EXPECT_EQ(paeth_predictor(10, 20, 10), 20);
  EXPECT_EQ(paeth_predictor(20, 10, 10), 20);
  EXPECT_EQ(paeth_predictor(10, 10, 20), 10);
  EXPECT_EQ(paeth_predictor(0, 0, 0), 0);
  EXPECT_EQ(paeth_predictor(255, 0, 128), 128);
}

TEST(Filters, Names) {
  EXPECT_TRUE(is_dct_decode("DCT"));
  EXPECT_TRUE(is_dct_decode("dctdecode"));
  EXPECT_TRUE(is_jpx_decode("JPX"));
  EXPECT_TRUE(is_jbig2_decode("JBIG2Decode"));
  EXPECT_FALSE(is_jbig2_decode("JBIG2"));
  auto p = ccitt_params(nullptr);
  EXPECT_EQ(p.k, 0);
  EXPECT_EQ(p.columns, 1728u);
  PDFDict d = dict_of("<< /K -1 /Columns 100 /EncodedByteAlign true /BlackIs1 1 >>");
  p = ccitt_params(&d);
  EXPECT_EQ(p.k, -1);
  EXPECT_EQ(p.columns, 100u);
  EXPECT_TRUE(p.encoded_byte_align);
  EXPECT_FALSE(p.black_is_1);  // an integer is not a boolean
}

}  // namespace
