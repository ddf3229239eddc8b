#include <gtest/gtest.h>

#include <random>
#include <string>

#include "quarnel/parser/keyword.hpp"

using namespace quarnel;

namespace {

Kw kw_at(std::size_t i) { return static_cast<Kw>(i); }

// The literal definition of the table: a linear search over the spellings.
Kw linear_lookup(std::string_view word) {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    if (word == detail::kKeywordSpellings[i]) return kw_at(i);
  }
  return Kw::Unknown;
}

TEST(Keyword, EverySpellingRoundTrips) {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    Kw k = kw_at(i);
    SCOPED_TRACE(detail::kKeywordNames[i]);
    Keyword kw(k);
    EXPECT_EQ(kw.as_bytes(), std::string_view(detail::kKeywordSpellings[i]));
    EXPECT_EQ(Keyword::from_bytes(kw.as_bytes()), kw);
    EXPECT_EQ(Keyword::lookup(as_bytes(kw.as_bytes())), k);
    EXPECT_EQ(keyword_spelling(k), kw.as_bytes());
    EXPECT_EQ(kw.debug_name(), detail::kKeywordNames[i]);
    EXPECT_EQ(keyword_variant_name(k), detail::kKeywordNames[i]);
  }
  EXPECT_EQ(static_cast<std::size_t>(Kw::Unknown), kKeywordCount);
}

TEST(Keyword, ListedWords) {
  struct Case {
    std::string_view word;
    Kw expected;
  };
  const Case cases[] = {
      {"q", Kw::Qq},
      {"Q", Kw::Q},
      {"w", Kw::Ww},
      {"W", Kw::WClip},
      {"W*", Kw::WStar},
      {"TD", Kw::TD},
      {"Td", Kw::Td},
      {"TJ", Kw::TJ},
      {"Tj", Kw::Tj},
      {"'", Kw::Quote},
      {"\"", Kw::DoubleQuote},
      {"begincodespacerange", Kw::BeginCodeSpaceRange},
      {"begincodespacerangex", Kw::Unknown},
      {"FontDirectory", Kw::FontDirectory},
      {"fontdirectory", Kw::Unknown},
      {"string", Kw::PsString},
      {"True", Kw::Unknown},
      {"null", Kw::Null},
      {"", Kw::Unknown},
      {"R", Kw::R},
      {"r", Kw::Unknown},
      {"BDC", Kw::BDC},
      {"bdc", Kw::Unknown},
      {"d0", Kw::D0},
      {"f*", Kw::FStar},
      {"f**", Kw::Unknown},
      {"T", Kw::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(Keyword::lookup(as_bytes(c.word)), c.expected);
    Keyword kw = Keyword::from_bytes(c.word);
    EXPECT_EQ(kw.id(), c.expected);
    EXPECT_EQ(kw.as_bytes(), c.word);
    EXPECT_EQ(Keyword::from_bytes(kw.as_bytes()), kw);
  }
}

TEST(Keyword, UnknownKeepsBytesAndPrintsThem) {
  Keyword e5 = Keyword::from_bytes("e5");
  EXPECT_EQ(e5.id(), Kw::Unknown);
  EXPECT_EQ(e5.debug_name(), "Unknown([101, 53])");
  EXPECT_EQ(Keyword::from_bytes("").debug_name(), "Unknown([])");
  EXPECT_EQ(Keyword::from_bytes(std::string_view("\xff\x00", 2)).debug_name(), "Unknown([255, 0])");
  EXPECT_EQ(Keyword::from_bytes("abc").as_bytes(), "abc");
  EXPECT_EQ(Keyword(Kw::DoubleQuote).as_bytes(), "\x22");
  EXPECT_EQ(Keyword(Kw::ArrayEnd).debug_name(), "ArrayEnd");
  EXPECT_EQ(Keyword(Kw::TStar).debug_name(), "TStar");
  EXPECT_EQ(Keyword(Kw::PsString).debug_name(), "PsString");
}

TEST(Keyword, EqualityComparesUnknownBytes) {
  EXPECT_EQ(Keyword::from_bytes("abc"), Keyword::from_bytes("abc"));
  EXPECT_NE(Keyword::from_bytes("abc"), Keyword::from_bytes("abd"));
  EXPECT_EQ(Keyword::from_bytes(""), Keyword(Kw::Unknown));
  EXPECT_NE(Keyword::from_bytes("q"), Keyword::from_bytes("Q"));
  Keyword copy = Keyword::from_bytes("a-rather-long-unknown-operator-name");
  Keyword again = copy;
  EXPECT_EQ(again, copy);
  EXPECT_EQ(again.as_bytes(), "a-rather-long-unknown-operator-name");
}

// Near misses of every spelling: one byte more or less, a byte changed, the
// case flipped. Each must be Unknown unless it happens to be another spelling.
TEST(Keyword, NearMissesOfEverySpellingAgreeWithLinearSearch) {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    std::string w = detail::kKeywordSpellings[i];
    std::vector<std::string> variants = {w + "x", w + "*", "x" + w, w.substr(0, w.size() - 1), w.substr(1)};
    for (std::size_t j = 0; j < w.size(); ++j) {
      std::string changed = w;
      changed[j] = static_cast<char>(changed[j] ^ 0x20);
      variants.push_back(changed);
      changed[j] = static_cast<char>(w[j] + 1);
      variants.push_back(changed);
    }
    for (const auto& v : variants) {
      SCOPED_TRACE(v);
      EXPECT_EQ(Keyword::lookup(as_bytes(v)), linear_lookup(v));
    }
  }
}

TEST(Keyword, RandomWordsAgreeWithLinearSearch) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "abcdefghilmnoprstuvwxyBCDEFGIJKLMNPQRSTWXY01*'\"[]<>{}";
  std::uniform_int_distribution<std::size_t> len(0, 21);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> spelling(0, kKeywordCount - 1);
  std::size_t hits = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string w;
    if (round % 2 == 0) {
      std::size_t n = len(rng);
      for (std::size_t i = 0; i < n; ++i) w.push_back(alphabet[pick(rng)]);
    } else {
      w = detail::kKeywordSpellings[spelling(rng)];
      if (!w.empty()) w[std::uniform_int_distribution<std::size_t>(0, w.size() - 1)(rng)] = alphabet[pick(rng)];
    }
    Kw expected = linear_lookup(w);
    if (expected != Kw::Unknown) ++hits;
    ASSERT_EQ(Keyword::lookup(as_bytes(w)), expected) << w;
  }
  EXPECT_GT(hits, 1000u);
}

}  // namespace
