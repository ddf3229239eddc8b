/*
 * Builds PDF values from the tokens of the base tokenizer. parse_object runs one loop that keeps
 * open arrays and dictionaries on a stack, attaches each finished value to the innermost one and
 * returns when a value finishes with none open. An integer may begin a reference, so int_or_ref
 * peeks up to two tokens ahead and pushes back what it does not use; read_token serves those
 * first, which keeps the input order. Errors and end of data abort the value being parsed, except
 * during that peek.
 */
#include "quarnel/parser/pdf_parser.hpp"

#include "quarnel/limits.hpp"

namespace quarnel {

namespace {

// One open array or dictionary. Containers are kept on an explicit stack so
// that nesting depth from the file never becomes C++ recursion.
struct OpenContainer {
  bool is_dict = false;
  PDFArray items;
  PDFDict dict;
  std::string key;
  // Kept apart from the key text because a lone "/" is an empty name, so an empty key can still be
  // waiting for its value.
  bool has_key = false;
};

}  // namespace

PDFParser PDFParser::from_bytes(ByteView bytes) { return PDFParser(PSBaseParser::from_bytes(bytes)); }

PDFParser::Positioned PDFParser::read_token() {
  if (lookahead_.empty()) return base_.next_token();
  // A pushed-back token comes out with offset 0, not its real start, so callers must not rely on
  // the offset.
  Positioned out(std::in_place, std::in_place, std::piecewise_construct, std::forward_as_tuple(0),
                 std::forward_as_tuple(std::move(lookahead_.back())));
  lookahead_.pop_back();
  return out;
}

Result<std::optional<PSToken>> PDFParser::next_token() {
  auto r = read_token();
  if (!r) return fail(std::move(r.error()));
  if (!*r) return std::optional<PSToken>();
  return std::optional<PSToken>(std::move((*r)->second));
}

// In "12 0 R" the 12 becomes a reference to object 12, generation 0. In "[1 2 3]" the 1 peeks 2
// and 3, finds no R and puts both back.
PDFObject PDFParser::int_or_ref(std::int64_t n) {
  // Errors while peeking are dropped: the integer stands on its own and the
  // failing input is met again by the next read.
  auto t1 = read_token();
  if (!t1 || !*t1) return PDFObject(n);
  PSToken& first = (*t1)->second;
  const std::int64_t* gen = first.int_ptr();
  if (gen == nullptr) {
    push_back(std::move(first));
    return PDFObject(n);
  }
  auto t2 = read_token();
  if (!t2 || !*t2) {
    push_back(std::move(first));
    return PDFObject(n);
  }
  PSToken& second = (*t2)->second;
  if (second.is_keyword(Kw::R)) {
    // Object and generation numbers keep their low 32 bits.
    return PDFObject(PDFObjRef{static_cast<std::uint32_t>(static_cast<std::uint64_t>(n)),
                               static_cast<std::uint32_t>(static_cast<std::uint64_t>(*gen))});
  }
  // The lookahead is read from its back, so the later token goes in first.
  push_back(std::move(second));
  push_back(std::move(first));
  return PDFObject(n);
}

// May move the text or bytes out of the token, and for an integer may read further tokens.
Result<PDFObject> PDFParser::token_to_object(PSToken& token) {
  switch (token.kind()) {
    case PSTokenKind::Int: return int_or_ref(*token.int_ptr());
    case PSTokenKind::Real: return PDFObject(*token.real_ptr());
    case PSTokenKind::Bool: return PDFObject(*token.bool_ptr());
    case PSTokenKind::Literal: return PDFObject::name(std::move(*token.literal_ptr()));
    case PSTokenKind::String: return PDFObject::string(std::move(*token.string_ptr()));
    case PSTokenKind::Keyword: {
      const Keyword& kw = *token.keyword_ptr();
      switch (kw.id()) {
        case Kw::True: return PDFObject(true);
        case Kw::False: return PDFObject(false);
        case Kw::Null: return PDFObject();
        // An unlisted bare word becomes a name, so foo reads like /foo.
        case Kw::Unknown: return PDFObject::name(name_from_bytes(as_bytes(kw.as_bytes())));
        default: return fail(PdfError::token(tell(), "unexpected keyword: " + kw.debug_name()));
      }
    }
    case PSTokenKind::Array:
    case PSTokenKind::Dict: return fail(PdfError::token(tell(), "unexpected compound token"));
  }
  return fail(PdfError::token(tell(), "unexpected compound token"));
}

Result<PDFObject> PDFParser::parse_object() {
  std::vector<OpenContainer> open;
  for (;;) {
    auto next = read_token();
    if (!next) return fail(std::move(next.error()));
    if (!*next) return fail(PdfError::unexpected_eof());
    PSToken& token = (*next)->second;

    // While a key waits for its value this is false, so the ">>" in "<< /A >>" reaches
    // token_to_object and fails as an unexpected keyword.
    const bool wants_key = !open.empty() && open.back().is_dict && !open.back().has_key;
    if (wants_key) {
      if (std::string* key = token.literal_ptr()) {
        open.back().key = std::move(*key);
        open.back().has_key = true;
        continue;
      }
      if (!token.is_keyword(Kw::DictEnd)) return fail(PdfError::token(tell(), "expected name as dict key"));
    } else if (token.is_keyword(Kw::ArrayStart) || token.is_keyword(Kw::DictStart)) {
      if (open.size() >= limits::kMaxNestingDepth) {
        return fail(PdfError::token(tell(), "nesting deeper than " + std::to_string(limits::kMaxNestingDepth) + " levels"));
      }
      open.emplace_back().is_dict = token.is_keyword(Kw::DictStart);
      continue;
    }

    // A complete value: a closed container or a converted token.
    Result<PDFObject> value = [&]() -> Result<PDFObject> {
      // Here the token can only be ">>", since names and other tokens were handled above.
      if (wants_key) {
        PDFObject closed(std::move(open.back().dict));
        open.pop_back();
        return closed;
      }
      if (!open.empty() && !open.back().is_dict && token.is_keyword(Kw::ArrayEnd)) {
        PDFObject closed(std::move(open.back().items));
        open.pop_back();
        return closed;
      }
      return token_to_object(token);
    }();
    // Tested after the lambda, which may have popped the outermost container; the parent taken
    // below is then the one enclosing the closed value.
    if (!value || open.empty()) return value;

    OpenContainer& parent = open.back();
    if (parent.is_dict) {
      // A later duplicate key replaces the earlier value.
      parent.dict.set(std::move(parent.key), std::move(*value));
      parent.key.clear();
      parent.has_key = false;
    } else {
      parent.items.push_back(std::move(*value));
    }
  }
}

}  // namespace quarnel
