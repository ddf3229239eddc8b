// SASLprep (RFC 4013, the stringprep profile of RFC 3454) for passwords of
// AES-256 encrypted documents. The input is UTF-8 text; the result is the
// prepared text as UTF-8, or a SaslPrepError naming the check that failed.
// Two choices differ from RFC 4013: the characters mapped to a space are this
// library's own set (Table C.1.2 plus U+2028 and U+2029, without U+200B), and
// a right-to-left text whose last character is not right-to-left is reported
// as "failed bidirectional check" before any other check, while every other
// violation reads "failed prohibited character check". Normalisation is NFKC
// restricted to the characters assigned in Unicode 3.2, as RFC 3454 requires,
// so a character unknown to Unicode 3.2 is never folded into an assigned one.
// Input that is not valid UTF-8 fails with "invalid UTF-8".
// The tables come from scripts/gen_stringprep_tables.py (saslprep_tables.hpp).
#pragma once

#include <string>
#include <string_view>

#include "quarnel/error.hpp"

namespace quarnel {

namespace document::detail {

// RFC 3454 tables, each a predicate on one Unicode scalar value.
bool in_table_a1(char32_t c) noexcept;   // unassigned in Unicode 3.2
bool in_table_b1(char32_t c) noexcept;   // commonly mapped to nothing
bool in_table_c12(char32_t c) noexcept;  // this library's non-ASCII space set
bool in_table_c21(char32_t c) noexcept;  // ASCII control characters
bool in_table_c22(char32_t c) noexcept;  // non-ASCII control characters
bool in_table_c3(char32_t c) noexcept;   // private use
bool in_table_c4(char32_t c) noexcept;   // non-character code points
bool in_table_c6(char32_t c) noexcept;   // inappropriate for plain text
bool in_table_c7(char32_t c) noexcept;   // inappropriate for canonical representation
bool in_table_c8(char32_t c) noexcept;   // change display properties or deprecated
bool in_table_c9(char32_t c) noexcept;   // tagging characters
bool in_table_d1(char32_t c) noexcept;   // bidirectional property R or AL
bool in_table_d2(char32_t c) noexcept;   // bidirectional property L

// True when `c` may not appear in prepared output: the space set, C.2.1 to
// C.9 (C.5 cannot occur in scalar values), and D.1, D.2 or A.1 when asked.
bool is_prohibited(char32_t c, bool check_d1, bool check_d2, bool check_a1) noexcept;

}  // namespace document::detail

namespace document {
Result<std::string> saslprep(std::string_view utf8, bool prohibit_unassigned_code_points);
}  // namespace document

}  // namespace quarnel
