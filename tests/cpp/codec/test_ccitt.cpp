/*
 * Tests the Group 4 fax codec from the bottom up: code tables and Huffman trees, then the line
 * parser, then the decoder that packs finished lines under an output cap. Whole streams mostly go
 * through g4(); tests of single codes load a line into a CCITTG4Parser, call reset_line to make it
 * the reference line, then feed bits or call the do_ hooks. In the parser a pixel is one int8, 1
 * for white and 0 for black; packed output keeps those bits, or inverts them with BlackIs1. The
 * real-data tests share one list of fixtures, loaded on first use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec_test_util.hpp"
#include "quarnel/codec/ccitt.hpp"
#include "quarnel/codec/output_limit.hpp"

using namespace quarnel;
using quarnel::codec::CCITTFaxDecoder;
using quarnel::codec::CCITTG4Parser;
using quarnel::codec::CcittParams;
using quarnel::test::bits;
using quarnel::test::hex;

namespace {

// A failed decode is recorded as a test failure here and yields empty output, so a case that
// expects empty output still needs the decode itself to succeed. EXPECT is used because gtest's
// ASSERT macros return without a value and cannot stand in a function returning Bytes.
Bytes g4(ByteView data, std::size_t width, bool black_is_1 = false,
         std::size_t max_out = limits::kMaxDecodedStreamSize, bool byte_align = false) {
  CcittParams p;
  p.k = -1;
  p.columns = width;
  p.black_is_1 = black_is_1;
  p.encoded_byte_align = byte_align;
  auto r = codec::ccittfaxdecode(data, p, max_out);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Bytes{};
}

CCITTG4Parser parser(std::size_t width) {
  auto p = CCITTG4Parser::create(width);
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

std::vector<std::int8_t> line(std::string_view pixels) {
  std::vector<std::int8_t> v;
  for (char c : pixels) v.push_back(static_cast<std::int8_t>(c - '0'));
  return v;
}

// --- Code tables -----------------------------------------------------------------

TEST(CcittTables, MatchTheReferenceData) {
  std::ifstream in(test::data_path("reference/ccitt/t4-codes.tsv"));
  ASSERT_TRUE(in) << "t4-codes.tsv missing";
  std::map<std::pair<std::string, int>, std::string> want;  // (colour, run) -> code
  std::string row;
  while (std::getline(in, row)) {
    if (row.empty() || row[0] == '#') continue;
    std::istringstream fields(row);
    std::string colour, run, code;
    std::getline(fields, colour, '\t');
    std::getline(fields, run, '\t');
    std::getline(fields, code, '\t');
    for (const char* c : {"white", "black"}) {
      if (colour == c || colour == "both") want[{c, std::stoi(run)}] = code;
    }
  }
  std::map<std::pair<std::string, int>, std::string> have;
  for (const auto& c : codec::ccitt_white_run_codes()) have[{"white", c.run}] = c.code;
  for (const auto& c : codec::ccitt_black_run_codes()) have[{"black", c.run}] = c.code;
  EXPECT_EQ(have, want);

  std::ifstream modes(test::data_path("reference/ccitt/t6-mode-codes.tsv"));
  ASSERT_TRUE(modes) << "t6-mode-codes.tsv missing";
  const std::map<std::string, std::pair<codec::CcittMode, int>> names = {
      {"P", {codec::CcittMode::Pass, 0}},       {"H", {codec::CcittMode::Horizontal, 0}},
      {"V0", {codec::CcittMode::Vertical, 0}},  {"VR1", {codec::CcittMode::Vertical, 1}},
      {"VR2", {codec::CcittMode::Vertical, 2}}, {"VR3", {codec::CcittMode::Vertical, 3}},
      {"VL1", {codec::CcittMode::Vertical, -1}}, {"VL2", {codec::CcittMode::Vertical, -2}},
      {"VL3", {codec::CcittMode::Vertical, -3}},
  };
  std::size_t seen = 0;
  while (std::getline(modes, row)) {
    if (row.empty() || row[0] == '#') continue;
    std::istringstream fields(row);
    std::string mode, code;
    std::getline(fields, mode, '\t');
    std::getline(fields, code, '\t');
    // names has no entry for EOL, and names.at throws for a mode it does not list, so a new row in
    // the reference file needs an entry there or a skip here.
    if (mode == "EOL") continue;
    SCOPED_TRACE(mode);
    const auto* v = codec::ccitt_mode_tree().lookup(code);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->mode, names.at(mode).first);
    EXPECT_EQ(v->n, names.at(mode).second);
    ++seen;
  }
  // Without this count a file holding no usable rows would pass, since the checks in the loop
  // would not run.
  EXPECT_EQ(seen, 9u);
}

TEST(CcittTables, TreesHoldEveryCode) {
  struct TreeCase {
    const char* name;
    const codec::HuffTree& tree;
    std::size_t leaves;
  };
  // The mode tree's 18 leaves are nine modes (P, H, V0, three VR, three VL), seven extension
  // codes, uncompressed mode and EOFB. A run tree's 104 are the 64 terminating runs 0 to 63 plus
  // 40 make-up runs, 64 to 2560 in steps of 64.
  const TreeCase trees[] = {
      {"mode", codec::ccitt_mode_tree(), 18},
      {"white", codec::ccitt_white_tree(), 104},
      {"black", codec::ccitt_black_tree(), 104},
      {"uncompressed", codec::ccitt_uncompressed_tree(), 14},
  };
  for (const auto& t : trees) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.tree.leaf_count(), t.leaves);  // every add succeeded: prefix-free
  }
  for (const auto& c : codec::ccitt_white_run_codes()) {
    const auto* v = codec::ccitt_white_tree().lookup(c.code);
    ASSERT_NE(v, nullptr) << c.code;
    EXPECT_EQ(v->n, c.run);
  }
  for (const auto& c : codec::ccitt_black_run_codes()) {
    const auto* v = codec::ccitt_black_tree().lookup(c.code);
    ASSERT_NE(v, nullptr) << c.code;
    EXPECT_EQ(v->n, c.run);
  }
  const auto* eofb = codec::ccitt_mode_tree().lookup("000000000001000000000001");
  ASSERT_NE(eofb, nullptr);
  EXPECT_EQ(eofb->mode, codec::CcittMode::Eofb);
  EXPECT_EQ(codec::ccitt_mode_tree().lookup("0000001111")->mode, codec::CcittMode::Uncompressed);
  EXPECT_EQ(codec::ccitt_mode_tree().lookup("0000001000")->n, 1);  // Extension(1)
  EXPECT_EQ(codec::ccitt_mode_tree().lookup("0000001110")->n, 7);  // Extension(7)
  EXPECT_EQ(codec::ccitt_uncompressed_tree().lookup("00000000010")->text, "T10000");
}

TEST(CcittTables, ConflictingCodesAreRefused) {
  codec::HuffTree t;
  codec::HuffValue v;
  ASSERT_TRUE(t.add("01", v).has_value());
  struct ConflictCase {
    const char* code;
    bool ok;
  };
  // With 01 already a leaf, 011 would run through it, 0 is an inner node on its path and 01 is
  // taken. 00 is a free sibling and goes in, even after those refusals. The empty code would land
  // on the root, and 0x has a character that is not a binary digit.
  const ConflictCase cases[] = {{"011", false}, {"0", false}, {"01", false}, {"00", true}, {"", false}, {"0x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = t.add(c.code, v);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().message(), "invalid argument: Conflicting Huffman codes");
    }
  }
}

// --- Decoding edge cases -----------------------------------------------------------

TEST(CcittFaxDecode, OnlyGroup4) {
  // A negative K is not enough to select Group 4: -2 is refused although g4() decodes with -1.
  for (std::int32_t k : {0, 1, -2}) {
    SCOPED_TRACE(k);
    CcittParams p;
    p.k = k;
    auto r = codec::ccittfaxdecode(bits("1"), p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PdfErrorKind::DecodeError);
    EXPECT_EQ(r.error().message(), "decode error: Unsupported K value: " + std::to_string(k));
  }
}

TEST(CcittFaxDecode, EdgeCases) {
  struct G4Case {
    const char* name;
    std::size_t width;
    bool black_is_1;
    Bytes in;
    Bytes out;
  };
  // E7FF: 001 is horizontal, 1000 white 3 and 11 black 2, giving 11100, then V0 fills the rest
  // with white. Width 66: 11011 is white 64, 00110101 white 0 and 11 black 2, so eight FF bytes
  // are followed by two black bits and six padding zeros. 4D: 01, 001 and 1 write 010011, 00000010
  // adds a 0 and returns to mode codes, and V0 fills the last pixel with 1, making 01001101.
  const G4Case cases[] = {
      {"V0 on a white reference line fills the line", 8, false, bits("1"), hex("FF")},
      {"the same with BlackIs1", 8, true, bits("1"), hex("00")},
      {"horizontal white 3 black 2, then V0", 16, false, bits("001 1000 11 1"), hex("E7FF")},
      {"make-up 64 then terminating 0", 66, false, bits("001 11011 00110101 11"), hex("FFFFFFFFFFFFFFFF00")},
      {"width 20 packs into three bytes", 20, false, bits("1 1"), hex("FFFFF0 FFFFF0")},
      {"uncompressed mode from position 0", 8, false, bits("0000001111 01 001 1 00000010 1"), hex("4D")},
      {"data ending inside a line outputs nothing of it", 16, false, bits("001 1000"), {}},
      {"bytes after EOFB in the same call are ignored", 8, false,
       bits("1 000000000001000000000001 1111111"), hex("FF")},
      {"width 0 decodes to nothing", 0, false, bits("1 1 1 0001 001 1000 11"), {}},
      {"empty input", 8, false, {}, {}},
      {"after an extension code nothing more reaches the image", 8, false, bits("0000001000 1 1 1"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(g4(c.in, c.width, c.black_is_1), c.out);
  }
}

TEST(CcittG4Parser, VerticalLeftOfTheLineStartIsClamped) {
  // Reference line with a changing element (to black) at 1; VL3 then aims
  // at -2, clamps to 0 and writes nothing.
  auto p = parser(8);
  p.set_curline(line("10000000"));
  p.reset_line();
  p.feedbytes(bits("0000010"));
  EXPECT_EQ(p.curpos(), 0);
  // The colour flips although no pixel was written: a vertical mode ends the current run even when
  // that run has length 0.
  EXPECT_EQ(p.color(), 0);
  EXPECT_EQ(p.curline(), line("11111111"));
  EXPECT_TRUE(p.take_completed_lines().empty());
}

TEST(CcittG4Parser, ChangingElementsAndModes) {
  // Reference 11000111 (changes to black at 2, to white at 5).
  struct ModeCase {
    const char* name;
    const char* code;
    std::int64_t curpos;
    std::int8_t color;
    const char* curline;
  };
  // Coding starts white at the left edge, so b1 is the change at 2 and b2 the one at 5. V0, VR1
  // and VL1 stop at 2, 3 and 1 and flip the colour; their white run leaves the white line looking
  // untouched. Horizontal writes one white and two black pixels, ends at 3 and keeps the colour,
  // as it places a run of both.
  const ModeCase cases[] = {
      {"V0 stops at b1", "1", 2, 0, "11111111"},
      {"VR1", "011", 3, 0, "11111111"},
      {"VL1", "010", 1, 0, "11111111"},
      {"pass goes to b2 keeping the colour", "0001", 5, 1, "11111111"},
      {"horizontal 1 white 2 black", "001 000111 11", 3, 1, "10011111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = parser(8);
    p.set_curline(line("11000111"));
    p.reset_line();
    p.feedbytes(bits(c.code));
    EXPECT_EQ(p.curpos(), c.curpos);
    EXPECT_EQ(p.color(), c.color);
    EXPECT_EQ(p.curline(), line(c.curline));
  }
  // b1 for a black a0 never is position 0, even on a black reference line.
  auto p = parser(4);
  p.set_curline(line("0000"));
  p.reset_line();
  p.set_color(0);
  // With 0000 as reference there is no change to white, so b1 falls at the line's end, 4. Called
  // directly, do_vertical leaves curpos there to be read instead of going on to the next line.
  p.do_vertical(0);
  EXPECT_EQ(p.curpos(), 4);
}

TEST(CcittG4Parser, LaterCallsAfterEofb) {
  auto p = parser(8);
  p.feedbytes(bits("000000000001000000000001"));
  // A 1 bit repeats the stop, 0 bits are dropped: nothing reaches the image.
  p.feedbytes(hex("00"));
  p.feedbytes(hex("FF"));
  EXPECT_TRUE(p.take_completed_lines().empty());
  EXPECT_EQ(p.y(), 0u);
}

TEST(CcittG4Parser, LinesQueueWithoutASink) {
  auto p = parser(8);
  p.feedbytes(bits("1 1 1"));
  const auto lines = p.take_completed_lines();
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(lines[k].y, k);
    EXPECT_EQ(lines[k].bits, line("11111111"));
  }
  EXPECT_TRUE(p.take_completed_lines().empty());
  EXPECT_EQ(p.get_bits(), "11111111");
}

// --- Real Group 4 data -------------------------------------------------------------

struct Fixture {
  std::string name;
  Bytes g4;
  std::size_t width = 0;
  std::size_t height = 0;
  bool byte_align = false;
  Bytes pixels;  // packed rows, 1 = black
};

// Reads the manifest as tab-separated rows: image, encoder, data file, reference file, width,
// height and a flag that is 1 for byte-aligned data. A manifest that cannot be opened gives an
// empty list here; DecodesBitExactly demands at least three entries.
std::vector<Fixture> load_fixtures() {
  const auto dir = test::fixture_path("ccitt");
  std::ifstream manifest(dir / "fixtures.tsv");
  std::vector<Fixture> out;
  std::string row;
  while (std::getline(manifest, row)) {
    if (row.empty() || row[0] == '#') continue;
    std::istringstream f(row);
    std::string image, encoder, file, ref, w, h, align;
    std::getline(f, image, '\t');
    std::getline(f, encoder, '\t');
    std::getline(f, file, '\t');
    std::getline(f, ref, '\t');
    std::getline(f, w, '\t');
    std::getline(f, h, '\t');
    std::getline(f, align, '\t');
    Fixture fx;
    fx.name = file + " (" + encoder + ")";
    fx.byte_align = align == "1";
    fx.g4 = test::read_file(dir / file);
    fx.width = std::stoul(w);
    fx.height = std::stoul(h);
    // PBM P4: "P4", width, height, one whitespace byte, then the rows.
    const Bytes pbm = test::gunzip(test::read_file(dir / ref));
    std::size_t pos = 0;
    // Skips the P4 mark, width and height and stops on the blank after the height. For "P4 16 2 "
    // followed by rows, pos ends at 7 and the rows start at 8.
    for (int field = 0; field < 3; ++field) {
      while (pos < pbm.size() && std::isspace(pbm[pos])) ++pos;
      while (pos < pbm.size() && !std::isspace(pbm[pos])) ++pos;
    }
    // Exactly one byte is skipped after the height, because a row may itself begin with a byte
    // that looks like whitespace, such as 0x20.
    fx.pixels.assign(pbm.begin() + static_cast<std::ptrdiff_t>(pos + 1), pbm.end());
    out.push_back(std::move(fx));
  }
  return out;
}

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = load_fixtures();
  return all;
}

TEST(CcittRealData, DecodesBitExactly) {
  ASSERT_GE(fixtures().size(), 3u);
  for (const auto& fx : fixtures()) {
    SCOPED_TRACE(fx.name);
    ASSERT_EQ(fx.pixels.size(), (fx.width + 7) / 8 * fx.height);
    const auto kNoCap = limits::kMaxDecodedStreamSize;
    EXPECT_TRUE(g4(fx.g4, fx.width, /*black_is_1=*/true, kNoCap, fx.byte_align) == fx.pixels);
    // Without BlackIs1 every bit is inverted, padding bits included.
    const Bytes inverted = g4(fx.g4, fx.width, false, kNoCap, fx.byte_align);
    ASSERT_EQ(inverted.size(), fx.pixels.size());
    const std::size_t stride = (fx.width + 7) / 8;
    // pad marks the unused low bits of a row's last byte: width 20 leaves 20 % 8 = 4 pixels there,
    // so pad is 0xFF >> 4 = 0x0F. A width divisible by 8 needs its own case, as 0xFF >> 0 would
    // mark the whole byte.
    const auto pad = static_cast<std::uint8_t>(fx.width % 8 == 0 ? 0 : 0xFF >> (fx.width % 8));
    bool all = true;
    for (std::size_t k = 0; k < inverted.size(); ++k) {
      const std::uint8_t mask = (k % stride == stride - 1) ? static_cast<std::uint8_t>(~pad) : 0xFF;
      // Within mask all bits must differ from the reference, which the XOR shows as ones; the
      // unused bits must be 0 in this output.
      all &= ((inverted[k] ^ fx.pixels[k]) & mask) == mask && (inverted[k] & ~mask & 0xFF) == 0;
    }
    EXPECT_TRUE(all);
  }
}

