#include "quarnel/interp/content_parser.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "quarnel/limits.hpp"

namespace quarnel {

namespace {
std::vector<SharedBytes> adopt_all(std::vector<Bytes> streams) {
  std::vector<SharedBytes> out;
  out.reserve(streams.size());
  for (auto& s : streams) {
    if (!s.empty()) out.push_back(SharedBytes::adopt(std::move(s)));
  }
  return out;
}
}  // namespace

PDFContentParser::PDFContentParser(std::vector<SharedBytes> streams) : lexer_(std::move(streams)) {
  total_len_ = lexer_.total_len();
}

PDFContentParser::PDFContentParser(std::vector<Bytes> streams) : PDFContentParser(adopt_all(std::move(streams))) {}

void PDFContentParser::push_operand(PSToken&& token, std::size_t pos) {
  if (operand_stack_.size() >= limits::kMaxContentOperands) {
    // Operators read from the top; the oldest half can only be discarded.
    const auto half = static_cast<std::ptrdiff_t>(operand_stack_.size() / 2);
    operand_stack_.erase(operand_stack_.begin(), operand_stack_.begin() + half);
    if (keep_positions_) operand_pos_.erase(operand_pos_.begin(), operand_pos_.begin() + half);
  }
  operand_stack_.push_back(std::move(token));
  if (keep_positions_) operand_pos_.push_back(pos);
}

void PDFContentParser::push_to_context(PSToken&& token) {
  auto& items = context_stack_.back().items;
  if (items.size() < limits::kMaxContentOperands) items.push_back(std::move(token));
}

void PDFContentParser::close_context(Kw closer) {
  if (overflow_depth_ > 0) {
    --overflow_depth_;
    return;
  }
  if (context_stack_.empty()) return;
  Context ctx = std::move(context_stack_.back());
  context_stack_.pop_back();
  const bool match = (closer == Kw::ArrayEnd && ctx.kind == Context::Kind::Array) ||
                     (closer == Kw::DictEnd && ctx.kind == Context::Kind::Dict) ||
                     (closer == Kw::BraceClose && ctx.kind == Context::Kind::Proc);
  if (!match) return;
  PSToken token = ctx.kind == Context::Kind::Dict ? PSToken::dict(PSTokenDict::from_items(ctx.items)) : PSToken::array(std::move(ctx.items));
  if (!context_stack_.empty()) {
    push_to_context(std::move(token));
  } else {
    push_operand(std::move(token), ctx.pos);
  }
}

InlineImageDict PDFContentParser::build_inline_dict() {
  InlineImageDict dict;
  NameDict<std::size_t> index;  // key to its place in dict
  std::size_t i = 0;
  while (i < operand_stack_.size()) {
    std::string* key = operand_stack_[i].literal_ptr();
    if (key == nullptr) {
      ++i;
      continue;
    }
    if (i + 1 >= operand_stack_.size()) break;
    if (const std::size_t* at = index.get(*key)) {
      dict[*at].second = std::move(operand_stack_[i + 1]);
    } else {
      index.set(*key, dict.size());
      dict.emplace_back(std::move(*key), std::move(operand_stack_[i + 1]));
    }
    i += 2;
  }
  return dict;
}

const char* PDFContentParser::get_inline_eos(const InlineImageDict& dict) {
  const PSToken* filter = nullptr;
  for (const char* key : {"F", "Filter"}) {
    for (const auto& [k, v] : dict) {
      if (k == key) filter = &v;
    }
    if (filter) break;
  }
  if (filter) {
    const std::string* name = filter->literal_ptr();
    if (const PSTokenArray* arr = filter->array_ptr(); arr && !arr->empty()) name = arr->front().literal_ptr();
    if (name && (*name == "A85" || *name == "ASCII85Decode")) return "~>";
  }
  return "EI";
}

void PDFContentParser::drop_oldest_half() {
  // The token just read sits on top of the stack already; the rule is the
  // one applied before pushing it (see push_operand). Positions, when kept,
  // are those of the operands below the top.
  const std::size_t below = operand_stack_.size() - 1;
  const auto half = static_cast<std::ptrdiff_t>(below / 2);
  operand_stack_.erase(operand_stack_.begin(), operand_stack_.begin() + half);
  if (keep_positions_) operand_pos_.erase(operand_pos_.begin(), operand_pos_.begin() + half);
}

PDFContentParser::Step PDFContentParser::advance(InlineImageToken& image, std::size_t& step_pos) {
  if (done_) return Step::End;
  // Outside containers an operand is read straight into its place on the
  // operand stack; whatever else turns up there is taken off again. Only
  // opening and closing a container changes where tokens go.
  bool direct = overflow_depth_ == 0 && context_stack_.empty();
  for (;;) {
    std::size_t start = 0;
    PSToken& tok = direct ? operand_stack_.emplace_back() : token_;
    const auto st = lexer_.next_token(tok, start);
    if (st != SegmentedContentLexer::Status::Token) {
      if (direct) operand_stack_.pop_back();
      if (st == SegmentedContentLexer::Status::End) {
        done_ = true;
        return Step::End;
      }
      // Resume one byte after the last recorded position. Every resumption
      // inside the whitespace run before the failed token would land on it and
      // fail the same way, so those are passed over at once.
      fail_ws_from_ = lexer_.ws_run_start();
      fail_at_ = start;
      std::size_t next = pos_ + 1;
      if (lexer_.recovery_memo() && next >= fail_ws_from_ && next <= fail_at_) next = fail_at_ + 1;
      pos_ = std::min(next, total_len_);
      lexer_.set_pos(pos_);
      continue;
    }
    // Progress: every token moves the recorded position forward.
    if (const std::size_t now = lexer_.tell(); now > pos_ || pos_ >= total_len_) {
      pos_ = now;
    } else {
      lexer_.set_pos(++pos_);
    }

    if (Keyword* kw = tok.keyword_ptr()) {
      const Kw id = kw->id();
      switch (id) {
        case Kw::ArrayStart:
        case Kw::DictStart:
        case Kw::BraceOpen: {
          if (direct) operand_stack_.pop_back();
          direct = false;
          if (overflow_depth_ > 0 || context_stack_.size() >= limits::kMaxNestingDepth) {
            ++overflow_depth_;
            continue;
          }
          const auto kind = id == Kw::ArrayStart  ? Context::Kind::Array
                            : id == Kw::DictStart ? Context::Kind::Dict
                                                  : Context::Kind::Proc;
          context_stack_.push_back(Context{kind, start, {}});
          continue;
        }
        case Kw::ArrayEnd:
        case Kw::DictEnd:
        case Kw::BraceClose:
          if (direct) operand_stack_.pop_back();
          close_context(id);
          direct = overflow_depth_ == 0 && context_stack_.empty();
          continue;
        case Kw::BI:
          in_inline_dict_ = true;
          operand_stack_.clear();
          operand_pos_.clear();
          continue;
        case Kw::EI:
          if (direct) operand_stack_.pop_back();
          continue;
        case Kw::ID:
          if (in_inline_dict_) {
            if (direct) operand_stack_.pop_back();
            in_inline_dict_ = false;
            image.dict = build_inline_dict();
            operand_stack_.clear();
            operand_pos_.clear();
            image.data = lexer_.read_inline_data(get_inline_eos(image.dict)[0] == '~' ? "~>" : "EI");
            pos_ = lexer_.tell();
            step_pos = start;
            return Step::InlineImage;
          }
          break;
        default:
          break;
      }
      if (!direct) {
        if (overflow_depth_ == 0) push_to_context(std::move(token_));
      } else if (in_inline_dict_) {
        trim_before_top();
        if (keep_positions_) operand_pos_.push_back(start);
      } else {
        step_pos = start;
        return Step::Operator;
      }
      continue;
    }
    if (!direct) {
      if (overflow_depth_ == 0) push_to_context(std::move(token_));
    } else {
      trim_before_top();
      if (keep_positions_) operand_pos_.push_back(start);
    }
  }
}

std::optional<std::pair<std::size_t, ContentToken>> PDFContentParser::next_with_pos() {
  if (pending_.empty()) {
    InlineImageToken image;
    std::size_t p = 0;
    operand_stack_.clear();
    operand_pos_.clear();
    operator_on_top_ = false;
    keep_positions_ = true;
    const Step s = advance(image, p);
    keep_positions_ = false;
    if (s == Step::InlineImage) return std::pair{p, ContentToken{std::move(image)}};
    Keyword op;
    if (s == Step::Operator) {
      op = std::move(*operand_stack_.back().keyword_ptr());
      operand_stack_.pop_back();
    }
    for (std::size_t i = 0; i < operand_stack_.size(); ++i) {
      pending_.emplace_back(operand_pos_[i], ContentToken{std::move(operand_stack_[i])});
    }
    operand_stack_.clear();
    operand_pos_.clear();
    if (s == Step::Operator) pending_.emplace_back(p, ContentToken{std::move(op)});
    if (pending_.empty()) return std::nullopt;
  }
  auto out = std::move(pending_.front());
  pending_.pop_front();
  return out;
}

}  // namespace quarnel
