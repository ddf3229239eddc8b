#include "quarnel/parser/token.hpp"

#include <vector>

namespace quarnel {

struct TokenOps {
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

PSTokenDict PSTokenDict::from_items(PSTokenArray& items) {
  PSTokenDict dict;
  std::size_t i = 0;
  while (i < items.size()) {
    std::string* key = items[i].literal_ptr();
    if (key == nullptr) {
      ++i;
      continue;
    }
    if (i + 1 >= items.size()) break;
    dict.set(std::move(*key), std::move(items[i + 1]));
    i += 2;
  }
  return dict;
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