TEST(CcittRealData, EncodedByteAlignMatters) {
  std::size_t aligned = 0;
  for (const auto& fx : fixtures()) {
    if (!fx.byte_align) continue;
    SCOPED_TRACE(fx.name);
    ++aligned;
    // Read as unaligned data, the fill bits before each line corrupt it.
    EXPECT_FALSE(g4(fx.g4, fx.width, true) == fx.pixels);
  }
  EXPECT_GE(aligned, 1u);
  // Aligned after a completed line: the rest of that byte is fill. Two V0
  // lines of width 8, each in its own byte.
  EXPECT_EQ(g4(bits("1000 0000 1"), 8, false, limits::kMaxDecodedStreamSize, true), hex("FFFF"));
  // Unaligned, the fill zeros join the next code: 0000001 is no mode.
  EXPECT_EQ(g4(bits("1000 0000 1"), 8), hex("FF"));
}

TEST(CcittRealData, PiecesGiveTheSameOutput) {
  for (const auto& fx : fixtures()) {
    SCOPED_TRACE(fx.name);
    // The cost grows with the square of the size, since all size + 1 cuts decode the whole data:
    // 4096 bytes already mean 4097 runs over about 16.8 million bytes. Cuts 0 and size also cover
    // an empty first or second piece.
    if (fx.g4.size() <= 4096) {
      // Split in two at every byte boundary.
      for (std::size_t cut = 0; cut <= fx.g4.size(); ++cut) {
        auto d = CCITTFaxDecoder::create(fx.width, fx.byte_align, true);
        ASSERT_TRUE(d->feedbytes(ByteView(fx.g4).first(cut)));
        ASSERT_TRUE(d->feedbytes(ByteView(fx.g4).subspan(cut)));
        ASSERT_TRUE(d->close() == fx.pixels) << "cut at " << cut;
      }
    }
    // One byte per call.
    auto d = CCITTFaxDecoder::create(fx.width, fx.byte_align, true);
    // A 24-bit EOFB spans at least three calls here, so the parser must keep its place inside a
    // code from one call to the next.
    for (std::size_t k = 0; k < fx.g4.size(); ++k) ASSERT_TRUE(d->feedbytes(ByteView(fx.g4).subspan(k, 1)));
    EXPECT_TRUE(d->close() == fx.pixels);
  }
}

