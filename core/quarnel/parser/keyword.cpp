/*
 * Turns the bytes of a word into a keyword number and back. The spelling list is measured and
 * hashed into a lookup table at compile time, and static_asserts reject a list or table that
 * breaks its rules. Keyword::lookup hashes a word, probes that table and confirms a hit by
 * comparing bytes; from_bytes builds on it and keeps a copy of the bytes when the word is not
 * listed. A keyword's number is also its index into the spelling and name lists, so they must
 * share one order.
 */
#include "quarnel/parser/keyword.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quarnel {

namespace {

// The longest spelling ("begincodespacerange"); longer words are Unknown
// without looking at their bytes.
constexpr std::size_t kMaxSpellingLength = 19;

constexpr std::size_t cstr_length(const char* s) noexcept {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

constexpr std::array<std::string_view, kKeywordCount> make_spellings() noexcept {
  std::array<std::string_view, kKeywordCount> out{};
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    out[i] = std::string_view(parser::kKeywordSpellings[i], cstr_length(parser::kKeywordSpellings[i]));
  }
  return out;
}

constexpr auto kSpellings = make_spellings();

// Open-addressing table from word to keyword number. The hash reads the
// length and three bytes only, so a lookup touches a word's bytes once more
// for the final comparison and never allocates.
constexpr std::size_t kSlotBits = 9;
constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;

// The word must not be empty, or the last index would wrap around; lookup rejects length 0 first.
// For "endobj" the bytes read are 0, 3 and 5: e, o and j.
constexpr std::size_t word_slot(std::string_view w) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(w[i])); };
  std::uint32_t h = static_cast<std::uint32_t>(w.size());
  h = h * 0x01000193u ^ byte(0);
  h = h * 0x01000193u ^ byte(w.size() / 2);
  h = h * 0x01000193u ^ byte(w.size() - 1);
  // The mask keeps just the low 9 bits, so the shifts first fold higher bits down into them.
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return h & (kSlotCount - 1);
}

struct SlotTable {
  std::array<std::uint8_t, kSlotCount> slot{};  // keyword number + 1, 0 = empty
  std::size_t longest_probe = 0;
  bool spellings_valid = true;
};

constexpr SlotTable make_slot_table() noexcept {
  SlotTable t;
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    std::string_view w = kSpellings[i];
    if (w.empty() || w.size() > kMaxSpellingLength) t.spellings_valid = false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kSpellings[j] == w) t.spellings_valid = false;
    }
    std::size_t s = word_slot(w);
    std::size_t probe = 0;
    while (t.slot[s] != 0) {
      s = (s + 1) & (kSlotCount - 1);
      ++probe;
    }
    // An entry is one byte, which limits the list to 255 keywords: i = 255 would store 256, which
    // wraps to 0 and reads as empty.
    t.slot[s] = static_cast<std::uint8_t>(i + 1);
    if (probe > t.longest_probe) t.longest_probe = probe;
  }
  return t;
}

constexpr SlotTable kSlots = make_slot_table();
static_assert(kSlots.spellings_valid, "keyword spellings must be unique and 1 to 19 bytes long");
static_assert(kSlots.longest_probe <= 4, "keyword hash spreads the table poorly");
static_assert(static_cast<std::size_t>(Kw::Unknown) == kKeywordCount);

}  // namespace

Kw Keyword::lookup(ByteView bytes) noexcept {
  const std::size_t n = bytes.size();
  if (n == 0 || n > kMaxSpellingLength) return Kw::Unknown;
  std::string_view w = as_chars(bytes);
  std::size_t s = word_slot(w);
  // Probing must step the same way as the table was filled. The first empty slot proves the word
  // absent, so the table needs at least one.
  for (;;) {
    std::uint8_t entry = kSlots.slot[s];
    if (entry == 0) return Kw::Unknown;
    std::string_view cand = kSpellings[entry - 1u];
    if (cand.size() == n) {
      // Words are at most 19 bytes: a plain loop beats a library call.
      std::size_t i = 0;
      while (i < n && cand[i] == w[i]) ++i;
      if (i == n) return static_cast<Kw>(entry - 1u);
    }
    s = (s + 1) & (kSlotCount - 1);
  }
}

Keyword Keyword::from_bytes(ByteView bytes) {
  Kw k = lookup(bytes);
  Keyword out(k);
  if (k == Kw::Unknown) out.unknown_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return out;
}

std::string_view Keyword::as_bytes() const noexcept {
  // This view points into the object's own bytes and must not outlive them. Unknown has no entry
  // in kSpellings, so it must not reach the index below.
  if (id_ == Kw::Unknown) return unknown_;
  return kSpellings[static_cast<std::size_t>(id_)];
}

std::string Keyword::debug_name() const {
  if (id_ != Kw::Unknown) return std::string(keyword_variant_name(id_));
  const auto* b = reinterpret_cast<const unsigned char*>(unknown_.data());
  // The bytes print as numbers: "ab" gives Unknown([97, 98]).
  return fmt::format("Unknown([{}])", fmt::join(b, b + unknown_.size(), ", "));
}

std::string_view keyword_spelling(Kw k) noexcept {
  auto i = static_cast<std::size_t>(k);
  return i < kKeywordCount ? kSpellings[i] : std::string_view{};
}

std::string_view keyword_variant_name(Kw k) noexcept {
  auto i = static_cast<std::size_t>(k);
  return i < kKeywordCount ? std::string_view(parser::detail::kKeywordNames[i]) : std::string_view("Unknown");
}

}  // namespace quarnel
