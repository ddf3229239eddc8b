#include "quarnel/parser/lexer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel {

// ---------------------------------------------------------------------------
// Token operations. Arrays and dictionaries of tokens can nest as deep as the
// input makes them, so copy, comparison and destruction keep explicit stacks
// instead of recursing.

struct TokenOps {
  // In-place replacement of a token's value, for the tokenizer: cheaper than
  // building a token and moving it through the result wrappers.
  template <std::size_t I, class... Args>
  static void set(PSToken& t, Args&&... args) {
    if constexpr (I == 0) {
      t.set_integer(args...);
    } else if constexpr (I == 1) {
      t.set_real(args...);
    } else if constexpr (I == 2) {
      t.set_boolean(args...);
    } else if constexpr (I == 3) {
      t.set_literal(std::string(std::forward<Args>(args)...));
    } else if constexpr (I == 4) {
      t.set_keyword(Keyword(std::forward<Args>(args)...));
    } else {
      static_assert(I == 5);
      t.set_string(Bytes(std::forward<Args>(args)...));
    }
  }

  static bool is_nonempty_container(const PSToken& t) noexcept {
    switch (t.kind_) {
      case PSTokenKind::Array: return !t.arr_.empty();
      case PSTokenKind::Dict: return t.dict_ && !t.dict_->empty();
      default: return false;
    }
  }

  static bool has_nested(const PSToken& t) noexcept {
    switch (t.kind_) {
      case PSTokenKind::Array:
        for (const auto& e : t.arr_) {
          if (is_nonempty_container(e)) return true;
        }
        return false;
      case PSTokenKind::Dict:
        if (t.dict_) {
          for (const auto& kv : t.dict_->map()) {
            if (is_nonempty_container(kv.second)) return true;
          }
        }
        return false;
      default: return false;
    }
  }

  // Moves every child that is itself a non-empty container out of `t` into
  // `out`; the leaves stay and die with `t` without further recursion.
  static void take_nested(PSToken& t, std::vector<PSToken>& out) {
    switch (t.kind_) {
      case PSTokenKind::Array:
        for (auto& e : t.arr_) {
          if (is_nonempty_container(e)) out.push_back(std::move(e));
        }
        break;
      case PSTokenKind::Dict:
        if (t.dict_) {
          for (auto& kv : t.dict_->map()) {
            if (is_nonempty_container(kv.second)) out.push_back(std::move(kv.second));
          }
        }
        break;
      default: break;
    }
  }

  static void dismantle(PSToken& root) noexcept {
    try {
      std::vector<PSToken> pending;
      take_nested(root, pending);
      while (!pending.empty()) {
        PSToken cur = std::move(pending.back());
        pending.pop_back();
        take_nested(cur, pending);
      }
    } catch (...) {
      // Out of memory while taking a value apart: the ordinary destructors
      // recurse but are still correct.
    }
  }

  struct CloneJob {
    const PSToken* src;
    PSToken* dst;
  };

  // `dst` holds an Int when each job is started.
  static void clone(const PSToken& src, PSToken& dst) {
    std::vector<CloneJob> jobs{{&src, &dst}};
    while (!jobs.empty()) {
      CloneJob job = jobs.back();
      jobs.pop_back();
      const PSToken& s = *job.src;
      PSToken& d = *job.dst;
      switch (s.kind_) {
        case PSTokenKind::Int: d.set_integer(s.i_); break;
        case PSTokenKind::Real: d.set_real(s.r_); break;
        case PSTokenKind::Bool: d.set_boolean(s.b_); break;
        case PSTokenKind::Literal: d.set_literal(s.s_); break;
        case PSTokenKind::Keyword: d.set_keyword(s.k_); break;
        case PSTokenKind::String: d.set_string(s.bytes_); break;
        case PSTokenKind::Array: {
          d.reset();
          ::new (static_cast<void*>(&d.arr_)) PSTokenArray();
          d.kind_ = PSTokenKind::Array;
          d.arr_.resize(s.arr_.size());
          for (std::size_t i = 0; i < s.arr_.size(); ++i) jobs.push_back({&s.arr_[i], &d.arr_[i]});
          break;
        }
        case PSTokenKind::Dict: {
          auto nd = std::make_unique<PSTokenDict>();
          if (s.dict_) {
            // Reserving first keeps element addresses stable while we insert.
            nd->map().reserve(s.dict_->size());
            for (const auto& kv : s.dict_->map()) {
              auto [it, inserted] = nd->map().emplace(kv.first, PSToken());
              (void)inserted;
              jobs.push_back({&kv.second, &it->second});
            }
          }
          d.reset();
          ::new (static_cast<void*>(&d.dict_)) std::unique_ptr<PSTokenDict>(std::move(nd));
          d.kind_ = PSTokenKind::Dict;
          break;
        }
      }
    }
  }