TEST(CcittRealData, TruncatedDataGivesTheCompletedLines) {
  const auto& fx = fixtures().front();
  // g4() is called below without byte alignment, so the manifest's first entry has to be an
  // unaligned one.
  ASSERT_FALSE(fx.byte_align);
  const std::size_t stride = (fx.width + 7) / 8;
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, fx.g4.size() / 3, fx.g4.size() / 2, fx.g4.size() - 1}) {
    SCOPED_TRACE(keep);
    const Bytes out = g4(ByteView(fx.g4).first(keep), fx.width, true);
    EXPECT_EQ(out.size() % stride, 0u);
    // Dropping just the last byte may cost nothing but end-of-data bits, so a shorter image is
    // required only up to half of the data.
    if (keep <= fx.g4.size() / 2) {
      EXPECT_LT(out.size(), fx.pixels.size());
    }
    EXPECT_TRUE(std::equal(out.begin(), out.end(), fx.pixels.begin()));
  }
}

// Output that would pass the cap fails the decode; the decoder keeps the
// whole lines before it, and a cap of exactly the image's size passes.
TEST(CcittRealData, OutputCapFailsTheDecode) {
  const auto& fx = fixtures().front();
  const std::size_t stride = (fx.width + 7) / 8;
  for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, fx.pixels.size() - 1}) {
    SCOPED_TRACE(cap);
    CcittParams p;
    p.k = -1;
    p.columns = fx.width;
    p.black_is_1 = true;
    const auto r = codec::ccittfaxdecode(fx.g4, p, cap);
    ASSERT_FALSE(r.has_value()) << r->size() << " bytes returned";
    EXPECT_EQ(r.error(), codec::output_limit_error(cap));
    auto d = CCITTFaxDecoder::create(fx.width, false, true, cap);
    EXPECT_FALSE(d->feedbytes(fx.g4));
    EXPECT_TRUE(d->over());
    EXPECT_LE(d->output().size(), cap);
    // Integer division rounds down to whole lines: with a stride of 216 and a cap of 1000, 1000 /
    // 216 = 4 lines, or 864 bytes.
    EXPECT_EQ(d->output().size(), cap / stride * stride);  // the lines that fit, whole
    EXPECT_TRUE(std::equal(d->output().begin(), d->output().end(), fx.pixels.begin()));
    EXPECT_FALSE(d->feedbytes(Bytes{}));  // over for good
  }
  EXPECT_TRUE(g4(fx.g4, fx.width, true, fx.pixels.size()) == fx.pixels);
}

