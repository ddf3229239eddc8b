/*
 * Checks how a stream's filter list is read and how its data is decoded under a size bound.
 * Filters are first paired with their parameter dictionaries, then run in order over the data
 * until an image codec or the end of the list, and a predictor may rework the result. The size in
 * an error text matters: it shows how far a decoder got before it gave up, and so that it did not
 * expand everything first.
 */
#include <gtest/gtest.h>

#include "image/image_test_util.hpp"
#include "quarnel/image/limited_decode.hpp"

namespace quarnel::image {
namespace {

using test::dict;
using test::hex;
using test::name_array;
using test::name_obj;

std::vector<ImageFilter> filters_of(const PDFDict& attrs) { return get_filters(PDFStream(attrs, Bytes{})); }

// The list holds the caller's pointer, not a copy of the dictionary, so the dictionary has to
// outlive the list. Null stands for a filter without parameters.
std::vector<ImageFilter> one(std::string name, const PDFDict* params = nullptr) { return {{std::move(name), params}}; }

std::string message_of(const Result<Bytes>& r) { return r ? std::string("<ok>") : r.error().message(); }

TEST(ImageFilters, PairsFiltersWithTheirParameters) {
  const PDFDict p1 = dict({{"Predictor", PDFObject(12)}});
  const PDFDict p2 = dict({{"Columns", PDFObject(3)}});
  {
    SCOPED_TRACE("one dictionary applies to every filter");
    const PDFStream s(dict({{"Filter", name_array({"FlateDecode", "DCTDecode"})}, {"DecodeParms", PDFObject(p1)}}),
                      Bytes{});
    const auto f = get_filters(s);
    ASSERT_EQ(f.size(), 2u);
    ASSERT_NE(f[0].params, nullptr);
    EXPECT_EQ(f[0].params, f[1].params);
    EXPECT_EQ(*f[0].params, p1);
  }
  {
    SCOPED_TRACE("an array pairs by position; null keeps its place; a short list leaves none");
    // Three filters meet two entries: index 0 is null and index 2 lies past the end, and both give
    // a null pointer, while index 1 gets p2.
    PDFArray parms{PDFObject(), PDFObject(p2)};
    const PDFStream s(dict({{"Filter", name_array({"AHx", "Fl", "RL"})}, {"DecodeParms", PDFObject(parms)}}),
                      Bytes{});
    const auto f = get_filters(s);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].params, nullptr);
    ASSERT_NE(f[1].params, nullptr);
    EXPECT_EQ(*f[1].params, p2);
    EXPECT_EQ(f[2].params, nullptr);
  }
  {
    SCOPED_TRACE("a non-name filter element is skipped but keeps its place");
    // The integer at index 0 yields no filter, yet Fl still takes the parameters at index 1.
    // Counting just the names would hand it p1.
    PDFArray names{PDFObject(5), name_obj("Fl")};
    PDFArray parms{PDFObject(p1), PDFObject(p2)};
    const PDFStream s(dict({{"Filter", PDFObject(names)}, {"DecodeParms", PDFObject(parms)}}), Bytes{});
    const auto f = get_filters(s);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].name, "Fl");
    EXPECT_EQ(*f[0].params, p2);
  }
  {
    SCOPED_TRACE("a reference is no filter");
    EXPECT_TRUE(filters_of(dict({{"Filter", PDFObject(PDFObjRef{3, 0})}})).empty());
  }
}

TEST(LimitedDecode, StopsBeforeImageCodecs) {
  const Bytes jpeg = hex("FFD8FFE0 0102 FFD9");
  const PDFStream hex_dct(dict({{"Filter", name_array({"ASCIIHexDecode", "DCTDecode"})}}), Bytes{});
  EXPECT_EQ(decode_stream_data_limited(test::str("FFD8FFE00102FFD9>"), get_filters(hex_dct), 1000), jpeg);
  const PDFStream dct_flate(dict({{"Filter", name_array({"DCTDecode", "FlateDecode"})}}), Bytes{});
  // An image codec ends the chain even with filters behind it: running FlateDecode on these bytes
  // would fail, as they are no zlib data.
  EXPECT_EQ(decode_stream_data_limited(jpeg, get_filters(dct_flate), 1000), jpeg);
}

TEST(LimitedDecode, NamesAreMatchedIgnoringCase) {
  const Bytes plain(50, 7);
  const Bytes z = test::deflate_bytes(plain);
  for (const char* name : {"fl", "FLATEDECODE", "FlateDecode", "Fl"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decode_stream_data_limited(z, one(name), 1000), plain);
  }
  // Names the decoder does not handle are no error: the data passes through unchanged, still
  // compressed here.
  for (const char* name : {"CCITTFaxDecode", "Crypt", "NoSuchFilter"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decode_stream_data_limited(z, one(name), 1000), z);
  }
}

