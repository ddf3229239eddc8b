#include "quarnel/parser/stack_parser.hpp"

#include <string>

#include "quarnel/limits.hpp"

namespace quarnel {

std::string_view context_kind_name(PSStackParser::ContextKind kind) noexcept {
  switch (kind) {
    case PSStackParser::ContextKind::Array: return "array";
    case PSStackParser::ContextKind::Dict: return "dict";
    case PSStackParser::ContextKind::Proc: return "proc";
  }
  return "array";
}

std::optional<std::pair<std::size_t, PSTokenArray>> PSStackParser::end_context(ContextKind kind) {
  if (context_.empty() || context_.back().kind != kind) return std::nullopt;
  Context ctx = std::move(context_.back());
  context_.pop_back();
  PSTokenArray items;
  items.reserve(stack_.size());
  for (auto& entry : stack_) items.push_back(std::move(entry.second));
  stack_ = std::move(ctx.saved);
  return std::pair<std::size_t, PSTokenArray>(ctx.pos, std::move(items));
}

Result<std::optional<PSStackParser::Entry>> PSStackParser::next_object() {
  for (;;) {
    if (!results_.empty()) {
      Entry e = std::move(results_.front());
      results_.pop_front();
      return std::optional<Entry>(std::move(e));
    }
    auto next = base_.next_token();
    if (!next) return fail(std::move(next.error()));
    if (!*next) return std::optional<Entry>();
    auto& [pos, token] = **next;

    std::optional<ContextKind> opens;
    if (token.is_keyword(Kw::ArrayStart)) opens = ContextKind::Array;
    if (token.is_keyword(Kw::BraceOpen)) opens = ContextKind::Proc;
    if (token.is_keyword(Kw::DictStart)) opens = ContextKind::Dict;

    if (opens) {
      if (context_.size() >= limits::kMaxNestingDepth) {
        return fail(PdfError::token(base_.tell(), "nesting deeper than " +
                                                      std::to_string(limits::kMaxNestingDepth) + " levels"));
      }
      context_.push_back(Context{pos, *opens, std::move(stack_)});
      stack_.clear();
    } else if (token.is_keyword(Kw::ArrayEnd) || token.is_keyword(Kw::BraceClose)) {
      if (auto closed = end_context(token.is_keyword(Kw::ArrayEnd) ? ContextKind::Array : ContextKind::Proc)) {
        stack_.emplace_back(closed->first, PSToken::array(std::move(closed->second)));
      }
    } else if (token.is_keyword(Kw::DictEnd)) {
      if (auto closed = end_context(ContextKind::Dict)) {
        stack_.emplace_back(closed->first, PSToken::dict(PSTokenDict::from_items(closed->second)));
      }
    } else if (token.kind() != PSTokenKind::Keyword) {
      stack_.emplace_back(pos, std::move(token));
    }

    if (context_.empty()) {
      for (auto& entry : stack_) results_.push_back(std::move(entry));
      stack_.clear();
    }
  }
}

}  // namespace quarnel