// --- Hostile widths and states -------------------------------------------------------

TEST(CcittHostile, AbsurdColumnsAreRefused) {
  const std::size_t widths[] = {
      limits::kMaxCcittColumns + 1,
      std::size_t{1} << 40,
      std::numeric_limits<std::size_t>::max(),  // a negative Columns cast to unsigned
      static_cast<std::size_t>(-1728),
  };
  // Such widths must be stopped before a size is computed from them: for the largest size_t, w + 7
  // wraps to 6 and (w + 7) / 8 would give a row of 0 bytes. The one-call function and both create
  // functions refuse them.
  for (std::size_t w : widths) {
    SCOPED_TRACE(w);
    CcittParams p;
    p.k = -1;
    p.columns = w;
    auto r = codec::ccittfaxdecode(bits("1 1 1"), p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PdfErrorKind::DecodeError);
    EXPECT_FALSE(CCITTG4Parser::create(w).has_value());
    EXPECT_FALSE(CCITTFaxDecoder::create(w).has_value());
  }
  // The limit itself still decodes.
  const Bytes out = g4(bits("1"), limits::kMaxCcittColumns);
  EXPECT_EQ(out.size(), limits::kMaxCcittColumns / 8);
}

TEST(CcittHostile, WideLinesFailAtTheCap) {
  // Every V0 code completes a line of 1 Mi pixels (128 KiB packed): 32 bytes
  // of input would ask for 256 lines, 32 MiB; the cap ends it at 1 MiB.
  constexpr std::size_t kCap = std::size_t{1} << 20;
  CcittParams p;
  p.k = -1;
  p.columns = limits::kMaxCcittColumns;
  const auto r = codec::ccittfaxdecode(Bytes(32, 0xFF), p, kCap);
  ASSERT_FALSE(r.has_value()) << r->size() << " bytes returned";
  EXPECT_EQ(r.error().message(), "decode error: decoded data exceeds the limit of 1048576 bytes");
  // One byte is eight lines, exactly the cap.
  EXPECT_EQ(g4(Bytes(1, 0xFF), limits::kMaxCcittColumns, false, kCap).size(), kCap);
}

