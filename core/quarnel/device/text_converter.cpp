#include "quarnel/device/text_converter.hpp"

#include <fmt/format.h>

#include "quarnel/device/detail/converter_support.hpp"

namespace quarnel {

void TextConverter::receive_layout(const LTPage& page) {
  if (showpageno_) write(fmt::format("Page {}\n", page.pageid));
  render_children(page.container);
  write("\f");
}

namespace {

// Figures and nested pages only pass their children on.
struct TextWalker {
  TextConverter& conv;
  void leaf(const LTItem& item) { conv.render_item(item); }
  bool enter(const LTItem& /*item*/) { return true; }
  void leave(const LTItem& /*item*/) {}
};

}  // namespace

void TextConverter::render_children(const LTLayoutContainer& container) {
  TextWalker walker{*this};
  device::detail::walk_items(container.items, walker);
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
