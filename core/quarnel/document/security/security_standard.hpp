// The standard security handlers of ISO 32000: V2 (RC4, V 1 with R 2 and V 2
// with R 3), V4 (crypt filters with RC4 or AES-128, V 4 with R 4) and V5
// (AES-256, V 5 with R 5 or 6), with the readers of the Encrypt dictionary and
// the crypt-filter resolution they share. create_security_handler
// (security_handler.hpp) picks one by the dictionary's V and R entries.
//
// Each handler authenticates the caller's password while it is built: the
// user password is tried first for revisions 2 to 4 and the owner password
// first for revisions 5 and 6; neither matching is the encryption error
// "Incorrect password". A revision-6 password that SASLprep changes is tried
// prepared, then as typed, since other writers hash it unprepared (see
// detail::password_candidates). Once built, a handler is immutable and
// shared by all threads without locks; decryption never fails. The file key
// lives in wiping storage and is cleared when the handler is destroyed; it
// never appears in an error message. The `Filter` entry is not checked: every
// Encrypt dictionary is read as the standard handler's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/document/security/security_handler.hpp"
#include "quarnel/document/security/security_secret.hpp"
#include "quarnel/error.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::document {

// Readers of Encrypt-dictionary entries. A missing required entry is the
// encryption error "Missing {key} in /Encrypt"; a present entry of the wrong
// kind is a type error ("int" or "string" expected). The *_default readers
// answer the default for a missing or mistyped entry.
namespace detail {
Result<std::int64_t> get_int(const PDFDict& encrypt, std::string_view key);
Result<std::uint32_t> get_uint32(const PDFDict& encrypt, std::string_view key);  // low 32 bits
std::int64_t get_int_default(const PDFDict& encrypt, std::string_view key, std::int64_t fallback);
bool get_bool_default(const PDFDict& encrypt, std::string_view key, bool fallback);
std::string get_name_default(const PDFDict& encrypt, std::string_view key, std::string_view fallback);
std::optional<PDFDict> get_dict(const PDFDict& encrypt, std::string_view key);
Result<Bytes> get_bytes(const PDFDict& encrypt, std::string_view key);
}  // namespace detail

// The crypt method of the filter `name` in `cf`: "Identity" without looking;
// else the filter's CFM (V2, AESV2, AESV3, or None/absent for Identity).
Result<CryptMethod> resolve_crypt_method(const PDFDict& cf, std::string_view name);

// What the three standard handlers share: the file key, the O and U strings
// and the permission flags P, which answer the permission queries alike.
class PDFStandardSecurityHandler : public PDFSecurityHandler {
 public:
  bool is_printable() const final;
  bool is_modifiable() const final;
  bool is_extractable() const final;

  // The file key, for the library's own tests; nothing prints it.
  ByteView file_key() const noexcept { return view_of(key_); }

 protected:
  PDFStandardSecurityHandler() = default;

  SecretBytes key_;
  Bytes o_;
  Bytes u_;
  std::uint32_t p_ = 0;
};

class PDFStandardSecurityHandlerV2 final : public PDFStandardSecurityHandler {
 public:
  static Result<std::unique_ptr<PDFStandardSecurityHandlerV2>> create(const PDFDict& encrypt,
                                                                      const std::vector<Bytes>& doc_id,
                                                                      std::string_view password);

  Bytes decrypt(std::uint32_t objid, std::uint16_t genno, ByteView data, const PDFDict* attrs) const override;
  std::int64_t revision() const noexcept { return r_; }

 private:
  PDFStandardSecurityHandlerV2() = default;

  Bytes docid_;
  std::int64_t r_ = 0;
  std::int64_t length_ = 0;
};

class PDFStandardSecurityHandlerV4 final : public PDFStandardSecurityHandler {
 public:
  static Result<std::unique_ptr<PDFStandardSecurityHandlerV4>> create(const PDFDict& encrypt,
                                                                      const std::vector<Bytes>& doc_id,
                                                                      std::string_view password);

  Bytes decrypt(std::uint32_t objid, std::uint16_t genno, ByteView data, const PDFDict* attrs) const override;

  CryptMethod string_method() const noexcept { return strf_; }
  CryptMethod stream_method() const noexcept { return stmf_; }
  bool encrypt_metadata() const noexcept { return encrypt_metadata_; }

 private:
  PDFStandardSecurityHandlerV4() = default;

  Bytes docid_;
  bool encrypt_metadata_ = true;
  CryptMethod strf_ = CryptMethod::Identity;
  CryptMethod stmf_ = CryptMethod::Identity;
};

class PDFStandardSecurityHandlerV5 final : public PDFStandardSecurityHandler {
 public:
  // The ID strings are not used by revisions 5 and 6.
  static Result<std::unique_ptr<PDFStandardSecurityHandlerV5>> create(const PDFDict& encrypt,
                                                                      const std::vector<Bytes>& doc_id,
                                                                      std::string_view password);

  // AES-256 with the file key for every object; objid and genno are unused.
  Bytes decrypt(std::uint32_t objid, std::uint16_t genno, ByteView data, const PDFDict* attrs) const override;

  std::int64_t revision() const noexcept { return r_; }
  CryptMethod string_method() const noexcept { return strf_; }
  CryptMethod stream_method() const noexcept { return stmf_; }

 private:
  PDFStandardSecurityHandlerV5() = default;

  Bytes oe_;
  Bytes ue_;
  std::int64_t r_ = 0;
  bool encrypt_metadata_ = true;
  CryptMethod strf_ = CryptMethod::Identity;
  CryptMethod stmf_ = CryptMethod::Identity;
};

}  // namespace quarnel::document