TEST(CcittHostile, HookStatesStayInsideTheLine) {
  // States that only a caller driving the hooks can create: lines of another
  // length, positions far outside, colours other than 0 and 1. Whatever
  // follows must stay inside the lines (the sanitizer build checks this).
  const std::int64_t positions[] = {std::numeric_limits<std::int64_t>::min(), -5, -1, 0, 3, 9, 100,
                                    std::numeric_limits<std::int64_t>::max()};
  const std::vector<std::int8_t> lines[] = {{}, line("0"), line("0101"), line("1111111100000000111")};
  const std::int8_t colours[] = {0, 1, -128, 127, 5};
  std::mt19937 rng(11);
  for (std::size_t width : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{13}}) {
    for (const auto& l : lines) {
      for (std::int64_t pos : positions) {
        for (std::int8_t colour : colours) {
          auto p = parser(width);
          p.set_curline(l);
          p.reset_line();  // the odd line becomes the reference too
          // reset_line has replaced the current line with a fresh one, so the odd line is set
          // again.
          p.set_curline(l);
          p.set_curpos(pos);
          p.set_color(colour);
          p.do_vertical(3);
          p.set_curpos(pos);
          p.do_vertical(-3);
          p.set_curpos(pos);
          p.do_pass();
          p.set_curpos(pos);
          // A run of the largest size_t would overflow if simply added to the position, so it has
          // to be cut to the room left in the line.
          p.do_horizontal(std::numeric_limits<std::size_t>::max(), 7);
          // A position already past the line may stay where it is, but the hook must not push it
          // further: from 3 on a line of 4 the bound is 4, from 100 it is 100.
          EXPECT_LE(p.curpos(), std::max<std::int64_t>(pos, static_cast<std::int64_t>(l.size())));
          p.set_curpos(pos);
          p.do_uncompressed("0101");
          (void)p.get_bits();
          (void)p.get_bits_before_curpos();
          Bytes junk(16);
          for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
          p.feedbytes(junk);
          // The line may keep its odd length or be replaced by one of the parser's width, so the
          // longer of the two is the bound.
          EXPECT_LE(p.curline().size(), std::max(width, l.size()));
        }
      }
    }
  }
}

