// NameDict: entries in insertion order whatever the hash, a repeated key
// replacing its value where it stands, erase keeping the others' order, and
// the index that keeps a large dictionary's work linear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/model/name_dict.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/parser/token.hpp"

using namespace quarnel;

namespace {

using Dict = NameDict<int>;
using Entries = std::vector<std::pair<std::string, int>>;

Entries entries_of(const Dict& d) { return Entries(d.begin(), d.end()); }

std::vector<std::string> keys_of(const PDFDict& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

// n keys in an order that neither sorting nor hashing gives: a fixed
// shuffle of names of varied length.
std::vector<std::string> shuffled_keys(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back(std::string(1 + i % 5, static_cast<char>('a' + i % 26)) + std::to_string(i));
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

// The keys set in order, key i to the value i: the dictionary and the
// entries it should list.
std::pair<Dict, Entries> filled(const std::vector<std::string>& keys) {
  Dict d;
  Entries expected;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    d.set(keys[i], static_cast<int>(i));
    expected.emplace_back(keys[i], static_cast<int>(i));
  }
  return {std::move(d), std::move(expected)};
}

// Sizes on both sides of the point where the index starts.
const std::size_t kSizes[] = {1, 3, Dict::kLinearMax, Dict::kLinearMax + 1, 100, 5000};

TEST(NameDictOrder, IterationFollowsInsertion) {
  for (const std::size_t n : kSizes) {
    SCOPED_TRACE(n);
    const auto keys = shuffled_keys(n);
    auto [d, expected] = filled(keys);
    EXPECT_EQ(entries_of(d), expected);
    std::size_t found = 0;
    for (std::size_t i = 0; i < n; ++i) found += d.get(keys[i]) && *d.get(keys[i]) == static_cast<int>(i);
    EXPECT_EQ(found, n);
    EXPECT_EQ(d.get("absent"), nullptr);
    // A copy keeps the order and finds every key.
    const Dict copy = d;
    EXPECT_EQ(entries_of(copy), expected);
    EXPECT_NE(copy.get(keys[n - 1]), nullptr);
  }
}

TEST(NameDictOrder, RepeatedKeyReplacesInPlace) {
  for (const std::size_t n : kSizes) {
    SCOPED_TRACE(n);
    const auto keys = shuffled_keys(n);
    Dict d;
    for (std::size_t i = 0; i < n; ++i) d.set(keys[i], static_cast<int>(i));
    Entries expected = entries_of(d);
    d.set(keys[0], -1);  // set replaces
    expected[0].second = -1;
    auto [it, added] = d.emplace(keys[n - 1], -2);  // emplace keeps the value there
    EXPECT_FALSE(added);
    EXPECT_EQ(it->first, keys[n - 1]);
    EXPECT_EQ(entries_of(d), expected);
    EXPECT_EQ(*d.get(keys[0]), -1);
  }
  // A braced list with a repeated key: the later value, at the first place.
  const Dict listed{{"B", 1}, {"A", 2}, {"B", 3}};
  EXPECT_EQ(entries_of(listed), (Entries{{"B", 3}, {"A", 2}}));
}

TEST(NameDictOrder, EraseKeepsTheOthersInOrder) {
  for (const std::size_t n : kSizes) {
    SCOPED_TRACE(n);
    const auto keys = shuffled_keys(n);
    auto [d, expected] = filled(keys);
    // The middle, then the last, then the first entry.
    for (const std::size_t at : {n / 2, n - 1, std::size_t{0}}) {
      if (expected.empty() || at >= expected.size()) continue;
      const std::string key = expected[at].first;
      EXPECT_TRUE(d.erase(key));
      EXPECT_FALSE(d.erase(key));
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
      EXPECT_EQ(entries_of(d), expected);
      EXPECT_EQ(d.get(key), nullptr);
    }
    // Every remaining key is still found, at its new place.
    std::size_t found = 0;
    for (const auto& [k, v] : expected) found += d.get(k) && *d.get(k) == v;
    EXPECT_EQ(found, expected.size());
    // A key set again after its erase goes to the end.
    d.set(keys[0], 7);
    expected.emplace_back(keys[0], 7);
    EXPECT_EQ(entries_of(d), expected);
  }
}

// The literal model: a vector searched from the front. Random operations on
// a pool of keys cross the index threshold both ways.
TEST(NameDictOrder, MatchesALinearModelUnderRandomOperations) {
  const auto pool = shuffled_keys(3 * Dict::kLinearMax);
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Dict d;
    Entries model;
    auto model_find = [&](const std::string& k) {
      for (std::size_t i = 0; i < model.size(); ++i) {
        if (model[i].first == k) return i;
      }
      return model.size();
    };
    for (int step = 0; step < 20000; ++step) {
      const std::string& k = pool[rng() % pool.size()];
      const int v = static_cast<int>(rng() % 1000);
      const std::size_t at = model_find(k);
      // Erase a little less often than insert, so the size wanders around
      // the threshold.
      switch (rng() % 7) {
        case 0:
        case 1:
          ASSERT_EQ(d.erase(k), at < model.size());
          if (at < model.size()) model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 2:
          d.emplace(k, v);
          if (at == model.size()) model.emplace_back(k, v);
          break;
        default:
          d.set(k, v);
          if (at == model.size()) {
            model.emplace_back(k, v);
          } else {
            model[at].second = v;
          }
      }
      const int* got = d.get(k);
      ASSERT_EQ(got != nullptr, model_find(k) < model.size());
      if (step % 97 == 0) {
        ASSERT_EQ(entries_of(d), model) << "step " << step;
      }
    }
    EXPECT_EQ(entries_of(d), model);
  }
}

// Keys that collide under the string hash of many runtimes (31 * h + c):
// "Aa" and "BB" hash alike, so every string of 17 such blocks does too. The
// dictionary's own hash is seeded, so they spread; the key comparisons of
// inserting and looking up all of them stay a small multiple of their count
// (a linear search, or an index they all collided in, needs billions).
struct CountingEqual {
  static inline std::size_t calls = 0;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    ++calls;
    return a == b;
  }
};

