#include "quarnel/device/xml_converter.hpp"

#include <deque>
#include <numeric>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <unicode/utf8.h>

#include "quarnel/device/detail/converter_support.hpp"
#include "quarnel/layout/bidi.hpp"
#include "quarnel/utils/numbers.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel {

namespace device::detail {

namespace {

// The scalar values of a UTF-8 text; a malformed sequence counts as U+FFFD.
std::vector<char32_t> scalars_of(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c));
  }
  return out;
}

// The element order that follows the visual text character by character, or
// nothing when some element is not exactly one character or some visual
// character finds no free element.
std::optional<std::vector<std::size_t>> match_elements(std::span<const TextLineElement> elements,
                                                       const std::vector<char32_t>& visual) {
  boost::unordered_flat_map<char32_t, std::deque<std::size_t>> queues;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::vector<char32_t> cs = scalars_of(element_text(elements[i]));
    if (cs.size() != 1) return std::nullopt;
    queues[cs[0]].push_back(i);
  }
  std::vector<std::size_t> order;
  order.reserve(elements.size());
  for (char32_t c : visual) {
    const auto q = queues.find(c);
    if (q == queues.end() || q->second.empty()) return std::nullopt;
    order.push_back(q->second.front());
    q->second.pop_front();
  }
  if (order.size() != elements.size()) return std::nullopt;
  return order;
}

}  // namespace

std::vector<std::size_t> visual_element_order(std::span<const TextLineElement> elements) {
  std::vector<std::size_t> stored(elements.size());
  std::iota(stored.begin(), stored.end(), std::size_t{0});
  std::string logical;
  for (const auto& e : elements) logical += element_text(e);
  const std::string visual = layout::reorder_text_per_line(logical);
  if (visual == logical) return stored;
  const std::vector<char32_t> visual_cs = scalars_of(visual);
  if (auto order = match_elements(elements, visual_cs)) return std::move(*order);
  std::vector<char32_t> logical_cs = scalars_of(logical);
  std::reverse(logical_cs.begin(), logical_cs.end());
  if (logical_cs == visual_cs) std::reverse(stored.begin(), stored.end());
  return stored;
}

}  // namespace device::detail

XMLConverter::XMLConverter(ByteSink& outfp, std::string codec, std::int32_t pageno,
                           std::optional<LAParams> laparams)
    : ConverterBase(outfp, std::move(codec), pageno, std::move(laparams)) {
  if (this->codec().empty()) {
    write("<?xml version=\"1.0\" ?>\n");
  } else {
    write(fmt::format("<?xml version=\"1.0\" encoding=\"{}\" ?>\n", this->codec()));
  }
  write("<pages>\n");
}

XMLConverter XMLConverter::with_options(ByteSink& outfp, std::string codec, std::int32_t pageno,
                                        std::optional<LAParams> laparams, bool stripcontrol) {
  XMLConverter conv(outfp, std::move(codec), pageno, std::move(laparams));
  conv.set_stripcontrol(stripcontrol);
  return conv;
}

void XMLConverter::render_char(const LTChar& c) {
  write(fmt::format("<text font=\"{}\" bbox=\"{}\" size=\"{}\">", device::detail::attribute_name(c.fontname.view()),
                    bbox2str(c.bbox()), format_fixed3(c.size)));
  write_text(layout::normalize_presentation_forms_for_output(c.get_text()), Escape::kMarkup);
  write("</text>\n");
}

void XMLConverter::render_anno(const LTAnno& a) {
  write("<text>");
  write_text(layout::normalize_presentation_forms_for_output(a.get_text()), Escape::kMarkup);
  write("</text>\n");
}

void XMLConverter::render_textline_element(const TextLineElement& e) {
  if (const auto* c = std::get_if<LTChar>(&e)) {
    render_char(*c);
  } else {
    render_anno(std::get<LTAnno>(e));
  }
}

void XMLConverter::render_textline_elements_with_bidi(std::span<const TextLineElement> elements) {
  // Trailing newline annotations are written last, after the reordered core.
  std::size_t core = elements.size();
  while (core > 0) {
    const auto* a = std::get_if<LTAnno>(&elements[core - 1]);
    if (!a || a->text != "\n") break;
    --core;
  }
  const auto head = elements.first(core);
  for (std::size_t i : device::detail::visual_element_order(head)) render_textline_element(head[i]);
  for (const auto& e : elements.subspan(core)) render_textline_element(e);
}

void XMLConverter::render_textline(const Rect& bbox, std::span<const TextLineElement> elements) {
  write(fmt::format("<textline bbox=\"{}\">\n", bbox2str(bbox)));
  render_textline_elements_with_bidi(elements);
  write("</textline>\n");
}

