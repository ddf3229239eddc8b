#include "quarnel/font/glyph_list.hpp"

#include "quarnel/font/generated/font_tables.hpp"

namespace quarnel {

namespace {

std::string_view name_at(std::size_t i) noexcept {
  using namespace font::detail;
  return {kGlyphNames + kGlyphNameStarts[i], static_cast<std::size_t>(kGlyphNameStarts[i + 1] - kGlyphNameStarts[i])};
}

}  // namespace

GlyphListEntry GlyphListView::iterator::operator*() const noexcept {
  return {name_at(index_), font::detail::kGlyphCodes[index_]};
}

std::size_t GlyphListView::size() const noexcept { return font::detail::kGlyphNameCount; }

const std::uint32_t* glyph_to_char(std::string_view name) noexcept {
  using namespace font::detail;
  // Names from a file can be of any length; none of the list is longer, so
  // a long one is turned away before it is hashed.
  if (name.empty() || name.size() > kGlyphNameMaxLength) return nullptr;
  const std::uint64_t hash = glyph_name_hash(name);
  const std::size_t i = kGlyphHashSlots[glyph_hash_slot(hash, kGlyphHashSeeds[hash % kGlyphHashBuckets])];
  return name_at(i) == name ? &kGlyphCodes[i] : nullptr;
}

std::string_view glyph_list_text() noexcept { return font::detail::glyph_list_text(); }

}  // namespace quarnel