TEST(LimitedDecode, FlateLimitIsInclusive) {
  const Bytes z = test::deflate_bytes(Bytes(1000, 1));
  EXPECT_EQ(message_of(flate_decode_limited(z, 999)), "decode error: decoded data exceeds expected size (1000 > 999)");
  EXPECT_EQ(flate_decode_limited(z, 1000)->size(), 1000u);
  const auto over = enforce_max_len(1001, 1000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "decode error: decoded data exceeds expected size (1001 > 1000)");
  EXPECT_TRUE(enforce_max_len(1000, 1000));
}

TEST(LimitedDecode, FlateStopsAtTheFirstChunkPastTheLimit) {
  // 8 MiB of zeros compress to about 8 KiB; the decoder fails after the
  // first chunk beyond the bound, reporting the size reached then.
  const Bytes z = test::deflate_bytes(Bytes(std::size_t{8} << 20, 0));
  const auto r = flate_decode_limited(z, 10000);
  // Inflating everything before the check would report 8388608 instead.
  EXPECT_EQ(message_of(r), "decode error: decoded data exceeds expected size (16384 > 10000)");
}

TEST(LimitedDecode, FlateDamageFailsAndTruncationKeepsWhatCame) {
  const Bytes plain(5000, 'x');
  Bytes z = test::deflate_bytes(plain);
  EXPECT_TRUE(message_of(flate_decode_limited(hex("00 01 02 03"), 100))
                  .starts_with("decode error: FlateDecode error: "));
  // The last byte belongs to the zlib checksum, so the data itself inflates in full and the
  // failure comes from the check at the end.
  Bytes bad_check = z;
  bad_check.back() ^= 0xFF;
  EXPECT_TRUE(message_of(flate_decode_limited(bad_check, 10000)).starts_with("decode error: FlateDecode error: "));
  // Four bytes are the checksum, so dropping six also takes two bytes of compressed data. How much
  // comes out before the cut is left open, hence the upper bound on the size below.
  z.resize(z.size() - 6);  // cut inside the deflate data
  const auto r = flate_decode_limited(z, 10000);
  ASSERT_TRUE(r);
  EXPECT_LE(r->size(), plain.size());
}

// LZW codes 0, 258, 259, ...: each new code is the previous string plus one
// more zero byte, so n codes in 9-bit width expand to n(n+1)/2 bytes.
Bytes lzw_zero_run(unsigned n) {
  Bytes out;
  std::uint32_t acc = 0;
  int nbits = 0;
  for (unsigned i = 0; i < n; ++i) {
    // Gives 0, 258, 259 and so on. Nine bits hold codes up to 511, so n has to stay small: 200
    // codes end at 456. Bits shifted out of the top of acc were written already.
    acc = (acc << 9) | (i == 0 ? 0u : 257u + i);
    nbits += 9;
    while (nbits >= 8) {
      nbits -= 8;
      // Bits go out high end first. Two codes, 0 and 258, are 000000000 100000010 and become 00 40
      // 80, the last byte filled up with zero bits below.
      out.push_back(static_cast<std::uint8_t>(acc >> nbits));
    }
  }
  if (nbits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - nbits)));
  return out;
}

struct BombCase {
  const char* what;
  const char* filter;
  Bytes data;
};

