// The cryptography of the standard security handler of ISO 32000, as pure
// functions: file keys from passwords, the password checks, and the per-object
// decryption of strings and streams. The handlers in security_handler.cpp hold
// the Encrypt-dictionary values and call these; nothing here reads a PDF
// object. MD5, the SHA-2 digests and AES come from OpenSSL's libcrypto, RC4
// from codec/arcfour.
//
// Secrets: passwords, file keys and every intermediate digest derived from
// them live in SecretBytes, which wipe their storage when released. No
// function formats a secret into text. Decryption never fails: malformed
// ciphertext yields what can be decrypted, never an error or a crash.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quarnel/document/security/security_secret.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::document::detail {

// The 32-byte padding string of ISO 32000-1, 7.6.3.3 (Algorithm 2, step a).
inline constexpr std::array<std::uint8_t, 32> kPasswordPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// ---------------------------------------------------------------------------
// Revisions 2 to 4 (RC4 and AES-128 documents).

// What the RC4-family key algorithms read from the Encrypt dictionary. The
// views must outlive the call.
struct Rc4FamilyParams {
  std::int64_t revision = 2;    // 2, 3 or 4
  std::int64_t key_length = 5;  // file key length n in bytes; outside 1..16 no key can be formed
  ByteView o;                   // the O string as stored
  ByteView u;                   // the U string as stored
  ByteView docid;               // first ID string, or empty
  std::uint32_t p = 0;          // permission flags
  bool metadata_unencrypted = false;  // revision 4 with EncryptMetadata false: FF FF FF FF enters the key
};

// The password's first 32 bytes, completed with the padding string.
SecretBytes pad_password(ByteView password);

// ISO 32000-1 Algorithm 2. Empty when the key length is outside 1..16.
std::optional<SecretBytes> compute_encryption_key(const Rc4FamilyParams& params, ByteView password);

// Algorithms 4 (revision 2, 32 bytes) and 5 (revision 3 and later: 16 bytes
// followed by the same 16 bytes again).
Bytes compute_u_value(const Rc4FamilyParams& params, ByteView key);

// Algorithm 6's comparison: the whole 32-byte U for revision 2, the first 16
// bytes of U (which must hold at least 16) from revision 3 on.
bool verify_encryption_key(const Rc4FamilyParams& params, ByteView key);

// Algorithm 6: the file key when `password` is the user password.
std::optional<SecretBytes> authenticate_user_password(const Rc4FamilyParams& params, ByteView password);

// Algorithm 7: recovers the user password from O with the owner password and
// checks it; the file key when `password` is the owner password.
std::optional<SecretBytes> authenticate_owner_password(const Rc4FamilyParams& params, ByteView password);

// Algorithm 1 with RC4: the object key is MD5(key, objid low 3 bytes, genno
// low 2 bytes), cut to min(key length + 5, 16) bytes.
Bytes decrypt_rc4(ByteView file_key, std::uint32_t objid, std::uint32_t genno, ByteView data);

// Algorithm 1 with AES-128: the object key adds "sAlT" to the digest; the
// data is a 16-byte IV and CBC ciphertext whose padding is removed when valid.
// Shorter than 16 bytes: returned unchanged; exactly 16: empty.
Bytes decrypt_aes128(ByteView file_key, std::uint32_t objid, std::uint32_t genno, ByteView data);

// ---------------------------------------------------------------------------
// Revisions 5 and 6 (AES-256 documents).

// Password bytes as they enter the hashes: SASLprep for a non-empty revision 6
// password (its UTF-8 bytes unchanged only when SASLprep refuses it; a
// password that prepares to nothing is the empty one), then at most the
// first 127 bytes.
SecretBytes normalize_password(std::int64_t revision, std::string_view password);

// The password bytes authentication tries, in order: normalize_password's,
// then, for revision 6 when they differ, the UTF-8 bytes as typed (also cut
// at 127 bytes). Other writers (qpdf, MuPDF) hash a revision-6 password
// without preparing it, so a password that SASLprep changes (a decomposed
// accent, a no-break space, a ligature, a soft hyphen) is stored under its
// raw bytes in their files. One or two entries; the same for the owner and
// the user check.
std::vector<SecretBytes> password_candidates(std::int64_t revision, std::string_view password);

// SHA-256 of password, salt and (when not empty) the 48 U bytes.
SecretBytes r5_password(ByteView password, ByteView salt, ByteView u_bytes);
// ISO 32000-2 Algorithm 2.B; 32 bytes.
SecretBytes r6_password(ByteView password, ByteView salt, ByteView u_bytes);
// r5_password for revision 5, r6_password otherwise.
SecretBytes password_hash(std::int64_t revision, ByteView password, ByteView salt, ByteView u_bytes);

// The first 16 bytes, read as one big-endian number, modulo 3.
int bytes_mod_3(ByteView bytes) noexcept;

// What the AES-256 password checks read. Callers have checked the lengths:
// O and U at least 48 bytes, OE and UE at least 32.
struct Aes256Params {
  std::int64_t revision = 6;  // 5 or 6
  ByteView o;
  ByteView u;
  ByteView oe;
  ByteView ue;
};

// ISO 32000-2 Algorithm 2.A: the 32-byte file key, recovered from OE when the
// password is the owner's (tried first) or from UE when it is the user's.
// Each of password_candidates is tried in turn, owner then user, so a wrong
// password costs at most four hashes.
std::optional<SecretBytes> authenticate_aes256(const Aes256Params& params, std::string_view password);

// AES-256-CBC with the file key; the data is a 16-byte IV and ciphertext.
// Shorter than 16 bytes: returned unchanged; exactly 16: empty.
Bytes decrypt_aes256(ByteView file_key, ByteView data);

}  // namespace quarnel::document::detail
