// Hands out font identifiers: small positive integers, optionally remembered
// per object number so that one font object always gets the same one. Every
// page run builds a fresh manager; it holds no fonts and no document.
#pragma once

#include <cstdint>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>

namespace quarnel {

class PDFResourceManager {
 public:
  explicit PDFResourceManager(bool caching = true) noexcept : caching_(caching) {}
  static PDFResourceManager with_caching(bool caching) noexcept { return PDFResourceManager(caching); }

  // The font dictionary is not read; the identifier depends only on `objid`.
  template <class Spec>
  std::uint64_t get_font(std::optional<std::uint64_t> objid, const Spec& /*spec*/) {
    return get_font_id(objid);
  }
  std::uint64_t get_font_id(std::optional<std::uint64_t> objid);

  bool caching() const noexcept { return caching_; }
  std::uint64_t next_font_id() const noexcept { return next_font_id_; }
  const boost::unordered_flat_map<std::uint64_t, std::uint64_t>& cached_fonts() const noexcept { return cached_fonts_; }

 private:
  bool caching_;
  boost::unordered_flat_map<std::uint64_t, std::uint64_t> cached_fonts_;
  std::uint64_t next_font_id_ = 1;
};

}  // namespace quarnel
