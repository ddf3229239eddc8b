#include "quarnel/device/text_converter.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quarnel {

void TextConverter::receive_layout(const LTPage& page) {
  if (showpageno_) write(fmt::format("Page {}\n", page.pageid));
  render_children(page.container);
  write("\f");
}

void TextConverter::render_children(const LTLayoutContainer& container) {
  // Nested figures and pages come from the file: walk them with an explicit
  // stack of (container, next child) so depth costs no native stack.
  std::vector<std::pair<const LTLayoutContainer*, std::size_t>> stack;
  stack.emplace_back(&container, 0);
  while (!stack.empty()) {
    auto& [c, next] = stack.back();
    if (next == c->items.size()) {
      stack.pop_back();
      continue;
    }
    const LTItem& item = c->items[next++];
    if (const LTLayoutContainer* nested = item.nested_container()) {
      stack.emplace_back(nested, 0);
    } else {
      render_item(item);
    }
  }
}

void TextConverter::render_item(const LTItem& item) {
  switch (item.kind()) {
    case LTItemKind::kChar: write(std::get<LTChar>(item.value).get_text()); break;
    case LTItemKind::kAnno: write(std::get<LTAnno>(item.value).get_text()); break;
    case LTItemKind::kTextLine: write(std::get<TextLineType>(item.value).get_text()); break;
    case LTItemKind::kTextBox:
      write(std::get<TextBoxType>(item.value).get_text());
      write("\n");
      break;
    case LTItemKind::kFigure:
    case LTItemKind::kPage:
      if (const LTLayoutContainer* nested = item.nested_container()) render_children(*nested);
      break;
    case LTItemKind::kCurve:
    case LTItemKind::kLine:
    case LTItemKind::kRect:
    case LTItemKind::kImage: break;
  }
}

}  // namespace quarnel
