/*
 * Runs the ASCII85, ASCIIHex, run-length, LZW and Flate decoders on inputs whose output is known
 * and compares the results. The edge-case tests walk tables of Case rows through decoded(), which
 * turns a Result into plain bytes and records a failure if it holds an error. Where a decoder has
 * a block path, the same digits are decoded again with one skipped byte moved through the input.
 * LZW is also checked against streams that LzwEncoder makes under both width rules. The cap tests
 * reach the decoders through one function-pointer type and look at the Result itself, because
 * there an error can be the expected answer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/lzw_encoder.hpp"
#include "codec_test_util.hpp"
#include "quarnel/codec/ascii85.hpp"
#include "quarnel/codec/flate.hpp"
#include "quarnel/codec/lzw.hpp"
#include "quarnel/codec/output_limit.hpp"
#include "quarnel/codec/runlength.hpp"

using namespace quarnel;
using quarnel::test::hex;
using quarnel::test::str;

namespace {

struct Case {
  const char* name;
  Bytes in;
  Bytes out;
};

// The check is non-fatal, so after an error the caller still compares against empty bytes. For
// rows that expect empty output this check alone tells a decoder that failed from one that decoded
// nothing.
Bytes decoded(const Result<Bytes>& r) {
  EXPECT_TRUE(r.has_value());
  return r ? *r : Bytes{};
}

// --- ASCII85 / ASCIIHex --------------------------------------------------------

TEST(Ascii85Decode, EdgeCases) {
  // A group is read in base 85 with '!' as 0: "87cUR" has the digits 23, 22, 66, 52, 49, which
  // make 0x48656C6C, "Hell", and the pair "DZ" adds the "o". "uuuuu" is 85^5 - 1 = 4437053124;
  // less 2^32 that leaves 142085828, or 08780EC4. "!!z" counts as 2 + 5 digits, so one full group
  // gives four bytes and the two left over give one. The literal in the last row is split because
  // "\x80" would otherwise take the following "7c" into its hex escape.
  const Case cases[] = {
      {"framed Hello", str("<~87cURDZ~>"), str("Hello")},
      {"unframed Hello, last group of two", str("87cURDZ"), str("Hello")},
      {"one full group", str("FCf]="), str("text")},
      {"z is four zero bytes", str("z"), hex("00000000")},
      {"two z", str("zz"), hex("0000000000000000")},
      {"single leftover digit adds nothing", str("!"), {}},
      {"two digits give one byte", str("!!"), hex("00")},
      {"group above 2^32-1 wraps", str("uuuuu"), hex("08780EC4")},
      {"blank before <~ keeps < as a digit, ~ ends", str(" <~87cURDZ~>"), {}},
      {"bytes after the first ~ are ignored", str("87cURDZ~xyz"), str("Hello")},
      {"whitespace and control bytes are skipped", str("87c\n UR\tDZ"), str("Hello")},
      {"z inside a group counts as five digits: ten digits, two groups", str("!z!!!!"), Bytes(8, 0)},
      {"z shifts the grouping", str("!!z"), Bytes(5, 0)},
      {"empty", {}, {}},
      {"only the frame", str("<~~>"), {}},
      {"bytes above u other than z are skipped", str("8\x80" "7cURDZ{|}"), str("Hello")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(codec::ascii85decode(c.in)), c.out);
  }
}

TEST(Ascii85Decode, BlockPathMatchesBytePath) {
  // 16-byte blocks of plain digits take the fast path; mixing in skipped
  // bytes at every offset forces the byte path. Both must agree.
  std::mt19937 rng(7);
  // The generator's sequence is fixed by its seed and the remainder is taken directly, so the
  // digits are the same on each run. They span '!' to 'u', which leaves out 'z' and '~': nothing
  // here expands or ends the data early. A group may still exceed 2^32 - 1, so the two paths must
  // also wrap alike.
  Bytes digits;
  for (int k = 0; k < 500; ++k) digits.push_back(static_cast<std::uint8_t>('!' + rng() % 85));
  const Bytes plain = decoded(codec::ascii85decode(digits));
  // 100 groups of five digits give 400 bytes. The test stops here on a mismatch, since a short
  // reference result would make the comparisons below meaningless.
  ASSERT_EQ(plain.size(), 500u / 5 * 4);
  // Offsets 0 to 39 cover two whole 16-byte blocks and part of a third, so the blank falls at each
  // position within a block.
  for (std::size_t at = 0; at < 40; ++at) {
    Bytes noisy = digits;
    noisy.insert(noisy.begin() + static_cast<std::ptrdiff_t>(at), ' ');
    EXPECT_EQ(decoded(codec::ascii85decode(noisy)), plain) << at;
  }
}

TEST(AsciiHexDecode, EdgeCases) {
  // In the first row the digits pair up across the blanks: "41" gives 41, then the lone 4 before
  // ">" becomes 40. In "G1" the G is dropped and the 1 is still a first digit, hence 10 and not
  // 01.
  const Case cases[] = {
      {"blanks skipped, > ends, odd digit is a high nibble", str("4 1 4>42"), hex("4140")},
      {"odd digit at the end", str("414"), hex("4140")},
      {"non-hex skipped without breaking a pair", str("G1"), hex("10")},
      {"41>", str("41>"), hex("41")},
      {"4>", str("4>"), hex("40")},
      {"both cases", str("aBcDeF"), hex("ABCDEF")},
      {"empty", {}, {}},
      {"> first", str(">41"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(codec::asciihexdecode(c.in)), c.out);
  }
}

TEST(AsciiHexDecode, BlockPathMatchesBytePath) {
  std::string h;
  // The literal holds 22 characters, so the index stays within 0 to 21 and both letter cases
  // occur. 256 digits make 128 bytes.
  for (int k = 0; k < 256; ++k) h += "0123456789abcdefABCDEF"[k % 22];
  const Bytes plain = decoded(codec::asciihexdecode(str(h)));
  ASSERT_EQ(plain.size(), 128u);
  for (std::size_t at = 0; at < 40; ++at) {
    std::string noisy = h;
    noisy.insert(at, "\n");
    EXPECT_EQ(decoded(codec::asciihexdecode(str(noisy))), plain) << at;
  }
  // A ">" inside what would be a 16-byte block still ends decoding there.
  std::string cut = h;
  // Index 21 lies in the second block of 16. The 21 digits before it are ten pairs and one odd
  // digit, so 11 bytes come out.
  cut[21] = '>';
  EXPECT_EQ(decoded(codec::asciihexdecode(str(cut))).size(), 11u);
}

// --- Run-length -----------------------------------------------------------------

TEST(RunLengthDecode, EdgeCases) {
  // A length byte below 0x80 copies that many plus one literal bytes; one above 0x80 repeats the
  // next byte 257 minus it times. So 02 copies three bytes, FE repeats 78 three times, 81 repeats
  // 71 for 128 copies, and 80 ends the data before 7A7A. In "02 00 41" the 02 asks for three bytes
  // where two remain, so only the 02 is skipped, and 00 then copies the 41.
  const Case cases[] = {
      {"literal, repeat, end", hex("02616263 FE78 80 7A7A"), hex("616263787878")},
      {"truncated literal runs are skipped one length byte at a time", hex("056162"), {}},
      {"repeat without its byte ends", hex("FF"), {}},
      {"128 copies", hex("8171"), Bytes(128, 0x71)},
      {"no end marker", hex("0041"), hex("41")},
      {"truncated literal then a valid run", hex("02 00 41"), hex("41")},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(codec::rldecode(c.in)), c.out);
  }
}

// --- LZW ------------------------------------------------------------------------

using quarnel::testing::LzwEncoder;

Bytes sample_text(std::size_t n, unsigned seed) {
  // Words from a small vocabulary: compressible, with long repeated strings.
  static const char* words[] = {"stream ", "object ", "xref ", "trailer ", "endobj ", "/Filter ", "0 ", "1 ",
                                "obj\n",   "<< ",     ">> ",   "[ ",       "] ",      "LZW ",     "aaaa "};
  std::mt19937 rng(seed);
  Bytes out;
  // Whole words are added until there are at least n bytes; the resize afterwards cuts the last
  // word, so the result is n bytes long and depends only on n and the seed.
  while (out.size() < n) {
    const char* w = words[rng() % std::size(words)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

TEST(LzwDecode, StandardExample) {
  // These 72 bits are eight 9-bit codes: 256 (clear), 45, 258, 258, 65, 259, 66, 257 (end). The
  // first 258 is used while it is still being defined and means 2D2D. The table stays far below
  // the point where codes widen, so the early-change setting, even a 7, cannot alter the result.
  const Bytes in = hex("800B6050220C0C8501");
  const Bytes want = hex("2D2D2D2D2D412D2D2D42");
  EXPECT_EQ(decoded(codec::lzwdecode(in)), want);
  EXPECT_EQ(decoded(codec::lzwdecode_with_earlychange(in, 0)), want);
  EXPECT_EQ(decoded(codec::lzwdecode_with_earlychange(in, 1)), want);
  EXPECT_EQ(decoded(codec::lzwdecode_with_earlychange(in, 7)), want);
}

TEST(LzwDecode, RoundTripsEncoderStreams) {
  // One encoder setup with its input. The flags and clear_every are copied to the encoder, and
  // early also picks the setting the decoder is given.
  struct Stream {
    const char* name;
    bool early;
    bool clear_when_full;
    int clear_every;
    std::size_t size;
    Bytes data;
  };
  std::mt19937 rng(3);
  Bytes random_bytes(40000);
  // Seven byte values in random order still repeat short strings, so the table grows steadily
  // between the periodic clears.
  for (auto& b : random_bytes) b = static_cast<std::uint8_t>(rng() % 7);
  Bytes kwkwk(20000, 'a');  // every code is the entry about to be added
  Stream streams[] = {
      {"early change, clear when full", true, true, 0, 0, sample_text(200000, 1)},
      {"postponed change, clear when full", false, true, 0, 0, sample_text(200000, 1)},
      {"early change, table frozen at 4096 without a clear", true, false, 0, 0, sample_text(300000, 2)},
      {"postponed change, table frozen at 4096 without a clear", false, false, 0, 0, sample_text(300000, 2)},
      {"clear code every 700 codes", true, false, 700, 0, random_bytes},
      {"clear code every 700 codes, postponed", false, false, 700, 0, random_bytes},
      {"KwKwK runs", true, true, 0, 0, kwkwk},
      {"KwKwK runs, postponed", false, true, 0, 0, kwkwk},
  };
  for (auto& s : streams) {
    SCOPED_TRACE(s.name);
    // A new encoder for each stream, so that neither table nor code count carries over from the
    // one before.
    LzwEncoder enc;
    enc.early = s.early;
    enc.clear_when_full = s.clear_when_full;
    enc.clear_every = s.clear_every;
    const Bytes stream = enc.encode(s.data);
    if (s.data.size() > 100000) {
      // Guards the test's own reach: with about one new entry per code, 3000 codes take the table
      // from 258 past 2048, hence through the 9, 10 and 11-bit widths into 12.
      EXPECT_GE(enc.codes, 3000u);
    }
    EXPECT_EQ(decoded(codec::lzwdecode_with_earlychange(stream, s.early ? 1 : 0)), s.data);
    if (s.early) {
      EXPECT_EQ(decoded(codec::lzwdecode(stream)), s.data);
    }
    // The other width rule goes wrong from its first wider code on, quietly.
    const Bytes wrong = decoded(codec::lzwdecode_with_earlychange(stream, s.early ? 0 : 1));
    // Codes first widen after roughly 254 entries, so a stream needs more than that before the two
    // rules differ. The run of 20000 equal bytes does not get there: its codes stand for 1, 2, 3
    // and so on bytes, and 200 of them already cover 20100. Both rules may then decode it
    // correctly, and no difference is demanded.
    if (enc.codes > 600) {
      EXPECT_NE(wrong, s.data);
    }
  }
}

TEST(LzwDecode, TableFrozenAt4096StillDecodesLaterCodes) {
  LzwEncoder enc;
  const Bytes data = sample_text(400000, 9);
  const Bytes stream = enc.encode(data);
  // Fatal, because a stream that never filled the table would pass the comparison below without
  // reaching the case under test.
  ASSERT_EQ(enc.dec_next, 4096u);  // the table did fill up
  EXPECT_EQ(decoded(codec::lzwdecode(stream)), data);
}

TEST(LzwDecode, StopsQuietly) {
  LzwEncoder enc;
  const Bytes data = sample_text(5000, 4);
  // Encoded without an end code, so that running out of input is what stops the decoder, both for
  // the whole stream and for the half used at the end.
  const Bytes full = enc.encode(data, /*end_code=*/false);
  struct StopCase {
    const char* name;
    Bytes in;
    Bytes out;
  };
  // 9-bit codes: 0x41 'A', then 0x1FF (undefined: only 258 would be next).
  const StopCase cases[] = {
      {"undefined code returns what came before", test::bits("001000001 111111111 001000010"), str("A")},
      {"end code stops, later data ignored", test::bits("001000001 100000001 001000010"), str("A")},
      {"first code after clear may not be an entry", test::bits("100000000 100000010"), {}},
      {"leftover bits that are not a whole code are ignored", test::bits("001000001 0010"), str("A")},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(codec::lzwdecode(c.in)), c.out);
  }
  // No end code needed; a cut stream yields a prefix of the data.
  EXPECT_EQ(decoded(codec::lzwdecode(full)), data);
  const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2));
  const Bytes part = decoded(codec::lzwdecode(cut));
  // Must come before std::equal, which is given no end for data and would read past it if part
  // were longer.
  ASSERT_LT(part.size(), data.size());
  EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin()));
}

