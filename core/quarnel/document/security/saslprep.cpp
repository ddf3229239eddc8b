#include "quarnel/document/security/saslprep.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <memory>

#include <openssl/crypto.h>
#include <unicode/normalizer2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "quarnel/document/security/saslprep_tables.hpp"
#include "quarnel/document/security/security_secret.hpp"
#include "quarnel/utils/lazy_static.hpp"

namespace quarnel {

namespace document::detail {
namespace {

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t c) noexcept {
  const CodeRange* it = std::upper_bound(std::begin(table), std::end(table), c,
                                         [](char32_t v, const CodeRange& r) { return v < r.first; });
  if (it == std::begin(table)) return false;
  return c <= std::prev(it)->last;
}

}  // namespace

bool in_table_a1(char32_t c) noexcept { return in_ranges(kTableA1, c); }
bool in_table_b1(char32_t c) noexcept { return in_ranges(kTableB1, c); }
bool in_table_c21(char32_t c) noexcept { return in_ranges(kTableC21, c); }
bool in_table_c22(char32_t c) noexcept { return in_ranges(kTableC22, c); }
bool in_table_c3(char32_t c) noexcept { return in_ranges(kTableC3, c); }
bool in_table_c4(char32_t c) noexcept { return in_ranges(kTableC4, c); }
bool in_table_c6(char32_t c) noexcept { return in_ranges(kTableC6, c); }
bool in_table_c7(char32_t c) noexcept { return in_ranges(kTableC7, c); }
bool in_table_c8(char32_t c) noexcept { return in_ranges(kTableC8, c); }
bool in_table_c9(char32_t c) noexcept { return in_ranges(kTableC9, c); }
bool in_table_d1(char32_t c) noexcept { return in_ranges(kTableD1, c); }
bool in_table_d2(char32_t c) noexcept { return in_ranges(kTableD2, c); }

// Table C.1.2 with the two separators U+2028 and U+2029 added (they read as
// spaces in a password rather than as control characters) and U+200B left out
// (Table B.1 drops it first anyway).
bool in_table_c12(char32_t c) noexcept {
  return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_prohibited(char32_t c, bool check_d1, bool check_d2, bool check_a1) noexcept {
  if (in_table_c12(c) || in_table_c21(c) || in_table_c22(c) || in_table_c3(c) || in_table_c4(c) ||
      in_table_c6(c) || in_table_c7(c) || in_table_c8(c) || in_table_c9(c)) {
    return true;
  }
  if (check_d1 && in_table_d1(c)) return true;
  if (check_d2 && in_table_d2(c)) return true;
  if (check_a1 && in_table_a1(c)) return true;
  return false;
}

}  // namespace document::detail

namespace {

// NFKC over the repertoire of Unicode 3.2: characters assigned later are left
// as they are, which is how RFC 3454 pins normalisation to its own tables.
// Built once; a frozen set makes the normalizer safe to share across threads.
class Unicode32Nfkc {
 public:
  Unicode32Nfkc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || nfkc == nullptr) return;
    set_ = std::make_unique<icu::UnicodeSet>(icu::UnicodeString(u"[:age=3.2:]"), status);
    if (U_FAILURE(status)) return;
    set_->freeze();
    normalizer_ = std::make_unique<icu::FilteredNormalizer2>(*nfkc, *set_);
  }
  const icu::Normalizer2* get() const noexcept { return normalizer_.get(); }

 private:
  std::unique_ptr<icu::UnicodeSet> set_;
  std::unique_ptr<icu::FilteredNormalizer2> normalizer_;
};

const icu::Normalizer2* unicode32_nfkc() {
  // Never destroyed: a document may still be opened on another thread while
  // the process exits.
  static constinit LazyStatic<Unicode32Nfkc> instance;
  return instance.get([] { return Unicode32Nfkc(); }).get();
}

// Clears an ICU string's storage; the password must not linger in freed memory.
void wipe_icu(icu::UnicodeString& s) noexcept {
  const std::int32_t capacity = s.getCapacity();
  char16_t* buffer = s.getBuffer(capacity);
  if (buffer != nullptr) {
    OPENSSL_cleanse(buffer, static_cast<std::size_t>(capacity) * sizeof(char16_t));
    s.releaseBuffer(0);
  }
}

struct IcuWiper {
  icu::UnicodeString& s;
  ~IcuWiper() { wipe_icu(s); }
};

}  // namespace

Result<std::string> document::saslprep(std::string_view utf8, bool prohibit_unassigned_code_points) {
  using namespace document::detail;
  if (utf8.empty()) return std::string();
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return fail(PdfError::saslprep("invalid UTF-8"));

  // Mapping: Table B.1 goes first, so U+200B is dropped rather than turned
  // into a space.
  icu::UnicodeString mapped;
  IcuWiper wipe_mapped{mapped};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return fail(PdfError::saslprep("invalid UTF-8"));
    const auto cp = static_cast<char32_t>(c);
    if (in_table_b1(cp)) continue;
    mapped.append(in_table_c12(cp) ? UChar32{0x20} : c);
  }
  if (mapped.isEmpty()) return std::string();

  const icu::Normalizer2* nfkc = unicode32_nfkc();
  if (nfkc == nullptr) return fail(PdfError::saslprep("normalization unavailable"));
  icu::UnicodeString normalized;
  IcuWiper wipe_normalized{normalized};
  UErrorCode status = U_ZERO_ERROR;
  nfkc->normalize(mapped, normalized, status);
  if (U_FAILURE(status)) return fail(PdfError::saslprep("normalization unavailable"));
  if (normalized.isEmpty()) return std::string();

  const auto first = static_cast<char32_t>(normalized.char32At(0));
  const auto last = static_cast<char32_t>(normalized.char32At(normalized.length() - 1));
  const bool right_to_left = in_table_d1(first);
  if (right_to_left && !in_table_d1(last)) return fail(PdfError::saslprep("failed bidirectional check"));

  for (std::int32_t i = 0; i < normalized.length(); i = normalized.moveIndex32(i, 1)) {
    const auto c = static_cast<char32_t>(normalized.char32At(i));
    if (is_prohibited(c, !right_to_left, right_to_left, prohibit_unassigned_code_points)) {
      return fail(PdfError::saslprep("failed prohibited character check"));
    }
  }

  std::string out;
  out.reserve(static_cast<std::size_t>(normalized.length()) * 3);
  normalized.toUTF8String(out);
  return out;
}

}  // namespace quarnel
