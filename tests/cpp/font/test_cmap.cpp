// Code-to-CID maps and CMap name rules.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "quarnel/font/cmap.hpp"

using namespace quarnel;

namespace {

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}
using Cids = std::vector<std::uint32_t>;

// The decoding rule written out literally: at each position try lengths
// min(4, left)..1; per length the explicit code, then the ranges in order.
Cids literal_decode(const std::vector<std::pair<Bytes, std::uint32_t>>& explicit_codes,
                    const std::vector<CidRange>& ranges, const Bytes& data) {
  Cids out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    bool matched = false;
    for (std::size_t len = std::min<std::size_t>(4, data.size() - pos); len >= 1 && !matched; --len) {
      const Bytes cand(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + len));
      std::optional<std::uint32_t> cid;
      for (const auto& [code, c] : explicit_codes) {
        if (code == cand) cid = c;  // the last added wins
      }
      if (!cid) {
        for (const auto& r : ranges) {
          if (r.start.size() == len && r.start <= cand && cand <= r.end) {
            std::uint32_t v = 0, s = 0;
            for (std::size_t i = 0; i < len; ++i) {
              v = (v << 8) | cand[i];
              s = (s << 8) | r.start[i];
            }
            cid = r.cid_start + v - s;
            break;
          }
        }
      }
      if (cid) {
        out.push_back(*cid);
        pos += len;
        matched = true;
      }
    }
    if (!matched) ++pos;
  }
  return out;
}

}  // namespace