TEST(NameDictLarge, CollidingKeysCostLinearWork) {
  constexpr std::size_t kBlocks = 17;
  constexpr std::size_t n = std::size_t{1} << kBlocks;
  auto key = [](std::size_t bits) {
    std::string s;
    for (std::size_t b = 0; b < kBlocks; ++b) s += (bits >> b) & 1 ? "BB" : "Aa";
    return s;
  };
  NameDict<std::uint32_t, NameHash, CountingEqual> d;
  CountingEqual::calls = 0;
  for (std::size_t i = 0; i < n; ++i) {
    d.set(key(i), static_cast<std::uint32_t>(i));
    // Checked as it grows, so that a quadratic dictionary fails early
    // instead of running for hours.
    if (i % 4096 == 4095) {
      ASSERT_LE(CountingEqual::calls, 4 * (i + 1)) << "after " << i + 1 << " keys";
    }
  }
  ASSERT_EQ(d.size(), n);
  CountingEqual::calls = 0;
  std::size_t found = 0;
  for (std::size_t i = 0; i < n; i += 7) found += d.get(key(i)) != nullptr && *d.get(key(i)) == i;
  EXPECT_EQ(found, (n + 6) / 7);
  EXPECT_LE(CountingEqual::calls, 4 * 2 * ((n + 6) / 7));
  // The order is still the insertion order.
  std::size_t in_order = 0;
  std::uint32_t expect = 0;
  for (const auto& [k, v] : d) in_order += v == expect++;
  EXPECT_EQ(in_order, n);
}

// The values that hold dictionaries: parsed from a "<< >>" body, copied as a
// nested value, and converted between token and object forms, keys stay in
// the order they were written.
TEST(NameDictOrder, DictionaryValuesKeepTheWrittenOrder) {
  const std::vector<std::string> keys = shuffled_keys(40);
  PSTokenArray items;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    items.push_back(PSToken::literal(keys[i]));
    items.push_back(PSToken::integer(static_cast<std::int64_t>(i)));
  }
  items.push_back(PSToken::literal(keys[3]));  // a repeated key: value replaced, place kept
  items.push_back(PSToken::integer(-1));
  const PSTokenDict tokens = PSTokenDict::from_items(items);
  std::vector<std::string> token_keys;
  for (const auto& [k, v] : tokens) token_keys.push_back(k);
  EXPECT_EQ(token_keys, keys);
  EXPECT_EQ(*tokens.get(keys[3])->int_ptr(), -1);
  // A token copy is a nested-value clone.
  const PSToken original = PSToken::dict(tokens);
  const PSToken copy = original;
  std::vector<std::string> copied_keys;
  for (const auto& [k, v] : *copy.dict_ptr()) copied_keys.push_back(k);
  EXPECT_EQ(copied_keys, keys);

  PDFDict inner;
  for (const auto& k : keys) inner.set(k, PDFObject(PDFArray{PDFObject::name(k)}));
  PDFDict outer;
  outer.set("Z", PDFObject(inner));
  outer.set("A", PDFObject(PDFStream(inner, Bytes{})));
  const PDFObject copied(outer);
  EXPECT_EQ(keys_of(*copied.dict_ptr()), (std::vector<std::string>{"Z", "A"}));
  EXPECT_EQ(keys_of(*copied.dict_ptr()->get("Z")->dict_ptr()), keys);
  EXPECT_EQ(keys_of(copied.dict_ptr()->get("A")->stream_ptr()->attrs), keys);
  EXPECT_EQ(*copied.dict_ptr()->get("Z")->dict_ptr()->get(keys[39])->array_ptr()->front().name_ptr(), keys[39]);
}

}  // namespace
