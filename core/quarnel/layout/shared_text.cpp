/*
 * Copies a view's bytes into one newly allocated shared buffer; an empty view returns early and
 * allocates nothing.
 */
#include "quarnel/layout/shared_text.hpp"

#include <cstring>

namespace quarnel {

SharedText::SharedText(std::string_view s) : size_(s.size()) {
  if (s.empty()) return;
  std::shared_ptr<char[]> buf = std::make_shared_for_overwrite<char[]>(s.size());
  std::memcpy(buf.get(), s.data(), s.size());
  data_ = std::move(buf);
}

}  // namespace quarnel
