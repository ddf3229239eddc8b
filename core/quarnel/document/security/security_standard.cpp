/*
 * Turns an Encrypt dictionary and a password into a handler that holds a verified file key, then
 * decrypts object data with it. Each create reads and checks its entries, moves them into a new
 * handler, points a parameter struct at the handler's own buffers and authenticates; a handler is
 * returned only if that yields a key, so decrypt can rely on key_. Where crypt filters apply,
 * their names are resolved to methods once, at creation, and decrypt chooses between the string
 * and the stream method by whether attrs is null. Permission flags are reported, not enforced.
 */
#include "quarnel/document/security/security_standard.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quarnel/document/security/security_algorithms.hpp"

namespace quarnel::document {

namespace detail {

// For required entries: a missing key is an encryption error that names it, and a value of another
// type is a type error.
Result<std::int64_t> get_int(const PDFDict& encrypt, std::string_view key) {
  const PDFObject* v = encrypt.get(key);
  if (v == nullptr) return fail(PdfError::encryption(fmt::format("Missing {} in /Encrypt", key)));
  if (!v->is_int()) return fail(PdfError::type_error("int", v->type_name()));
  return *v->as_int();
}

Result<std::uint32_t> get_uint32(const PDFDict& encrypt, std::string_view key) {
  auto v = get_int(encrypt, key);
  if (!v) return fail(v.error());
  // Keeps the low 32 bits, so signed and unsigned spellings of P give the same flags: -4 and
  // 4294967292 both become 0xFFFFFFFC.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v) & 0xFFFFFFFFu);
}

std::int64_t get_int_default(const PDFDict& encrypt, std::string_view key, std::int64_t fallback) {
  const PDFObject* v = encrypt.get(key);
  // A value of the wrong type is treated like an absent one, so optional entries cannot raise an
  // error here.
  return v != nullptr && v->is_int() ? *v->as_int() : fallback;
}

bool get_bool_default(const PDFDict& encrypt, std::string_view key, bool fallback) {
  const PDFObject* v = encrypt.get(key);
  return v != nullptr && v->is_bool() ? *v->as_bool() : fallback;
}

std::string get_name_default(const PDFDict& encrypt, std::string_view key, std::string_view fallback) {
  const PDFObject* v = encrypt.get(key);
  if (v != nullptr && v->is_name()) return *v->name_ptr();
  return std::string(fallback);
}

std::optional<PDFDict> get_dict(const PDFDict& encrypt, std::string_view key) {
  const PDFObject* v = encrypt.get(key);
  // A CF that is not a dictionary counts as missing. That is enough when both filter names are
  // Identity; other names then fail in resolve_crypt_method.
  if (v == nullptr || !v->is_dict()) return std::nullopt;
  return *v->dict_ptr();
}

Result<Bytes> get_bytes(const PDFDict& encrypt, std::string_view key) {
  const PDFObject* v = encrypt.get(key);
  if (v == nullptr) return fail(PdfError::encryption(fmt::format("Missing {} in /Encrypt", key)));
  if (!v->is_string()) return fail(PdfError::type_error("string", v->type_name()));
  return *v->string_ptr();
}

}  // namespace detail

Result<CryptMethod> resolve_crypt_method(const PDFDict& cf, std::string_view name) {
  // Tested before the lookup, so an entry called Identity inside CF is not consulted.
  if (name == "Identity") return CryptMethod::Identity;
  const PDFObject* filter = cf.get(name);
  if (filter == nullptr || !filter->is_dict()) {
    return fail(PdfError::encryption(fmt::format("Crypt filter '{}' not found in CF", name)));
  }
  // A filter without a CFM name counts as None, which maps to Identity below and leaves the data
  // as stored.
  const std::string method = detail::get_name_default(*filter->dict_ptr(), "CFM", "None");
  if (method == "V2") return CryptMethod::V2;
  if (method == "AESV2") return CryptMethod::AESV2;
  if (method == "AESV3") return CryptMethod::AESV3;
  if (method == "None") return CryptMethod::Identity;
  return fail(PdfError::encryption(fmt::format("Unknown crypt filter method: {}", method)));
}

namespace {

using detail::get_bool_default;
using detail::get_bytes;
using detail::get_dict;
using detail::get_int;
using detail::get_int_default;
using detail::get_name_default;
using detail::get_uint32;

// Permission bits counted from 1 at the least significant bit.
bool has_permission(std::uint32_t p, int bit) noexcept { return ((p >> (bit - 1)) & 1u) != 0; }

// A stream exempt from encryption: EncryptMetadata false and Type /Metadata.
bool is_metadata_stream(bool encrypt_metadata, const PDFDict* attrs) {
  // Strings arrive with null attrs and are therefore not exempt, whatever EncryptMetadata says.
  if (encrypt_metadata || attrs == nullptr) return false;
  const PDFObject* type = attrs->get("Type");
  return type != nullptr && type->is_name() && *type->name_ptr() == "Metadata";
}

// Without an ID, the empty result adds nothing to the key hash, and authentication goes ahead with
// the other inputs.
Bytes first_id(const std::vector<Bytes>& doc_id) { return doc_id.empty() ? Bytes() : doc_id.front(); }

struct CryptFilters {
  CryptMethod strf = CryptMethod::Identity;
  CryptMethod stmf = CryptMethod::Identity;
};

// StrF, then StmF, resolved against CF in that order; the first error wins.
Result<CryptFilters> read_crypt_filters(const PDFDict& encrypt) {
  // Strings and streams have separate filters. Leaving out StrF or StmF means that kind of data is
  // not encrypted, while the other may still be.
  const std::string strf_name = get_name_default(encrypt, "StrF", "Identity");
  const std::string stmf_name = get_name_default(encrypt, "StmF", "Identity");
  const PDFDict cf = get_dict(encrypt, "CF").value_or(PDFDict());
  auto strf = resolve_crypt_method(cf, strf_name);
  if (!strf) return fail(strf.error());
  auto stmf = resolve_crypt_method(cf, stmf_name);
  if (!stmf) return fail(stmf.error());
  return CryptFilters{*strf, *stmf};
}

// O, U and P, read in that order.
struct OwnerUserPermissions {
  Bytes o;
  Bytes u;
  std::uint32_t p = 0;
};

// The first failing entry decides the error: with O and P both missing, O is the one reported.
Result<OwnerUserPermissions> read_o_u_p(const PDFDict& encrypt) {
  auto o = get_bytes(encrypt, "O");
  if (!o) return fail(o.error());
  auto u = get_bytes(encrypt, "U");
  if (!u) return fail(u.error());
  auto p = get_uint32(encrypt, "P");
  if (!p) return fail(p.error());
  return OwnerUserPermissions{std::move(*o), std::move(*u), *p};
}

// The user password first, then the owner password.
std::optional<SecretBytes> authenticate_rc4_family(const detail::Rc4FamilyParams& params,
                                                   std::string_view password) {
  const ByteView pw = as_bytes(password);
  // Both routes end in the same file key, since the owner route recovers the user password and
  // authenticates with that. The handler keeps no record of which password matched.
  if (auto key = detail::authenticate_user_password(params, pw)) return key;
  return detail::authenticate_owner_password(params, pw);
}

PdfError incorrect_password() { return PdfError::encryption("Incorrect password"); }

}  // namespace

// ---------------------------------------------------------------------------

bool PDFStandardSecurityHandler::is_printable() const { return has_permission(p_, 3); }
// Bit 4 counted from 1 is the mask 0x08, and bit 5 below is 0x10.
bool PDFStandardSecurityHandler::is_modifiable() const { return has_permission(p_, 4); }
bool PDFStandardSecurityHandler::is_extractable() const { return has_permission(p_, 5); }

// ---------------------------------------------------------------------------

Result<std::unique_ptr<PDFStandardSecurityHandlerV2>> PDFStandardSecurityHandlerV2::create(
    const PDFDict& encrypt, const std::vector<Bytes>& doc_id, std::string_view password) {
  auto r = get_int(encrypt, "R");
  if (!r) return fail(r.error());
  const std::int64_t length = get_int_default(encrypt, "Length", 40);
  auto oup = read_o_u_p(encrypt);
  if (!oup) return fail(oup.error());
  // Checked after O, U and P are read, so a missing entry is reported ahead of an unsupported
  // revision.
  if (*r != 2 && *r != 3) return fail(PdfError::encryption(fmt::format("Unsupported revision: R={}", *r)));

  std::unique_ptr<PDFStandardSecurityHandlerV2> h(new PDFStandardSecurityHandlerV2());
  h->o_ = std::move(oup->o);
  h->u_ = std::move(oup->u);
  h->p_ = oup->p;
  h->r_ = *r;
  h->docid_ = first_id(doc_id);
  // Length is in bits, and the cap matches the 16-byte limit of the key algorithms: 256 becomes
  // 128 and so a 16-byte key.
  h->length_ = std::min<std::int64_t>(length, 128);

  detail::Rc4FamilyParams params;
  params.revision = h->r_;
  // Revision 2 keys are always 40 bits; revision 3 keys have Length bits,
  // truncated toward zero (a Length below 8 leaves no usable key).
  params.key_length = h->r_ < 3 ? 5 : h->length_ / 8;
  // The views point into the handler's own members, so o_, u_ and docid_ must be filled before
  // this and left alone until authentication returns.
  params.o = h->o_;
  params.u = h->u_;
  params.docid = h->docid_;
  params.p = h->p_;
  auto key = authenticate_rc4_family(params, password);
  if (!key) return fail(incorrect_password());
  h->key_ = std::move(*key);
  return h;
}

Bytes PDFStandardSecurityHandlerV2::decrypt(std::uint32_t objid, std::uint16_t genno, ByteView data,
                                            const PDFDict* /*attrs*/) const {
  // This handler has no crypt filters and no metadata exemption, so strings and streams take the
  // same path and attrs is unused.
  return detail::decrypt_rc4(view_of(key_), objid, genno, data);
}

// ---------------------------------------------------------------------------

Result<std::unique_ptr<PDFStandardSecurityHandlerV4>> PDFStandardSecurityHandlerV4::create(
    const PDFDict& encrypt, const std::vector<Bytes>& doc_id, std::string_view password) {
  auto r = get_int(encrypt, "R");
  if (!r) return fail(r.error());
  // create_security_handler already guarantees this; the test covers direct calls.
  if (*r != 4) return fail(PdfError::encryption(fmt::format("V4 handler requires R=4, got R={}", *r)));
  auto oup = read_o_u_p(encrypt);
  if (!oup) return fail(oup.error());
  // Filters are resolved before authentication, so an unknown method is reported even when the
  // password is wrong too.
  auto filters = read_crypt_filters(encrypt);
  if (!filters) return fail(filters.error());

  std::unique_ptr<PDFStandardSecurityHandlerV4> h(new PDFStandardSecurityHandlerV4());
  h->o_ = std::move(oup->o);
  h->u_ = std::move(oup->u);
  h->p_ = oup->p;
  h->strf_ = filters->strf;
  h->stmf_ = filters->stmf;
  h->encrypt_metadata_ = get_bool_default(encrypt, "EncryptMetadata", true);
  h->docid_ = first_id(doc_id);

  detail::Rc4FamilyParams params;
  params.revision = 4;
  // Length is not read here: the key is 16 bytes for both the RC4 and the AES-128 filters.
  params.key_length = 16;
  params.o = h->o_;
  params.u = h->u_;
  params.docid = h->docid_;
  params.p = h->p_;
  // The exemption is part of the key derivation. With EncryptMetadata false, four FF bytes enter
  // the hash, so a wrong flag here would make a correct password fail.
  params.metadata_unencrypted = !h->encrypt_metadata_;
  auto key = authenticate_rc4_family(params, password);
  if (!key) return fail(incorrect_password());
  h->key_ = std::move(*key);
  return h;
}

Bytes PDFStandardSecurityHandlerV4::decrypt(std::uint32_t objid, std::uint16_t genno, ByteView data,
                                            const PDFDict* attrs) const {
  // Must come before the method switch: an exempt stream is stored in plain form, and running a
  // cipher over it would garble it.
  if (is_metadata_stream(encrypt_metadata_, attrs)) return Bytes(data.begin(), data.end());
  // Null attrs marks a string, so a stream passed without its dictionary would be decrypted with
  // the string method.
  switch (attrs != nullptr ? stmf_ : strf_) {
    case CryptMethod::V2: return detail::decrypt_rc4(view_of(key_), objid, genno, data);
    case CryptMethod::AESV2: return detail::decrypt_aes128(view_of(key_), objid, genno, data);
    case CryptMethod::Identity:
    case CryptMethod::AESV3: break;  // AES-256 needs a revision 5 or 6 key; such data is left as is
  }
  return Bytes(data.begin(), data.end());
}

// ---------------------------------------------------------------------------

Result<std::unique_ptr<PDFStandardSecurityHandlerV5>> PDFStandardSecurityHandlerV5::create(
    const PDFDict& encrypt, const std::vector<Bytes>& /*doc_id*/, std::string_view password) {
  auto r = get_int(encrypt, "R");
  if (!r) return fail(r.error());
  if (*r != 5 && *r != 6) {
    return fail(PdfError::encryption(fmt::format("V5 handler requires R=5 or R=6, got R={}", *r)));
  }
  auto o = get_bytes(encrypt, "O");
  if (!o) return fail(o.error());
  auto u = get_bytes(encrypt, "U");
  if (!u) return fail(u.error());
  auto oe = get_bytes(encrypt, "OE");
  if (!oe) return fail(oe.error());
  auto ue = get_bytes(encrypt, "UE");
  if (!ue) return fail(ue.error());
  auto p = get_uint32(encrypt, "P");
  if (!p) return fail(p.error());

  // Pairs each entry's name with its size so that one loop can report which value is short.
  // authenticate_aes256 rejects short values too, but its empty result would surface as an
  // incorrect password.
  struct LengthCheck {
    const char* name;
    std::size_t size;
    std::size_t minimum;
  };
  for (const LengthCheck& c : {LengthCheck{"O", o->size(), 48}, LengthCheck{"U", u->size(), 48},
                               LengthCheck{"OE", oe->size(), 32}, LengthCheck{"UE", ue->size(), 32}}) {
    // Longer values pass, because only the leading 48 or 32 bytes are used later.
    if (c.size < c.minimum) {
      return fail(PdfError::encryption(
          fmt::format("{} value too short: {} bytes, expected {}", c.name, c.size, c.minimum)));
    }
  }
  auto filters = read_crypt_filters(encrypt);
  if (!filters) return fail(filters.error());

  std::unique_ptr<PDFStandardSecurityHandlerV5> h(new PDFStandardSecurityHandlerV5());
  // The moves come after the length checks, which still read the sizes of the local values.
  h->o_ = std::move(*o);
  h->u_ = std::move(*u);
  h->oe_ = std::move(*oe);
  h->ue_ = std::move(*ue);
  h->r_ = *r;
  h->p_ = *p;
  h->strf_ = filters->strf;
  h->stmf_ = filters->stmf;
  h->encrypt_metadata_ = get_bool_default(encrypt, "EncryptMetadata", true);

  detail::Aes256Params params;
  params.revision = h->r_;
  params.o = h->o_;
  params.u = h->u_;
  params.oe = h->oe_;
  params.ue = h->ue_;
  auto key = detail::authenticate_aes256(params, password);
  // An unwrap failure after a matching hash also ends here, with the same message as a wrong
  // password.
  if (!key) return fail(incorrect_password());
  h->key_ = std::move(*key);
  return h;
}

Bytes PDFStandardSecurityHandlerV5::decrypt(std::uint32_t /*objid*/, std::uint16_t /*genno*/, ByteView data,
                                            const PDFDict* attrs) const {
  if (is_metadata_stream(encrypt_metadata_, attrs)) return Bytes(data.begin(), data.end());
  if ((attrs != nullptr ? stmf_ : strf_) == CryptMethod::AESV3) {
    // AES-256 uses the file key directly for every object, which is why the object and generation
    // numbers are ignored.
    return detail::decrypt_aes256(view_of(key_), data);
  }
  // RC4 and AES-128 have no per-document key here; such data is left as is.
  return Bytes(data.begin(), data.end());
}

}  // namespace quarnel::document