TEST(CMap, DecodesByLongestMatch) {
  struct Case {
    const char* what;
    std::vector<std::pair<Bytes, std::uint32_t>> codes;
    std::vector<CidRange> ranges;
    Bytes input;
    Cids expect;
  };
  const Case cases[] = {
      {"empty map yields nothing", {}, {}, B({0x41, 0x42, 0x00}), {}},
      {"full two-byte range", {}, {{B({0, 0}), B({0xFF, 0xFF}), 0}}, B({0x30, 0x42, 0x30, 0x44}), {0x3042, 0x3044}},
      {"odd last byte is dropped", {}, {{B({0, 0}), B({0xFF, 0xFF}), 0}}, B({0x30, 0x42, 0x41}), {0x3042}},
      {"two-byte code wins", {{B({0x81}), 5}, {B({0x81, 0x40}), 633}}, {}, B({0x81, 0x40}), {633}},
      {"falls back to one byte", {{B({0x81}), 5}, {B({0x81, 0x40}), 633}}, {}, B({0x81, 0x41}), {5}},
      {"explicit wins over range", {{B({0x81, 0x41}), 7}}, {{B({0x81, 0x40}), B({0x84, 0xBE}), 633}}, B({0x81, 0x41}), {7}},
      {"range offset", {{B({0x81, 0x41}), 7}}, {{B({0x81, 0x40}), B({0x84, 0xBE}), 633}}, B({0x82, 0x00}), {825}},
      {"two-byte range never matches one byte", {}, {{B({0x20, 0x00}), B({0x20}), 1}}, B({0x20}), {}},
      {"two-byte range never matches three bytes", {}, {{B({0x20, 0x00}), B({0x20, 0x00, 0x00, 0x00}), 1}},
       B({0x20, 0x00, 0x01}), {1}},
      {"unmapped bytes skipped", {{B({0x81, 0x40}), 9}}, {}, B({0xFF, 0x81, 0x40}), {9}},
      {"four-byte code", {{B({1, 2, 3, 4}), 44}, {B({1}), 1}}, {}, B({1, 2, 3, 4, 1}), {44, 1}},
      {"three-byte code", {{B({1, 2, 3}), 33}}, {}, B({9, 1, 2, 3}), {33}},
      {"range cid wraps", {}, {{B({0x10}), B({0x20}), 0xFFFFFFFF}}, B({0x11}), {0}},
      {"empty code never matches", {{B({}), 3}}, {}, B({0x00}), {}},
      {"first matching range wins", {}, {{B({0x10}), B({0x20}), 100}, {B({0x00}), B({0xFF}), 0}}, B({0x15, 0x30}),
       {105, 0x30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CMap m;
    for (const auto& [code, cid] : c.codes) m.add_code2cid(code, cid);
    for (const auto& r : c.ranges) m.add_cid_range(r.start, r.end, r.cid_start);
    EXPECT_EQ(m.decode(c.input), c.expect);
    // The lazy decoder gives the same sequence.
    CMapDecoder dec(m, c.input);
    Cids lazy;
    while (auto cid = dec.next()) lazy.push_back(*cid);
    EXPECT_EQ(lazy, c.expect);
  }
}

TEST(CMap, MatchesTheLiteralRuleOnRandomMaps) {
  std::mt19937 gen(12345);
  auto rng = [&] { return static_cast<std::uint32_t>(gen()); };
  auto byte = [&] { return static_cast<std::uint8_t>(rng() % 6); };  // small alphabet: many hits
  for (int round = 0; round < 300; ++round) {
    CMap m;
    std::vector<std::pair<Bytes, std::uint32_t>> codes;
    std::vector<CidRange> ranges;
    for (int i = 0, n = static_cast<int>(rng() % 8); i < n; ++i) {
      Bytes code(rng() % 5);
      for (auto& b : code) b = byte();
      const std::uint32_t cid = rng();
      codes.emplace_back(code, cid);
      m.add_code2cid(code, cid);
    }
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
      Bytes s(1 + rng() % 4), e(1 + rng() % 4);
      for (auto& b : s) b = byte();
      for (auto& b : e) b = byte();
      ranges.push_back({s, e, static_cast<std::uint32_t>(rng())});
      m.add_cid_range(s, e, ranges.back().cid_start);
    }
    Bytes data(rng() % 24);
    for (auto& b : data) b = byte();
    SCOPED_TRACE(round);
    ASSERT_EQ(m.decode(data), literal_decode(codes, ranges, data));
  }
}

// The ranges are found through an index instead of being tried in order:
// on many overlapping ranges of mixed lengths (ends shorter and longer than
// their starts, reversed ranges, ranges over whole lengths) the first
// covering range must still win for every code, as the literal scan says.
TEST(CMap, IndexedRangesMatchTheLiteralScanOnRandomRangeSets) {
  std::mt19937 gen(777);
  auto rng = [&] { return static_cast<std::uint32_t>(gen()); };
  // Bytes near a few values, so that ranges overlap, nest and touch.
  auto byte = [&] {
    static constexpr std::uint8_t kNear[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    return static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : kNear[rng() % std::size(kNear)] + rng() % 3);
  };
  for (int round = 0; round < 400; ++round) {
    CMap m;
    std::vector<CidRange> ranges;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 64); i < n; ++i) {
      Bytes s(1 + rng() % 4);
      for (auto& b : s) b = byte();
      Bytes e;
      switch (rng() % 4) {
        case 0: e = s; break;                                       // a single code
        case 1: e.assign(s.size(), 0xFF); break;                    // to the length's end
        case 2: e.resize(rng() % 6); for (auto& b : e) b = byte(); break;  // any length
        default:                                                    // a little above the start
          e = s;
          e.back() = static_cast<std::uint8_t>(e.back() + rng() % 16);
      }
      ranges.push_back({s, e, static_cast<std::uint32_t>(rng())});
      m.add_cid_range(s, e, ranges.back().cid_start);
    }
    Bytes data(64 + rng() % 64);
    for (auto& b : data) b = byte();
    SCOPED_TRACE(round);
    ASSERT_EQ(m.decode(data), literal_decode({}, ranges, data));
    // Each range's own bounds, and the codes just outside them.
    for (const auto& r : ranges) {
      for (const Bytes& code : {r.start, r.end}) {
        for (int delta : {-1, 0, 1}) {
          Bytes c = code;
          if (c.empty()) continue;
          c.back() = static_cast<std::uint8_t>(c.back() + delta);
          ASSERT_EQ(m.decode(c), literal_decode({}, ranges, c));
        }
      }
    }
  }
}

