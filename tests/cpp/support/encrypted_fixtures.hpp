// The encrypted files of tests/fixtures/encrypted: one row per file that
// make_encrypted.py writes (its FIXTURES, then its MUPDF_FIXTURES, in the
// same order), with both passwords as UTF-8, the revision of the standard
// security handler and the permissions qpdf reports for the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/files.hpp"

namespace quarnel::testing {

struct EncryptedFixture {
  const char* name;
  const char* user;   // "" where the file has no user password
  const char* owner;
  std::int64_t revision;
  bool print, modify, extract;

  std::filesystem::path path() const { return fixture_path("encrypted") / (std::string(name) + ".pdf"); }
};

inline constexpr EncryptedFixture kEncryptedFixtures[] = {
    {"r2_rc4_40", "user2", "owner2", 2, false, true, true},
    {"r3_rc4_128", "user3", "owner3", 3, true, false, false},
    {"r4_rc4_128", "user4", "owner4", 4, true, true, true},
    {"r4_aes128", "user4a", "owner4a", 4, true, true, true},
    {"r4_aes128_clear_metadata", "user4m", "owner4m", 4, true, true, true},
    {"r4_aes128_empty_user", "", "owner4e", 4, true, true, false},
    {"r4_aes128_objstm", "user4o", "owner4o", 4, true, true, true},
    {"r5_aes256", "user5", "owner5", 5, true, true, true},
    {"r6_aes256", "p\xC3\xA4ssw\xC3\xB6rd", "owner6", 6, false, true, true},
    {"r6_aes256_clear_metadata", "user6m", "owner6m", 6, true, true, true},
    {"r6_aes256_empty_user", "", "owner6e", 6, true, false, true},
    {"r6_aes256_objstm", "user6o", "owner6o", 6, true, true, true},
    // Passwords that SASLprep changes, hashed as typed by qpdf and by MuPDF.
    {"r6_raw_decomposed_accent", "cafe\xCC\x81", "re\xCC\x81sume\xCC\x81", 6, true, true, true},
    {"r6_raw_no_break_space", "open\xC2\xA0sesame", "owner\xC2\xA0key", 6, true, true, true},
    {"r6_raw_fullwidth", "\xEF\xBC\xB5\xEF\xBD\x93\xEF\xBD\x85\xEF\xBD\x92",
     "\xEF\xBC\xAF\xEF\xBD\x97\xEF\xBD\x8E\xEF\xBD\x85\xEF\xBD\x92", 6, true, true, true},
    {"r6_raw_ligature", "\xEF\xAC\x81le", "of\xEF\xAC\x81" "ce", 6, true, true, true},
    {"r6_raw_soft_hyphen", "pass\xC2\xADword", "own\xC2\xAD" "er", 6, true, true, true},
    {"r6_raw_line_separator", "first\xE2\x80\xA8line", "owner\xE2\x80\xA8line", 6, true, true, true},
    {"r6_raw_maps_to_nothing", "\xC2\xAD", "\xE2\x80\x8B\xC2\xAD\xE2\x80\x8B", 6, true, true, true},
    {"r6_raw_mupdf", "\xEF\xAC\x81le\xC2\xA0name", "\xEF\xBC\xAF\xEF\xBD\x97\xEF\xBD\x8E\xC2\xAD" "er", 6, true, true,
     true},
};

// The row of the file `name` (without ".pdf"); a name not in the table is
// a mistake in the test.
inline const EncryptedFixture& encrypted_fixture(std::string_view name) {
  for (const EncryptedFixture& f : kEncryptedFixtures) {
    if (name == f.name) return f;
  }
  throw std::invalid_argument("no encrypted fixture named " + std::string(name));
}

}  // namespace quarnel::testing