// --- Output caps ----------------------------------------------------------------
//
// A decoder whose output would pass its cap fails with the limit error; it
// never returns the bytes before the cap as if they were the whole data.
// Output of exactly the cap is whole and succeeds.

using Decoder = Result<Bytes> (*)(ByteView, std::size_t);

Result<Bytes> lzw_early1(ByteView in, std::size_t max_out) { return codec::lzwdecode(in, max_out); }
// The early-change setting sits between input and cap, which does not fit Decoder; this fixes it
// at 0.
Result<Bytes> lzw_early0(ByteView in, std::size_t max_out) { return codec::lzwdecode_with_earlychange(in, 0, max_out); }

// Spells the text out by hand, so a change of wording in the library's error shows up here.
std::string limit_message(std::size_t cap) {
  return "decode error: decoded data exceeds the limit of " + std::to_string(cap) + " bytes";
}

TEST(DecoderCaps, BombsFailAtTheCapAndExactOutputPasses) {
  constexpr std::size_t kCap = std::size_t{1} << 20;
  // Run-length: 2 input bytes per 128 output bytes.
  auto runs = [](std::size_t n) {
    // 0x81 stands for 257 - 129 = 128 copies, so kCap / 128 = 8192 pairs fill the cap exactly.
    Bytes rl;
    for (std::size_t k = 0; k < n; ++k) {
      rl.push_back(0x81);
      rl.push_back(0x55);
    }
    return rl;
  };
  // LZW: a megabyte of one byte value needs only a few kilobytes.
  auto lzw = [](std::size_t n, bool early) {
    LzwEncoder enc;
    // The k-th code can stand for k equal bytes, so about 1450 codes cover the megabyte.
    enc.clear_when_full = false;
    enc.early = early;
    return enc.encode(Bytes(n, 0));
  };
  struct CapCase {
    const char* name;
    Decoder decode;
    Bytes exact;  // decodes to exactly kCap bytes
    Bytes past;   // decodes to more
  };
  // Flate: zeros inflate in whole 16 KiB steps, so the last step of the
  // exact case fills the cap to its last byte.
  auto zeros = [](std::size_t n) { return quarnel::test::deflate_bytes(ByteView(Bytes(n, 0))); };
  // The past inputs go over by as little as the format's step allows: "!!" adds one byte, a single
  // odd hex digit one, sixteen hex digits eight, and a further run 128.
  const CapCase cases[] = {
      {"flate_decode", codec::flate_decode, zeros(kCap), zeros(kCap + 1)},
      {"rldecode", codec::rldecode, runs(kCap / 128), runs(kCap / 128 + 1)},
      {"lzwdecode", lzw_early1, lzw(kCap, true), lzw(kCap + 1, true)},
      {"lzwdecode, EarlyChange 0", lzw_early0, lzw(kCap, false), lzw(kCap + 1, false)},
      {"ascii85decode", codec::ascii85decode, str(std::string(kCap / 4, 'z')), str(std::string(kCap / 4, 'z') + "!!")},
      {"asciihexdecode, 16-digit blocks", codec::asciihexdecode, str(std::string(2 * kCap, 'f')),
       str(std::string(2 * kCap + 16, 'f'))},
      {"asciihexdecode, odd last digit", codec::asciihexdecode, str(std::string(2 * kCap, 'f')),
       str(std::string(2 * kCap + 1, 'f'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.past.size(), 4 * kCap);
    const auto exact = c.decode(c.exact, kCap);
    ASSERT_TRUE(exact.has_value()) << exact.error().message();
    EXPECT_EQ(exact->size(), kCap);
    // Twice the cap leaves room for a buffer that grows by doubling.
    EXPECT_LE(exact->capacity(), 2 * kCap);  // no large speculative allocation
    const auto past = c.decode(c.past, kCap);
    ASSERT_FALSE(past.has_value()) << past->size() << " bytes returned";
    EXPECT_EQ(past.error(), codec::output_limit_error(kCap));
    EXPECT_EQ(past.error().message(), limit_message(kCap));
    // Under a larger cap the same input decodes: it is the cap that failed.
    const auto roomy = c.decode(c.past, 2 * kCap);
    ASSERT_TRUE(roomy.has_value());
    EXPECT_GT(roomy->size(), kCap);
  }
  // Twenty-byte inputs stay small whatever they hold.
  EXPECT_LE(decoded(codec::rldecode(Bytes(20, 0x81), kCap)).size(), 10u * 128u);
  EXPECT_LE(decoded(codec::lzwdecode(Bytes(20, 0x00), kCap)).size(), 1000u);
}

TEST(DecoderCaps, SmallCapsAroundTheOutputSize) {
  struct SmallCase {
    const char* name;
    Decoder decode;
    Bytes in;
    std::size_t cap;
    std::optional<Bytes> out;  // none: the limit error
  };
  // The first 16 digits give 8 bytes, so a cap of 5 falls inside the block's output and 17 falls
  // on the very last byte.
  const Bytes hex18 = str("414243444546474849505152535455565758");  // 18 bytes, a 16-digit block first
  // Rows that expect empty output write Bytes{} in the last column; a bare {} there would be an
  // empty optional and so ask for the limit error. The run-length input yields 4 literals and 128
  // copies, 132 bytes, so 2 cuts the literals and 131 is one short. In "0041 80 FF41" the end
  // marker stops decoding before the repeat that would pass the cap.
  const SmallCase cases[] = {
      {"ascii85 cut inside a group", codec::ascii85decode, str("87cURDZ"), 3, std::nullopt},
      {"ascii85 cut in the last group", codec::ascii85decode, str("87cURDZ"), 4, std::nullopt},
      {"ascii85 exactly", codec::ascii85decode, str("87cURDZ"), 5, str("Hello")},
      {"ascii85 exactly, blanks after", codec::ascii85decode, str("87cURDZ \n~>"), 5, str("Hello")},
      {"ascii85 z past a cap of 0", codec::ascii85decode, str("z"), 0, std::nullopt},
      {"ascii85 single leftover digit adds nothing", codec::ascii85decode, str("!"), 0, Bytes{}},
      {"ascii85 two digits past a cap of 0", codec::ascii85decode, str("!!"), 0, std::nullopt},
      {"asciihex cut", codec::asciihexdecode, str("41424344"), 3, std::nullopt},
      {"asciihex exactly", codec::asciihexdecode, str("41424344"), 4, str("ABCD")},
      {"asciihex block cut", codec::asciihexdecode, hex18, 5, std::nullopt},
      {"asciihex one past", codec::asciihexdecode, hex18, 17, std::nullopt},
      {"asciihex exactly after a block", codec::asciihexdecode, hex18, 18, str("ABCDEFGHIPQRSTUVWX")},
      {"asciihex odd digit past", codec::asciihexdecode, str("414"), 1, std::nullopt},
      {"asciihex odd digit exactly", codec::asciihexdecode, str("414"), 2, hex("4140")},
      {"asciihex text after > is not read", codec::asciihexdecode, str("41>4243"), 1, str("A")},
      {"rldecode cut inside a literal run", codec::rldecode, hex("03414243448178"), 2, std::nullopt},
      {"rldecode cut inside a repeat run", codec::rldecode, hex("03414243448178"), 131, std::nullopt},
      {"rldecode exactly", codec::rldecode, hex("03414243448178"), 132,
       [] {
         Bytes b = str("ABCD");
         b.insert(b.end(), 128, 0x78);
         return b;
       }()},
      {"rldecode exactly, end marker then more runs", codec::rldecode, hex("0041 80 FF41"), 1, str("A")},
      {"lzw cut", lzw_early1, hex("800B6050220C0C8501"), 4, std::nullopt},
      {"lzw one past", lzw_early1, hex("800B6050220C0C8501"), 9, std::nullopt},
      {"lzw exactly", lzw_early1, hex("800B6050220C0C8501"), 10, hex("2D2D2D2D2D412D2D2D42")},
      {"lzw past a cap of 0", lzw_early1, hex("800B6050220C0C8501"), 0, std::nullopt},
      {"ascii85 empty under a cap of 0", codec::ascii85decode, {}, 0, Bytes{}},
      {"asciihex empty under a cap of 0", codec::asciihexdecode, {}, 0, Bytes{}},
      {"rldecode empty under a cap of 0", codec::rldecode, {}, 0, Bytes{}},
      {"lzw empty under a cap of 0", lzw_early1, {}, 0, Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.decode(c.in, c.cap);
    // Each branch asserts the state first, since the lines after it read the value or the error.
    if (c.out) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r.has_value()) << r->size() << " bytes returned";
      EXPECT_EQ(r.error().message(), limit_message(c.cap));
    }
  }
}

}  // namespace