TEST(CMap, EntriesAttributesAndFlags) {
  CMap m;
  EXPECT_FALSE(m.name());
  EXPECT_FALSE(m.is_vertical());
  m.add_code2cid(B({0x00, 0x41}), 1);
  m.add_code2cid(B({0x00, 0x41}), 2);
  m.add_code2cid(B({0x20}), 3);
  m.add_code2cid(B({1, 2, 3}), 4);
  m.add_cid_range(B({0x81, 0x40}), B({0x84}), 9);
  m.set_attr("CMapName", "Foo-V");
  m.set_vertical(true);
  const auto ex = m.explicit_mappings();
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_EQ(ex[0], std::make_pair(B({0x20}), 3u));
  EXPECT_EQ(ex[1], std::make_pair(B({0x00, 0x41}), 2u));
  EXPECT_EQ(ex[2], std::make_pair(B({1, 2, 3}), 4u));
  ASSERT_EQ(m.range_entries().size(), 1u);
  EXPECT_EQ(m.range_entries()[0], (CidRange{B({0x81, 0x40}), B({0x84}), 9}));
  EXPECT_EQ(m.name(), "Foo-V");
  EXPECT_TRUE(m.is_vertical());
  CMap copy = m;
  EXPECT_EQ(copy, m);
}

TEST(IdentityCMaps, DecodeFixedWidths) {
  const Bytes data = B({0x00, 0x41, 0x00});
  EXPECT_EQ(IdentityCMap().decode(data), (Cids{0x41}));
  EXPECT_EQ(IdentityCMapByte().decode(data), (Cids{0, 0x41, 0}));
  EXPECT_EQ(IdentityCMap().decode(B({0xFF, 0xFF, 0x01, 0x02})), (Cids{0xFFFF, 0x102}));
  EXPECT_TRUE(IdentityCMap(true).is_vertical());
  EXPECT_FALSE(IdentityCMapByte().is_vertical());
  const DynCMap dyn(IdentityCMapByte{true});
  EXPECT_TRUE(dyn.is_vertical());
  EXPECT_EQ(dyn.decode(data), (Cids{0, 0x41, 0}));
  EXPECT_TRUE(dyn.identity_byte());
  EXPECT_FALSE(dyn.cmap());
  EXPECT_EQ(DynCMap().decode(data), Cids{});
}

TEST(CMapDB, NameRules) {
  for (const char* n : {"Identity-V", "OneByteIdentityV", "UniJIS-UCS2-V", "V"}) EXPECT_TRUE(CMapDB::is_vertical(n)) << n;
  for (const char* n : {"H", "Identity-H", "", "Identity-v"}) EXPECT_FALSE(CMapDB::is_vertical(n)) << n;

  for (const char* n : {"Identity-H", "Identity-V", "DLIdent-H", "DLIdent-V"}) EXPECT_TRUE(CMapDB::is_identity_cmap(n));
  for (const char* n : {"identity-h", "Identity", "OneByteIdentityH", "Identity-H "}) {
    EXPECT_FALSE(CMapDB::is_identity_cmap(n)) << n;
  }
  EXPECT_TRUE(CMapDB::is_identity_cmap_byte("OneByteIdentityH"));
  EXPECT_TRUE(CMapDB::is_identity_cmap_byte("OneByteIdentityV"));
  EXPECT_FALSE(CMapDB::is_identity_cmap_byte("Identity-H"));

  const char* cjk[] = {"H", "V", "EUC-H", "EUC-V", "B5pc-H", "B5pc-V", "GBK-EUC-H", "GBK-EUC-V", "90ms-RKSJ-H",
                       "90ms-RKSJ-V", "90pv-RKSJ-H", "90pv-RKSJ-V", "KSCms-UHC-H", "KSCms-UHC-V", "UniGB-UCS2-H",
                       "UniGB-UCS2-V", "UniJIS-UCS2-H", "UniJIS-UCS2-V", "UniGB-UTF16-H", "UniGB-UTF16-V",
                       "UniKS-UTF16-H", "UniKS-UTF16-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V", "UniCNS-UTF16-H",
                       "UniCNS-UTF16-V"};
  EXPECT_EQ(std::size(cjk), 26u);
  for (const char* n : cjk) EXPECT_TRUE(CMapDB::is_cjk_2byte_cmap(n)) << n;
  for (const char* n : {"h", "Identity-H", "UniCNS-UCS2-H", "UniKS-UCS2-H", "UniJIS-UCS2-HW-H", "OneByteIdentityH", ""}) {
    EXPECT_FALSE(CMapDB::is_cjk_2byte_cmap(n)) << n;
  }
}
