#include "quarnel/layout/text_line.hpp"

#include "quarnel/layout/bidi.hpp"

namespace quarnel {

std::string_view element_text(const TextLineElement& e) noexcept {
  if (const auto* c = std::get_if<LTChar>(&e)) return c->text;
  return std::get<LTAnno>(e).text;
}

std::string collect_reordered_text(std::span<const TextLineElement> elements) {
  std::size_t total = 0;
  for (const auto& e : elements) total += element_text(e).size();
  std::string joined;
  joined.reserve(total);
  for (const auto& e : elements) joined += element_text(e);
  return layout::reorder_text_for_output(std::move(joined));
}

}  // namespace quarnel
