// The glyph-name table against the map parsed line by line from the list's
// own text, which is how the library used to build it: every name of the
// list, names close to them and random names must find the same code point,
// or nothing in both.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/font/detail/hex.hpp"
#include "quarnel/font/detail/unicode_text.hpp"
#include "quarnel/font/glyph_list.hpp"

using namespace quarnel;

namespace {

// Keys view the list text.
using ReferenceMap = std::map<std::string_view, std::uint32_t>;

ReferenceMap parse_reference(std::string_view text) {
  ReferenceMap map;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto semi = line.find(';');
    if (semi == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, semi);
    const std::string_view code = font::detail::trim_space(line.substr(semi + 1));
    // Lines listing several code points contain blanks and fail here.
    const auto value = font::detail::parse_hex_u32(code);
    if (!value || !font::detail::is_scalar_value(*value)) continue;
    map.insert_or_assign(name, *value);
  }
  return map;
}

const ReferenceMap& reference() {
  static const ReferenceMap map = parse_reference(glyph_list_text());
  return map;
}

// Every name of the list, with its code points, including those the table
// leaves out.
std::vector<std::string_view> all_list_names() {
  std::vector<std::string_view> names;
  std::string_view text = glyph_list_text();
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = text.substr(nl + 1);
    if (line.front() != '#') names.push_back(line.substr(0, line.find(';')));
  }
  return names;
}

void expect_same_as_reference(std::string_view name) {
  const auto it = reference().find(name);
  const std::uint32_t* got = glyph_to_char(name);
  if (it == reference().end()) {
    EXPECT_EQ(got, nullptr) << "'" << name << "' found " << (got ? *got : 0);
  } else {
    ASSERT_NE(got, nullptr) << "'" << name << "' not found";
    EXPECT_EQ(*got, it->second) << name;
  }
}

}  // namespace

TEST(GlyphList, TextHasTheCountsOfTheList) {
  const std::string_view text = glyph_list_text();
  EXPECT_EQ(text.size(), 78060u);
  std::size_t lines = 0, comments = 0, multi = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string_view::npos) << "every line ends with a line feed";
    const std::string_view line = text.substr(pos, nl - pos);
    ++lines;
    if (line.front() == '#') {
      ++comments;
    } else if (line.find(' ') != std::string_view::npos) {
      ++multi;
    }
    pos = nl + 1;
  }
  EXPECT_EQ(comments, 44u);
  EXPECT_EQ(lines - comments, 4281u);
  EXPECT_EQ(multi, 81u);
  EXPECT_EQ(reference().size(), 4200u);
}

// A few values checked by hand, so that a fault shared by the reference
// parser and the generator cannot hide.
TEST(GlyphList, KnownNames) {
  const struct {
    const char* name;
    std::uint32_t cp;  // 0: not in the table
  } cases[] = {
      {"A", 0x41},           {"a", 0x61},           {"AE", 0xC6},       {"ae", 0xE6},
      {"Euro", 0x20AC},      {"nbspace", 0xA0},     {"commaaccent", 0xF6C3},
      {"zukatakana", 0x30BA},  // the last line of the list
      {"dalethatafpatah", 0},  // several code points
      {"Ae", 0},             {"EURO", 0},           {"eUro", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t* got = glyph_to_char(c.name);
    if (c.cp == 0) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, c.cp);
    }
  }
}

TEST(GlyphList, EveryNameOfTheListFindsWhatTheTextSays) {
  const std::vector<std::string_view> names = all_list_names();
  ASSERT_EQ(names.size(), 4281u);
  for (std::string_view name : names) expect_same_as_reference(name);
}

TEST(GlyphList, WalkingTheTableGivesTheReferenceInListOrder) {
  const GlyphListView table = glyphname2unicode();
  EXPECT_EQ(table.size(), reference().size());
  auto ref = reference().begin();  // std::map: by the bytes of the name
  std::size_t n = 0;
  for (const auto& [name, cp] : table) {
    ASSERT_NE(ref, reference().end());
    EXPECT_EQ(name, ref->first);
    EXPECT_EQ(cp, ref->second) << name;
    ++ref;
    ++n;
  }
  EXPECT_EQ(n, reference().size());
}