  using Pairs = std::vector<std::pair<const PSToken*, const PSToken*>>;

  static bool maps_match(const PSTokenDict::Map& a, const PSTokenDict::Map& b, Pairs& jobs) {
    if (a.size() != b.size()) return false;
    for (const auto& kv : a) {
      auto it = b.find(kv.first);
      if (it == b.end()) return false;
      jobs.emplace_back(&kv.second, &it->second);
    }
    return true;
  }

  static bool equal(Pairs jobs) {
    static const PSTokenDict::Map empty;
    while (!jobs.empty()) {
      auto [x, y] = jobs.back();
      jobs.pop_back();
      if (x->kind_ != y->kind_) return false;
      switch (x->kind_) {
        case PSTokenKind::Int: if (x->i_ != y->i_) return false; break;
        case PSTokenKind::Real: if (!(x->r_ == y->r_)) return false; break;
        case PSTokenKind::Bool: if (x->b_ != y->b_) return false; break;
        case PSTokenKind::Literal: if (x->s_ != y->s_) return false; break;
        case PSTokenKind::Keyword: if (!(x->k_ == y->k_)) return false; break;
        case PSTokenKind::String: if (x->bytes_ != y->bytes_) return false; break;
        case PSTokenKind::Array: {
          const auto& p = x->arr_;
          const auto& q = y->arr_;
          if (p.size() != q.size()) return false;
          for (std::size_t i = 0; i < p.size(); ++i) jobs.emplace_back(&p[i], &q[i]);
          break;
        }
        case PSTokenKind::Dict: {
          const auto& p = x->dict_;
          const auto& q = y->dict_;
          if (!maps_match(p ? p->map() : empty, q ? q->map() : empty, jobs)) return false;
          break;
        }
      }
    }
    return true;
  }
};

PSToken PSToken::dict(PSTokenDict d) {
  PSToken t;
  ::new (static_cast<void*>(&t.dict_)) std::unique_ptr<PSTokenDict>(std::make_unique<PSTokenDict>(std::move(d)));
  t.kind_ = PSTokenKind::Dict;
  return t;
}

PSToken::PSToken(const PSToken& other) : PSToken() { TokenOps::clone(other, *this); }