void XMLConverter::render_leaf(const LTItem& item) {
  switch (item.kind()) {
    case LTItemKind::kChar: render_char(std::get<LTChar>(item.value)); break;
    case LTItemKind::kAnno: render_anno(std::get<LTAnno>(item.value)); break;
    case LTItemKind::kCurve: {
      const auto& c = std::get<LTCurve>(item.value);
      write(fmt::format("<curve linewidth=\"{}\" bbox=\"{}\" pts=\"{}\"/>\n", saturating_trunc_i32(c.linewidth),
                        bbox2str(c.bbox()), c.get_pts()));
      break;
    }
    case LTItemKind::kLine: {
      const auto& l = std::get<LTLine>(item.value);
      write(fmt::format("<line linewidth=\"{}\" bbox=\"{}\" />\n", saturating_trunc_i32(l.curve.linewidth),
                        bbox2str(l.bbox())));
      break;
    }
    case LTItemKind::kRect: {
      const auto& r = std::get<LTRect>(item.value);
      write(fmt::format("<rect linewidth=\"{}\" bbox=\"{}\" />\n", saturating_trunc_i32(r.curve.linewidth),
                        bbox2str(r.bbox())));
      break;
    }
    case LTItemKind::kImage: {
      const auto& im = std::get<LTImage>(item.value);
      write(fmt::format("<image width=\"{}\" height=\"{}\" />\n", saturating_trunc_i32(im.width()),
                        saturating_trunc_i32(im.height())));
      break;
    }
    case LTItemKind::kTextLine: {
      const auto& line = std::get<TextLineType>(item.value);
      render_textline(line.bbox(), line.elements());
      break;
    }
    case LTItemKind::kTextBox: {
      const auto& box = std::get<TextBoxType>(item.value);
      write(fmt::format("<textbox id=\"{}\" bbox=\"{}\"{}>\n", box.index(), bbox2str(box.bbox()),
                        box.is_vertical() ? " wmode=\"vertical\"" : ""));
      device::detail::for_each_line(box, [this](const Rect& bbox, auto elements) { render_textline(bbox, elements); });
      write("</textbox>\n");
      break;
    }
    case LTItemKind::kFigure:
    case LTItemKind::kPage: break;
  }
}

struct XMLConverter::Walker {
  XMLConverter& conv;

  void leaf(const LTItem& item) { conv.render_leaf(item); }
  bool enter(const LTItem& item) {
    const LTFigure* fig = item.figure();
    if (!fig) return false;  // a page nested as an item writes nothing
    conv.write(fmt::format("<figure name=\"{}\" bbox=\"{}\">\n", device::detail::attribute_name(fig->name),
                           bbox2str(fig->bbox())));
    return true;
  }
  void leave(const LTItem& /*item*/) { conv.write("</figure>\n"); }
};

void XMLConverter::show_group(const LTTextGroup& root) {
  // Pre-order with an explicit stack: group trees are as deep as the page
  // has boxes.
  std::vector<std::pair<const LTTextGroup*, std::size_t>> stack;
  write(fmt::format("<textgroup bbox=\"{}\">\n", bbox2str(root.bbox())));
  stack.emplace_back(&root, 0);
  while (!stack.empty()) {
    auto& [group, next] = stack.back();
    if (next == group->elements.size()) {
      stack.pop_back();
      write("</textgroup>\n");
      continue;
    }
    const TextGroupElement& e = group->elements[next++];
    if (const LTTextGroup* child = e.group()) {
      write(fmt::format("<textgroup bbox=\"{}\">\n", bbox2str(child->bbox())));
      stack.emplace_back(child, 0);
    } else if (const TextBoxType* box = e.box()) {
      write(fmt::format("<textbox id=\"{}\" bbox=\"{}\" />\n", box->index(), bbox2str(box->bbox())));
    }
  }
}

void XMLConverter::receive_layout(const LTPage& page) {
  write(fmt::format("<page id=\"{}\" bbox=\"{}\" rotate=\"{}\">\n", page.pageid, bbox2str(page.bbox()),
                    saturating_trunc_i32(page.rotate)));
  Walker walker{*this};
  device::detail::walk_items(page.items(), walker);
  if (const auto& groups = page.groups()) {
    write("<layout>\n");
    for (const LTTextGroup& g : *groups) show_group(g);
    write("</layout>\n");
  }
  write("</page>\n");
}

void XMLConverter::close() { write("</pages>\n"); }

}  // namespace quarnel