// Names one edit away from a listed one: each variant of every name of the
// list. Variants that happen to be listed names must find their own value.
TEST(GlyphList, NearMissesOfEveryName) {
  using Variants = std::function<std::vector<std::string>(std::string_view)>;
  const struct {
    const char* what;
    Variants variants;
  } cases[] = {
      {"every proper prefix",
       [](std::string_view n) {
         std::vector<std::string> out;
         for (std::size_t k = 0; k < n.size(); ++k) out.emplace_back(n.substr(0, k));
         return out;
       }},
      {"first byte dropped",
       [](std::string_view n) { return std::vector<std::string>{std::string(n.substr(1))}; }},
      {"one letter in the other case",
       [](std::string_view n) {
         std::vector<std::string> out;
         for (std::size_t k = 0; k < n.size(); ++k) {
           std::string s(n);
           if (s[k] >= 'a' && s[k] <= 'z') s[k] = static_cast<char>(s[k] - 32);
           else if (s[k] >= 'A' && s[k] <= 'Z') s[k] = static_cast<char>(s[k] + 32);
           else continue;
           out.push_back(std::move(s));
         }
         return out;
       }},
      {"one byte appended",
       [](std::string_view n) {
         std::vector<std::string> out;
         for (const char c : {'a', 'A', '0', '.', ';', ' ', '\0', '\xFF'}) out.push_back(std::string(n) + c);
         return out;
       }},
      {"doubled", [](std::string_view n) { return std::vector<std::string>{std::string(n) + std::string(n)}; }},
  };
  const std::vector<std::string_view> names = all_list_names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::string_view name : names) {
      for (const std::string& v : c.variants(name)) expect_same_as_reference(v);
    }
  }
}

TEST(GlyphList, NamesOfNoListedShape) {
  const std::string longest(reference().begin()->first);
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"empty", ""},
      {"a comment line", "# Name:          Adobe Glyph List"},
      {"a code point", "0041"},
      {"a NUL byte", std::string(1, '\0')},
      {"a name and a NUL", std::string("A\0", 2)},
      {"a name with a suffix", "A.sc"},
      {"a ligature of names", "f_i"},
      {"high bytes", "\xC3\x86"},
      {"40 bytes", std::string(40, 'a')},
      {"a name repeated to 1 MiB", [] {
         std::string s;
         while (s.size() < (1u << 20)) s += "Aacute";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_same_as_reference(c.name);
    EXPECT_EQ(glyph_to_char(c.name), nullptr);
  }
}

// The lookup reads the name's bytes only: a name that is the front of a
// longer buffer, as a view into a file is, finds the listed name.
TEST(GlyphList, ViewsIntoLongerBuffersReadOnlyTheirBytes) {
  const std::string_view text = glyph_list_text();
  const auto at = text.find("\nAEacute;");
  ASSERT_NE(at, std::string_view::npos);
  expect_same_as_reference(text.substr(at + 1, 2));  // "AE"
  expect_same_as_reference(text.substr(at + 1, 7));  // "AEacute"
  expect_same_as_reference(text.substr(at + 1, 1));  // "A"
  ASSERT_NE(glyph_to_char(text.substr(at + 1, 2)), nullptr);
}

// Random names over the list's own bytes, and random edits of listed names.
TEST(GlyphList, RandomNamesAgreeWithTheReference) {
  std::string alphabet;
  for (const auto& [name, cp] : reference()) {
    for (const char c : name) {
      if (alphabet.find(c) == std::string::npos) alphabet += c;
    }
  }
  const std::vector<std::string_view> names = all_list_names();
  std::mt19937_64 rng(20240613);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t found = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string s;
    if (round % 2 == 0) {
      const std::size_t len = 1 + pick(12);
      for (std::size_t i = 0; i < len; ++i) s += alphabet[pick(alphabet.size())];
    } else {
      s = std::string(names[pick(names.size())]);
      const std::size_t edits = 1 + pick(2);
      for (std::size_t e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t k = pick(s.size());
        switch (pick(3)) {
          case 0: s[k] = alphabet[pick(alphabet.size())]; break;
          case 1: s.erase(k, 1); break;
          default: s.insert(k, 1, alphabet[pick(alphabet.size())]); break;
        }
      }
    }
    expect_same_as_reference(s);
    if (glyph_to_char(s)) ++found;
    if (::testing::Test::HasFailure()) break;
  }
  // Single-letter and edited names hit listed ones now and then: the run
  // exercised both answers.
  EXPECT_GT(found, 100u);
}