PSToken& PSToken::operator=(const PSToken& other) {
  if (this != &other) {
    PSToken tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

void PSToken::release_nested() noexcept {
  if (TokenOps::has_nested(*this)) TokenOps::dismantle(*this);
}

bool operator==(const PSToken& a, const PSToken& b) { return TokenOps::equal({{&a, &b}}); }

bool operator==(const PSTokenDict& a, const PSTokenDict& b) {
  TokenOps::Pairs jobs;
  if (!TokenOps::maps_match(a.map(), b.map(), jobs)) return false;
  return TokenOps::equal(std::move(jobs));
}

// ---------------------------------------------------------------------------
// Byte classes of PostScript syntax.

namespace {

enum ByteClass : std::uint8_t {
  kWhite = 1,   // NUL, TAB, LF, FF, CR, space (not VT)
  kDelim = 2,   // whitespace and % ( ) / < > [ ] { }
  kDigit = 4,
  kOctal = 8,
  kHexDigit = 16,
};

constexpr std::array<std::uint8_t, 256> make_classes() noexcept {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c : {0x00u, 0x09u, 0x0Au, 0x0Cu, 0x0Du, 0x20u}) t[c] |= kWhite | kDelim;
  for (char c : std::string_view("%()/<>[]{}")) t[static_cast<unsigned char>(c)] |= kDelim;
  for (unsigned c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHexDigit;
  for (unsigned c = '0'; c <= '7'; ++c) t[c] |= kOctal;
  for (unsigned c = 'a'; c <= 'f'; ++c) t[c] |= kHexDigit;
  for (unsigned c = 'A'; c <= 'F'; ++c) t[c] |= kHexDigit;
  return t;
}
constexpr auto kClasses = make_classes();

inline bool has_class(std::uint8_t c, ByteClass k) noexcept { return (kClasses[c] & k) != 0; }

constexpr std::uint8_t hex_value(std::uint8_t c) noexcept {
  if (c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return static_cast<std::uint8_t>(c - 'a' + 10);
}

// Roles of a byte inside a hexadecimal string: 0-15 a digit's value, then
// whitespace to skip, the closing ">", and anything else (which ends the
// string without being consumed).
constexpr std::uint8_t kHexSkip = 16;
constexpr std::uint8_t kHexClose = 17;
constexpr std::uint8_t kHexOther = 18;

constexpr std::array<std::uint8_t, 256> make_hex_roles() noexcept {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    auto b = static_cast<std::uint8_t>(c);
    if (kClasses[c] & kHexDigit) {
      t[c] = hex_value(b);
    } else if (kClasses[c] & kWhite) {
      t[c] = kHexSkip;
    } else if (c == '>') {
      t[c] = kHexClose;
    } else {
      t[c] = kHexOther;
    }
  }
  return t;
}
constexpr auto kHexRoles = make_hex_roles();

// Each reader below consumes one token starting at `start` and stores it in
// `tok` (the slot of the final result, so the token is never moved), or
// reports why it could not; the error value itself is built only on failure.
// `pos` is the tokenizer's position, moved as each token's rules say.
enum class Status : std::uint8_t { Ok, Eof, InvalidNumber, InvalidInt, InvalidReal };

// A number (a sign, digits, at most one "."). Integer and fraction digits are
// accumulated directly; only values that overflow 64 bits go through a text
// conversion.
Status read_number(const std::uint8_t* d, std::size_t n, std::size_t start, std::size_t& pos, PSToken& tok) {
  std::size_t p = start;
  bool negative = false;
  if (d[p] == '-') {
    negative = true;
    ++p;
  } else if (d[p] == '+') {
    ++p;
  }
  const std::size_t whole_start = p;
  bool fallback = false;
  std::int64_t whole = 0;
  while (p < n && has_class(d[p], kDigit)) {
    if (!fallback && (__builtin_mul_overflow(whole, 10, &whole) ||
                      __builtin_add_overflow(whole, static_cast<std::int64_t>(d[p] - '0'), &whole))) {
      fallback = true;
    }
    ++p;
  }
  const std::size_t whole_digits = p - whole_start;
  bool has_dot = false;
  std::int64_t frac = 0;
  std::size_t frac_digits = 0;
  if (p < n && d[p] == '.') {
    has_dot = true;
    ++p;
    const std::size_t frac_start = p;
    while (p < n && has_class(d[p], kDigit)) {
      if (!fallback && (__builtin_mul_overflow(frac, 10, &frac) ||
                        __builtin_add_overflow(frac, static_cast<std::int64_t>(d[p] - '0'), &frac))) {
        fallback = true;
      }
      ++p;
    }
    frac_digits = p - frac_start;
  }
  if (whole_digits == 0 && frac_digits == 0) return Status::InvalidNumber;
  pos = p;

  if (!fallback) {
    if (!has_dot) {
      TokenOps::set<0>(tok, negative ? -whole : whole);
      return Status::Ok;
    }
    double scale = 1.0;
    for (std::size_t i = 0; i < frac_digits && scale != HUGE_VAL; ++i) scale *= 10.0;
    double v = static_cast<double>(whole) + static_cast<double>(frac) / scale;
    TokenOps::set<1>(tok, negative ? -v : v);
    return Status::Ok;
  }

  // Text fallback. The conversions take no "+", so it is skipped; an error
  // message still quotes the whole token.
  std::string_view text(reinterpret_cast<const char*>(d + start), p - start);
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  if (!has_dot) {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last) return Status::InvalidInt;
    TokenOps::set<0>(tok, v);
    return Status::Ok;
  }
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
  if (ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return Status::InvalidReal;
  if (ec == std::errc::result_out_of_range) {
    // Correct rounding of a decimal beyond the double range: infinity when
    // the integer part has a non-zero digit, else zero.
    bool large = false;
    for (std::size_t i = whole_start; i < whole_start + whole_digits; ++i) large = large || d[i] != '0';
    v = large ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) v = -v;
  }
  TokenOps::set<1>(tok, v);
  return Status::Ok;
}

// A literal string; `start` is at its "(".
Status read_string(const std::uint8_t* d, std::size_t n, std::size_t start, std::size_t& pos, PSToken& tok) {
  std::size_t p = start + 1;
  Bytes out;
  std::size_t depth = 1;
  while (p < n) {
    std::size_t run = p;
    while (run < n && d[run] != '(' && d[run] != ')' && d[run] != '\\') ++run;
    out.insert(out.end(), d + p, d + run);
    p = run;
    if (p >= n) break;
    std::uint8_t c = d[p++];
    if (c == '(') {
      ++depth;
      out.push_back(c);
    } else if (c == ')') {
      if (--depth == 0) {
        pos = p;
        TokenOps::set<5>(tok, std::move(out));
        return Status::Ok;
      }
      out.push_back(c);
    } else {
      if (p >= n) break;
      c = d[p++];
      switch (c) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case '\n': break;  // line continuation
        case '\r':
          if (p < n && d[p] == '\n') ++p;
          break;
        default:
          if (has_class(c, kOctal)) {
            unsigned v = c - 0x30u;
            for (int k = 0; k < 2 && p < n && has_class(d[p], kOctal); ++k) v = v * 8 + (d[p++] - 0x30u);
            out.push_back(static_cast<std::uint8_t>(v & 0xFF));
          } else {
            out.push_back(c);  // "(", ")", "\" and unknown escapes keep the byte
          }
          break;
      }
    }
  }
  pos = n;
  return Status::Eof;
}

// A name; `start` is at its "/".
void read_name(const std::uint8_t* d, std::size_t n, std::size_t start, std::size_t& pos, PSToken& tok) {
  std::size_t first = start + 1;
  std::size_t end = first;
  bool plain = true;
  while (end < n && !has_class(d[end], kDelim)) {
    if (d[end] == '#' || d[end] >= 0x80) plain = false;
    ++end;
  }
  pos = end;
  if (plain) {
    TokenOps::set<3>(tok, reinterpret_cast<const char*>(d + first), end - first);
    return;
  }
  std::string raw;
  raw.reserve(end - first);
  for (std::size_t p = first; p < end;) {
    if (d[p] == '#') {
      // Hex digits are never delimiters, so both lie inside the name.
      if (p + 2 < end && has_class(d[p + 1], kHexDigit) && has_class(d[p + 2], kHexDigit)) {
        raw.push_back(static_cast<char>(hex_value(d[p + 1]) * 16 + hex_value(d[p + 2])));
        p += 3;
      } else {
        ++p;  // a "#" without two hex digits is dropped
      }
    } else {
      raw.push_back(static_cast<char>(d[p++]));
    }
  }
  TokenOps::set<3>(tok, name_from_bytes(as_bytes(raw)));
}

// A hexadecimal string; `start` is at its "<" (not followed by another "<").
Status read_hex_string(const std::uint8_t* d, std::size_t n, std::size_t start, std::size_t& pos, PSToken& tok) {
  std::size_t p = start + 1;
  Bytes out;
  out.reserve(32);
  int held = -1;
  bool closed = false;
  while (p < n) {
    std::uint8_t role = kHexRoles[d[p]];
    if (role < 16) {
      if (held < 0) {
        held = role;
      } else {
        out.push_back(static_cast<std::uint8_t>(held * 16 + role));
        held = -1;
      }
      ++p;
    } else if (role == kHexSkip) {
      ++p;
    } else {
      if (role == kHexClose) ++p;
      closed = true;
      break;
    }
  }
  if (!closed) return Status::Eof;
  if (held >= 0) out.push_back(static_cast<std::uint8_t>(held * 16));
  pos = p;
  TokenOps::set<5>(tok, std::move(out));
  return Status::Ok;
}

// A bare word up to the next delimiter; `start` is at a non-delimiter byte.
void read_keyword(const std::uint8_t* d, std::size_t n, std::size_t start, std::size_t& pos, PSToken& tok) {
  std::size_t end = start + 1;
  while (end < n && !has_class(d[end], kDelim)) ++end;
  pos = end;
  ByteView word(d + start, end - start);
  Kw k = Keyword::lookup(word);
  if (k == Kw::True || k == Kw::False) {
    TokenOps::set<2>(tok, k == Kw::True);
  } else if (k != Kw::Unknown) {
    TokenOps::set<4>(tok, k);
  } else {
    TokenOps::set<4>(tok, Keyword::from_bytes(word));
  }
}

}  // namespace