TEST(LimitedDecode, SimpleDecodersStopOneBytePastTheLimit) {
  // Run-length: each 2-byte pair repeats one byte 128 times. LZW: a run of
  // ever longer strings of one byte. Both expand far past the limit.
  Bytes rl;
  for (int i = 0; i < 4000; ++i) {
    // A length byte of 129 means 257 - 129 = 128 copies of the next byte, so the 8000 input bytes
    // would expand to 512000.
    rl.push_back(129);
    rl.push_back(0);
  }
  const BombCase cases[] = {
      {"run-length", "RunLengthDecode", rl},
      {"LZW", "LZWDecode", lzw_zero_run(200)},
      {"ASCII85 zeros", "ASCII85Decode", Bytes(4000, 'z')},
      {"ASCIIHex", "ASCIIHexDecode", Bytes(4000, '0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The size is 101 in all four cases although a run adds 128 bytes and a z four: the decoders
    // stop inside such a group, at the first byte over.
    EXPECT_EQ(message_of(decode_stream_data_limited(c.data, one(c.filter), 100)),
              "decode error: decoded data exceeds expected size (101 > 100)");
  }
}

TEST(LimitedDecode, LzwShortNameAndOddParameters) {
  // ISO 32000's LZW example; an EarlyChange of the wrong type is ignored.
  const Bytes encoded = hex("80 0B 60 50 22 0C 0C 85 01");
  const PDFDict ec0 = dict({{"EarlyChange", PDFObject(0)}});
  const PDFDict ec_bad = dict({{"EarlyChange", name_obj("x")}});
  EXPECT_EQ(decode_stream_data_limited(encoded, one("LZW", &ec0), 100), test::str("-----A---B"));
  EXPECT_EQ(decode_stream_data_limited(encoded, one("LZWDecode", &ec_bad), 100), test::str("-----A---B"));
}

struct PredictorCase {
  const char* what;
  PDFDict params;
  const char* in;
  const char* out;  // nullptr: fails with "invalid PNG predictor"
};

TEST(LimitedDecode, Predictors) {
  // In PNG data a tag byte before each row picks the filter, so Predictor 10 also covers Average
  // and Paeth. Average: 04 + 0 = 04, then 06 + 04/2 = 08. Paeth in the next row: 01 + 04 = 05;
  // then left 5, up 8 and corner 4 estimate 9, closest to up, so 01 + 08 = 09. With 10 one-bit
  // columns a row is 2 bytes plus its tag, so the final 09 is a piece of a row and its bad tag
  // causes no failure.
  const PredictorCase cases[] = {
      {"PNG Up adds the row above", dict({{"Predictor", PDFObject(12)}, {"Columns", PDFObject(3)}}),
       "02 01 02 03 02 01 01 01", "01 02 03 02 03 04"},
      {"PNG row tag above 4 fails", dict({{"Predictor", PDFObject(15)}}), "05 01", nullptr},
      {"PNG 1-bit rows of 2 bytes; the trailing piece is dropped",
       dict({{"Predictor", PDFObject(10)}, {"BitsPerComponent", PDFObject(1)}, {"Columns", PDFObject(10)}}),
       "00 AA BB 01 01 01 09", "AA BB 01 02"},
      {"PNG bytes per pixel round up (12 bits: 2 bytes)",
       dict({{"Predictor", PDFObject(11)}, {"BitsPerComponent", PDFObject(4)}, {"Colors", PDFObject(3)},
             {"Columns", PDFObject(2)}}),
       "01 10 20 30", "10 20 40"},
      {"PNG Average and Paeth",
       dict({{"Predictor", PDFObject(10)}, {"Columns", PDFObject(2)}}), "03 04 06 04 01 01", "04 08 05 09"},
      {"PNG negative columns fail", dict({{"Predictor", PDFObject(10)}, {"Columns", PDFObject(-1)}}), "00 01", nullptr},
      {"PNG overflowing products fail",
       dict({{"Predictor", PDFObject(10)}, {"Columns", PDFObject(std::int64_t{1} << 40)},
             {"Colors", PDFObject(std::int64_t{1} << 40)}}),
       "00 01", nullptr},
      {"PNG row longer than the data gives nothing",
       dict({{"Predictor", PDFObject(10)}, {"Columns", PDFObject(std::int64_t{1} << 40)}}), "00 01", ""},
      {"TIFF adds the pixel to the left",
       dict({{"Predictor", PDFObject(2)}, {"Colors", PDFObject(3)}, {"Columns", PDFObject(2)}}),
       "01 02 03 01 01 01", "01 02 03 02 03 04"},
      {"TIFF leaves other depths alone",
       dict({{"Predictor", PDFObject(2)}, {"Colors", PDFObject(3)}, {"Columns", PDFObject(2)},
             {"BitsPerComponent", PDFObject(4)}}),
       "01 02 03 01 01 01", "01 02 03 01 01 01"},
      {"TIFF with Colors 0 leaves the bytes", dict({{"Predictor", PDFObject(2)}, {"Colors", PDFObject(0)}}), "01 02",
       "01 02"},
      {"Predictor 3 is neither", dict({{"Predictor", PDFObject(3)}}), "01 02 03", "01 02 03"},
      {"a Predictor that is not an integer is ignored", dict({{"Predictor", PDFObject(12.0)}}), "01 02 03",
       "01 02 03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An unknown filter passes the bytes through but its predictor still runs, which tests
    // prediction apart from any decompression.
    const auto r = decode_stream_data_limited(hex(c.in), one("Unknown", &c.params), 1000);
    if (c.out == nullptr) {
      EXPECT_EQ(message_of(r), "decode error: invalid PNG predictor");
    } else {
      EXPECT_EQ(r, hex(c.out));
    }
  }
}

TEST(LimitedDecode, PredictorOutputIsCheckedAgainstTheLimit) {
  const PDFDict tiff = dict({{"Predictor", PDFObject(2)}});
  EXPECT_EQ(message_of(decode_stream_data_limited(Bytes(20, 1), one("Unknown", &tiff), 10)),
            "decode error: decoded data exceeds expected size (20 > 10)");
}

}  // namespace
}  // namespace quarnel::image
