/*
 * Derives and checks file keys for two generations of PDF encryption, then decrypts string and
 * stream data with them. Through revision 4, a padded password is hashed with dictionary values
 * into a candidate key, which is accepted when the U value recomputed from it matches the stored
 * one; the owner route first decrypts O into the user password and then joins the user route. For
 * AES-256, a salted password hash is compared with O or U, and a second hash with another salt
 * unwraps the file key from OE or UE. The functions share no mutable state.
 */
#include "quarnel/document/security/security_algorithms.hpp"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "quarnel/codec/aes.hpp"
#include "quarnel/codec/arcfour.hpp"
#include "quarnel/document/security/saslprep.hpp"

namespace quarnel::document::detail {

namespace {

constexpr std::size_t kMaxPasswordBytes = 127;  // ISO 32000-2 truncates UTF-8 passwords here

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// One digest over the concatenation of `parts`. EVP_MD_CTX_free cleanses the
// context's internal state. A failure of libcrypto (not expected with the
// built-in providers) yields an all-zero digest, which matches no password.
SecretBytes digest(const EVP_MD* md, std::initializer_list<ByteView> parts) {
  // The size follows the digest type, 16 for MD5 and 32, 48 or 64 for the SHA-2 variants, so
  // EVP_DigestFinal_ex has room to write and the early returns already hold the all-zero result.
  SecretBytes out(static_cast<std::size_t>(EVP_MD_get_size(md)), 0);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return out;
  for (ByteView part : parts) {
    // Empty views are skipped, which is how optional inputs such as the U bytes or the metadata
    // marker drop out of a hash without a separate code path.
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return out;
  }
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
  }
  return out;
}

SecretBytes md5(std::initializer_list<ByteView> parts) { return digest(EVP_md5(), parts); }

// Clamps n, so a view shorter than asked for is returned whole instead of being read past its end.
ByteView first(ByteView b, std::size_t n) noexcept { return b.first(std::min(n, b.size())); }

// Wipes a cipher object's key-derived state before it goes out of scope.
template <class T>
struct WipeOnExit {
  // The wipe runs before the object's own destructor, which must therefore not depend on the
  // bytes; trivially copyable types have a trivial destructor.
  static_assert(std::is_trivially_copyable_v<T>);
  T& obj;
  ~WipeOnExit() { OPENSSL_cleanse(&obj, sizeof(T)); }
};

// RC4 of `data` in place with `key`. The key is 1 to 16 bytes by construction.
void rc4_in_place(ByteView key, std::uint8_t* data, std::size_t size) {
  auto cipher = codec::Arcfour::create(key);
  if (!cipher) return;
  // Declared after cipher and so destroyed before it, while the storage to be wiped is still
  // alive.
  WipeOnExit<codec::Arcfour> wipe{*cipher};
  cipher->process_into({data, size}, data);
}

// The 20 RC4 passes of Algorithms 5 and 7, with the key XORed byte-wise with
// the pass number; ascending for encryption, descending for decryption.
void rc4_passes(ByteView key, std::uint8_t* data, std::size_t size, bool descending) {
  SecretBytes pass_key(key.begin(), key.end());
  for (int step = 0; step < 20; ++step) {
    const auto i = static_cast<std::uint8_t>(descending ? 19 - step : step);
    // Each pass XORs the original key, not the previous pass key. A key byte of 0x10 becomes 0x10
    // in pass 0, 0x11 in pass 1 and 0x03 in pass 19.
    for (std::size_t k = 0; k < key.size(); ++k) pass_key[k] = static_cast<std::uint8_t>(key[k] ^ i);
    rc4_in_place(view_of(pass_key), data, size);
  }
}

void append_le(Bytes& out, std::uint32_t v, int count) {
  // Emits the low bytes first and drops the rest: 0x01020304 with a count of 3 gives 04 03 02. The
  // count must not exceed 4, or the shift would reach the width of v.
  for (int k = 0; k < count; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// Keys are cut from a 16-byte MD5 digest, hence the upper bound. Callers test this before casting
// to size_t, where a negative length would become huge.
bool key_length_usable(std::int64_t n) noexcept { return n >= 1 && n <= 16; }

}  // namespace

SecretBytes pad_password(ByteView password) {
  SecretBytes out(32);
  const std::size_t n = std::min<std::size_t>(password.size(), 32);
  std::copy_n(password.begin(), n, out.begin());
  std::copy_n(kPasswordPadding.begin(), 32 - n, out.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

std::optional<SecretBytes> compute_encryption_key(const Rc4FamilyParams& params, ByteView password) {
  if (!key_length_usable(params.key_length)) return std::nullopt;
  const auto n = static_cast<std::size_t>(params.key_length);
  const SecretBytes padded = pad_password(password);
  std::uint8_t p_le[4];
  // P is hashed low byte first whatever the machine's byte order, so 0xFFFFFFFC enters as FC FF FF
  // FF.
  for (int k = 0; k < 4; ++k) p_le[k] = static_cast<std::uint8_t>(params.p >> (8 * k));
  static constexpr std::uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  SecretBytes hash = md5({view_of(padded), params.o, ByteView(p_le, 4), params.docid,
                          params.metadata_unencrypted && params.revision >= 4 ? ByteView(kNoMetadata, 4)
                                                                                : ByteView()});
  if (params.revision >= 3) {
    // Each round hashes just the first n bytes, so the key length shapes the digest itself and not
    // only the final cut. With n = 5, the other 11 bytes are discarded every time.
    for (int round = 0; round < 50; ++round) hash = md5({first(view_of(hash), n)});
  }
  hash.resize(n);
  return hash;
}

Bytes compute_u_value(const Rc4FamilyParams& params, ByteView key) {
  if (params.revision < 3) {
    Bytes out(kPasswordPadding.begin(), kPasswordPadding.end());
    rc4_in_place(key, out.data(), out.size());
    return out;
  }
  // The digest covers no secret; the RC4 passes below are what tie the result to the key.
  SecretBytes hash = md5({ByteView(kPasswordPadding), params.docid});
  Bytes out(hash.begin(), hash.end());
  rc4_passes(key, out.data(), out.size(), false);
  out.insert(out.end(), out.begin(), out.begin() + 16);
  return out;
}

bool verify_encryption_key(const Rc4FamilyParams& params, ByteView key) {
  const Bytes expected = compute_u_value(params, key);
  if (params.revision < 3) {
    return params.u.size() == 32 && CRYPTO_memcmp(params.u.data(), expected.data(), 32) == 0;
  }
  // The size test comes first so that a short U fails instead of being read past its end.
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return params.u.size() >= 16 && CRYPTO_memcmp(params.u.data(), expected.data(), 16) == 0;
}

std::optional<SecretBytes> authenticate_user_password(const Rc4FamilyParams& params, ByteView password) {
  auto key = compute_encryption_key(params, password);
  // A wrong password also produces a well-formed key, and only the comparison with U tells the two
  // apart.
  if (!key || !verify_encryption_key(params, view_of(*key))) return std::nullopt;
  return key;
}

std::optional<SecretBytes> authenticate_owner_password(const Rc4FamilyParams& params, ByteView password) {
  if (!key_length_usable(params.key_length)) return std::nullopt;
  const SecretBytes padded = pad_password(password);
  SecretBytes hash = md5({view_of(padded)});
  if (params.revision >= 3) {
    // Unlike the rounds in compute_encryption_key, these hash all 16 bytes whatever the key
    // length.
    for (int round = 0; round < 50; ++round) hash = md5({view_of(hash)});
  }
  const std::size_t n = params.revision >= 3 ? static_cast<std::size_t>(params.key_length) : 5;
  const ByteView rc4_key = first(view_of(hash), n);
  SecretBytes user_password(params.o.begin(), params.o.end());
  if (params.revision >= 3) {
    rc4_passes(rc4_key, user_password.data(), user_password.size(), true);
  } else {
    rc4_in_place(rc4_key, user_password.data(), user_password.size());
  }
  // With a 32-byte O, the decrypted bytes are the user password already padded, and pad_password
  // passes them through unchanged. A wrong owner password yields other bytes, which fail the U
  // check.
  return authenticate_user_password(params, view_of(user_password));
}

Bytes decrypt_rc4(ByteView file_key, std::uint32_t objid, std::uint32_t genno, ByteView data) {
  Bytes salt;
  append_le(salt, objid, 3);
  append_le(salt, genno, 2);
  const SecretBytes hash = md5({file_key, salt});
  Bytes out(data.begin(), data.end());
  // A 5-byte file key gives a 10-byte object key; from 11 bytes on, the whole digest is used.
  rc4_in_place(first(view_of(hash), std::min<std::size_t>(file_key.size() + 5, 16)), out.data(), out.size());
  return out;
}

namespace {

// Strings and streams encrypted with AES: a 16-byte IV, then CBC ciphertext
// with PKCS #5 padding. A tail that is not a whole block is dropped by the
// cipher, and padding that does not check out is kept.
Bytes decrypt_aes_cbc_data(ByteView key, ByteView data) {
  if (data.size() < 16) return Bytes(data.begin(), data.end());
  auto plain = codec::aes_cbc_decrypt(key, data.first(16), data.subspan(16));
  if (!plain) return Bytes();
  // Only the view's length is needed: shrinking plain in place keeps the leading bytes without
  // another copy.
  const ByteView unpadded = codec::unpad_aes(*plain);
  plain->resize(unpadded.size());
  return std::move(*plain);
}

}  // namespace

Bytes decrypt_aes128(ByteView file_key, std::uint32_t objid, std::uint32_t genno, ByteView data) {
  // Tested here as well so that no object key is derived for data that is returned unchanged.
  if (data.size() < 16) return Bytes(data.begin(), data.end());
  Bytes salt;
  append_le(salt, objid, 3);
  append_le(salt, genno, 2);
  static constexpr std::uint8_t kAesSalt[4] = {'s', 'A', 'l', 'T'};
  const SecretBytes object_key = md5({file_key, salt, ByteView(kAesSalt, 4)});
  return decrypt_aes_cbc_data(view_of(object_key), data);
}

Bytes decrypt_aes256(ByteView file_key, ByteView data) { return decrypt_aes_cbc_data(file_key, data); }

SecretBytes normalize_password(std::int64_t revision, std::string_view password) {
  SecretBytes out;
  bool prepared_ok = false;
  if (revision == 6 && !password.empty()) {
    auto prepared = saslprep(password, true);
    if (prepared) {
      // An empty result is a prepared password like any other: a password
      // of characters that map to nothing (soft hyphens) is the empty one.
      out.assign(prepared->begin(), prepared->end());
      wipe(*prepared);
      prepared_ok = true;
    }
  }
  if (!prepared_ok) out.assign(password.begin(), password.end());
  // The cut follows preparation, which can change the length. It counts bytes and may split a
  // multi-byte character.
  if (out.size() > kMaxPasswordBytes) out.resize(kMaxPasswordBytes);
  return out;
}

std::vector<SecretBytes> password_candidates(std::int64_t revision, std::string_view password) {
  std::vector<SecretBytes> out;
  // At most two entries are added, so the vector does not reallocate while prepared views its
  // first one.
  out.reserve(2);
  out.push_back(normalize_password(revision, password));
  if (revision == 6) {
    // Cut to the same limit before comparing: a 200-byte ASCII password that preparation leaves
    // alone gives 127 equal bytes and a single candidate.
    const ByteView raw = first(as_bytes(password), kMaxPasswordBytes);
    const ByteView prepared = view_of(out.front());
    if (!std::equal(raw.begin(), raw.end(), prepared.begin(), prepared.end())) out.push_back(to_secret(raw));
  }
  return out;
}

SecretBytes r5_password(ByteView password, ByteView salt, ByteView u_bytes) {
  return digest(EVP_sha256(), {password, salt, u_bytes});
}

int bytes_mod_3(ByteView bytes) noexcept {
  // 256 is 1 modulo 3, so a big-endian number is congruent to its digit sum.
  unsigned sum = 0;
  for (std::uint8_t b : first(bytes, 16)) sum += b;
  return static_cast<int>(sum % 3);
}

SecretBytes r6_password(ByteView password, ByteView salt, ByteView u_bytes) {
  SecretBytes k = digest(EVP_sha256(), {password, first(salt, 8), u_bytes});
  SecretBytes k1;
  for (unsigned round = 1;; ++round) {
    // K1: 64 copies of password, K and the U bytes, a whole number of AES
    // blocks because 64 is a multiple of 16.
    const std::size_t unit = password.size() + k.size() + u_bytes.size();
    k1.clear();
    k1.reserve(unit * 64);
    for (int copy = 0; copy < 64; ++copy) {
      k1.insert(k1.end(), password.begin(), password.end());
      k1.insert(k1.end(), k.begin(), k.end());
      k1.insert(k1.end(), u_bytes.begin(), u_bytes.end());
    }
    // The first 16 bytes of K are the AES-128 key and the next 16 the IV. Every digest used for K
    // has at least 32 bytes, which the subspan relies on.
    auto encrypted = codec::aes_cbc_encrypt(first(view_of(k), 16), view_of(k).subspan(16, 16), view_of(k1));
    if (!encrypted || encrypted->empty()) return SecretBytes(32, 0);  // libcrypto failure: matches nothing
    SecretBytes e(encrypted->begin(), encrypted->end());
    wipe(*encrypted);
    switch (bytes_mod_3(view_of(e))) {
      case 0: k = digest(EVP_sha256(), {view_of(e)}); break;
      case 1: k = digest(EVP_sha384(), {view_of(e)}); break;
      default: k = digest(EVP_sha512(), {view_of(e)}); break;
    }
    // ISO 32000-2's stop rule with the rounds counted from 1; it always holds
    // by round 287, since no byte exceeds 255.
    if (round >= 64 && static_cast<unsigned>(e.back()) <= round - 32) break;
  }
  // The last digest may have 48 or 64 bytes; its first 32 are the result.
  k.resize(32);
  return k;
}

SecretBytes password_hash(std::int64_t revision, ByteView password, ByteView salt, ByteView u_bytes) {
  return revision == 5 ? r5_password(password, salt, u_bytes) : r6_password(password, salt, u_bytes);
}

namespace {

std::optional<SecretBytes> unwrap_file_key(std::int64_t revision, ByteView password, ByteView key_salt,
                                           ByteView u_bytes, ByteView wrapped) {
  const SecretBytes kek = password_hash(revision, password, key_salt, u_bytes);
  static constexpr std::uint8_t kZeroIv[16] = {};
  // The wrapped key is exactly two AES blocks without padding, so nothing is stripped, and bytes
  // past 32 in a longer OE or UE are ignored.
  auto key = codec::aes_cbc_decrypt(view_of(kek), ByteView(kZeroIv, 16), first(wrapped, 32));
  if (!key || key->size() != 32) return std::nullopt;
  SecretBytes out(key->begin(), key->end());
  wipe(*key);
  return out;
}

}  // namespace

std::optional<SecretBytes> authenticate_aes256(const Aes256Params& params, std::string_view password) {
  if (params.o.size() < 48 || params.u.size() < 48 || params.oe.size() < 32 || params.ue.size() < 32) {
    return std::nullopt;
  }
  // O and U each hold a 32-byte hash, an 8-byte validation salt and an 8-byte key salt. Owner
  // hashes also cover these 48 bytes of U, while user hashes take an empty view.
  const ByteView u48 = params.u.first(48);
  for (const SecretBytes& candidate : password_candidates(params.revision, password)) {
    const ByteView pw = view_of(candidate);
    const SecretBytes owner = password_hash(params.revision, pw, params.o.subspan(32, 8), u48);
    if (CRYPTO_memcmp(owner.data(), params.o.data(), 32) == 0) {
      return unwrap_file_key(params.revision, pw, params.o.subspan(40, 8), u48, params.oe);
    }
    const SecretBytes user = password_hash(params.revision, pw, params.u.subspan(32, 8), ByteView());
    if (CRYPTO_memcmp(user.data(), params.u.data(), 32) == 0) {
      return unwrap_file_key(params.revision, pw, params.u.subspan(40, 8), ByteView(), params.ue);
    }
  }
  return std::nullopt;
}

}  // namespace quarnel::document::detail