// ---------------------------------------------------------------------------

PSBaseParser PSBaseParser::from_bytes(ByteView bytes) { return new_shared(SharedBytes::copy(bytes)); }

PSBaseParser PSBaseParser::new_shared(SharedBytes buffer) {
  PSBaseParser p(buffer.span());
  p.owned_ = std::move(buffer);
  return p;
}

ByteView PSBaseParser::remaining() const noexcept {
  if (pos_ >= data_.size()) return {};
  return data_.subspan(pos_);
}

Result<std::optional<std::pair<std::size_t, PSToken>>> PSBaseParser::next_token() {
  using Out = Result<std::optional<std::pair<std::size_t, PSToken>>>;
  const std::uint8_t* d = data_.data();
  const std::size_t n = data_.size();
  std::size_t p = pos_;
  while (p < n) {
    std::uint8_t c = d[p];
    if (has_class(c, kWhite)) {
      ++p;
    } else if (c == '%') {
      ++p;
      while (p < n && d[p] != '\r' && d[p] != '\n') ++p;
    } else {
      break;
    }
  }
  pos_ = p;
  Out out(std::in_place);  // end of data unless a token is found
  if (p >= n) return out;
  token_pos_ = p;

  const std::size_t start = p;
  const std::uint8_t c = d[p];
  const bool has_next = p + 1 < n;
  const std::uint8_t next = has_next ? d[p + 1] : 0;
  PSToken& tok = out->emplace(std::piecewise_construct, std::forward_as_tuple(start), std::forward_as_tuple()).second;
  Status status = Status::Ok;

  switch (c) {
    case '(': status = read_string(d, n, start, pos_, tok); break;
    case '/': read_name(d, n, start, pos_, tok); break;
    case '<':
      if (has_next && next == '<') {
        pos_ = p + 2;
        TokenOps::set<4>(tok, Kw::DictStart);
      } else {
        status = read_hex_string(d, n, start, pos_, tok);
      }
      break;
    case '>':
      if (has_next && next == '>') {
        pos_ = p + 2;
        TokenOps::set<4>(tok, Kw::DictEnd);
      } else {
        pos_ = p + 1;
        TokenOps::set<4>(tok, Keyword::from_bytes(std::string_view(">")));
      }
      break;
    case ')':
      pos_ = p + 1;
      TokenOps::set<4>(tok, Keyword::from_bytes(std::string_view(")")));
      break;
    case '[': pos_ = p + 1; TokenOps::set<4>(tok, Kw::ArrayStart); break;
    case ']': pos_ = p + 1; TokenOps::set<4>(tok, Kw::ArrayEnd); break;
    case '{': pos_ = p + 1; TokenOps::set<4>(tok, Kw::BraceOpen); break;
    case '}': pos_ = p + 1; TokenOps::set<4>(tok, Kw::BraceClose); break;
    case '+':
    case '-':
      if (has_next && (has_class(next, kDigit) || next == '.')) {
        status = read_number(d, n, start, pos_, tok);
      } else {
        read_keyword(d, n, start, pos_, tok);
      }
      break;
    case '.':
      if (has_next && has_class(next, kDigit)) {
        status = read_number(d, n, start, pos_, tok);
      } else {
        read_keyword(d, n, start, pos_, tok);
      }
      break;
    default:
      if (has_class(c, kDigit)) {
        status = read_number(d, n, start, pos_, tok);
      } else {
        read_keyword(d, n, start, pos_, tok);
      }
      break;
  }
  switch (status) {
    case Status::Ok: break;
    case Status::Eof: out = fail(PdfError::unexpected_eof()); break;
    case Status::InvalidNumber: out = fail(PdfError::token(start, "invalid number")); break;
    case Status::InvalidInt:
      out = fail(PdfError::token(start, "invalid int: " + std::string(as_chars(data_.subspan(start, pos_ - start)))));
      break;
    case Status::InvalidReal:
      out = fail(PdfError::token(start, "invalid real: " + std::string(as_chars(data_.subspan(start, pos_ - start)))));
      break;
  }
  return out;
}

std::string name_from_bytes(ByteView bytes) {
  std::size_t extra = 0;
  for (std::uint8_t b : bytes) extra += static_cast<std::size_t>(b >> 7);
  std::string out;
  out.reserve(bytes.size() + extra);
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace quarnel