TEST(CcittHostile, RandomBytesNeverBreakTheLineShape) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    // Widths run from 0 to 69 and cover full and partial last bytes; data runs from 0 to 199
    // bytes. g4() expects success, so random input has to decode without an error.
    const std::size_t width = rng() % 70;
    Bytes data(rng() % 200);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const Bytes out = g4(data, width);
    const std::size_t stride = (width + 7) / 8;
    if (stride != 0) {
      EXPECT_EQ(out.size() % stride, 0u);
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(CcittG4Parser, GetBitsViews) {
  auto p = parser(8);
  EXPECT_EQ(p.get_bits_before_curpos(), "");
  p.do_horizontal(3, 2);
  EXPECT_EQ(p.curline(), line("11100111"));
  EXPECT_EQ(p.curpos(), 5);
  EXPECT_EQ(p.color(), 1);
  EXPECT_EQ(p.get_bits_before_curpos(), "11100");
  EXPECT_EQ(p.get_bits(), "11100111");
  // get_bits_before_curpos writes the values as decimal numbers one after another, 1 0 -3 12 5,
  // and stops at the end of the five-value line although curpos is 100. get_bits shows a non-zero
  // value as 1.
  p.set_curline({1, 0, -3, 12, 5});
  p.set_curpos(100);
  EXPECT_EQ(p.get_bits_before_curpos(), "10-3125");
  EXPECT_EQ(p.get_bits(), "10111");  // the first width values, at most the line
}

TEST(CCITTFaxDecoder, OutputLinePacking) {
  struct PackCase {
    const char* name;
    bool reversed;
    std::vector<std::int8_t> bits;
    Bytes out;
  };
  // Packing follows the length of the given line, not the width 8 passed to create: nine values
  // take two bytes, FF and 80. The values 5, 0, -1 become 101 plus five padding zeros, A0.
  const PackCase cases[] = {
      {"10101010", false, {1, 0, 1, 0, 1, 0, 1, 0}, hex("AA")},
      {"10101010 reversed", true, {1, 0, 1, 0, 1, 0, 1, 0}, hex("55")},
      {"nine values, two bytes", false, {1, 1, 1, 1, 1, 1, 1, 1, 1}, hex("FF80")},
      {"non-zero counts as set", false, {5, 0, -1}, hex("A0")},
      {"nothing", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = CCITTFaxDecoder::create(8, false, c.reversed);
    ASSERT_TRUE(d->output_line(0, c.bits));
    EXPECT_EQ(d->close(), c.out);
    EXPECT_EQ(d->close(), c.out);  // close keeps the decoder as it is
  }
}

TEST(CCITTFaxDecoder, OutputLinePastTheCapFails) {
  struct CapCase {
    const char* name;
    std::vector<std::vector<std::int8_t>> lines;
    std::size_t cap;
    bool ok;
    Bytes out;  // what the decoder holds afterwards
  };
  const std::vector<std::int8_t> nine(9, 1);
  // A line of nine values needs two bytes. With a cap of 2 the first line fits and the one-byte
  // line after it is refused; with a cap of 1 not even the line's first byte is kept; with a cap
  // of 3 a second nine would need 4 bytes.
  const CapCase cases[] = {
      {"two bytes under a cap of two", {nine}, 2, true, hex("FF80")},
      {"a line that does not fit is not packed", {nine, {1}}, 2, false, hex("FF80")},
      {"cut inside a line", {nine}, 1, false, {}},
      {"empty lines fit anywhere", {{}, {}}, 0, true, {}},
      {"nothing fits after a refusal", {nine, nine, {}}, 3, false, hex("FF80")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = CCITTFaxDecoder::create(8, false, false, c.cap);
    bool ok = true;
    for (const auto& l : c.lines) {
      const auto r = d->output_line(0, l);
      if (!r) {
        EXPECT_EQ(r.error(), codec::output_limit_error(c.cap));
      }
      ok = ok && r.has_value();
    }
    EXPECT_EQ(ok, c.ok);
    // The mark set by a refusal has to survive the lines that follow it, such as the empty one in
    // the last case.
    EXPECT_EQ(d->over(), !c.ok);
    EXPECT_EQ(d->close(), c.out);
  }
}

}  // namespace
