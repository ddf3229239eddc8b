// Handler selection, Encrypt-dictionary errors and the edge cases of the
// standard handlers, on Encrypt dictionaries built here. The builders encrypt
// with the literal algorithms of ISO 32000 (Algorithm 3 for O, 4 and 5 for U,
// 8 and 9 for the AES-256 entries) over libcrypto, independently of the
// library's decryption side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "quarnel/codec/aes.hpp"
#include "quarnel/codec/arcfour.hpp"
#include "quarnel/document/security/security_algorithms.hpp"
#include "quarnel/document/security/security_standard.hpp"

namespace quarnel {
namespace {

using document::create_security_handler;
using document::PDFStandardSecurityHandlerV2;
using document::PDFStandardSecurityHandlerV4;
using document::PDFStandardSecurityHandlerV5;

Bytes cat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes digest(const EVP_MD* md, ByteView data) {
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  return out;
}
Bytes md5(ByteView data) { return digest(EVP_md5(), data); }

// RC4 undoes itself under the same key, and each call starts a fresh cipher state. The key must
// have a length that Arcfour accepts, as the result of create is used directly.
Bytes rc4(ByteView key, ByteView data) { return codec::Arcfour::create(key)->process(data); }

// AES-256 in CBC mode with padding off: the key is 32 bytes, the IV 16 and the data a multiple of
// 16. Callers wrap 32-byte file keys, which must stay 32 bytes, or bring their own padding to test
// how it is removed.
Bytes aes256_encrypt(ByteView key, ByteView iv, ByteView data) {
  Bytes out(data.size() + 16);
  int n = 0;
  int tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// Makes exactly 32 bytes: at most 32 of the password, then the start of the fixed padding string.
// "user" takes 28 padding bytes, an empty password all 32, and one of 32 or more none.
Bytes padded(std::string_view pw) {
  Bytes p(as_bytes(pw).begin(), as_bytes(pw).begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(pw.size(), 32)));
  p.insert(p.end(), document::detail::kPasswordPadding.begin(), document::detail::kPasswordPadding.begin() + (32 - static_cast<std::ptrdiff_t>(p.size())));
  return p;
}

Bytes xor_key(ByteView key, std::uint8_t i) {
  Bytes k(key.begin(), key.end());
  for (auto& b : k) b = static_cast<std::uint8_t>(b ^ i);
  return k;
}

// The first file identifier. It is hashed into the RC4-family key and into U from revision 3 on,
// so a dictionary from rc4_family_dict opens only when the same bytes are passed as the document
// ID.
const Bytes kDocId = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// What rc4_family_dict builds from; the defaults give a 128-bit revision 3 file. v and r are
// stored as given and not matched to each other, so a test that changes one normally sets both.
struct Rc4Spec {
  std::int64_t v = 2;
  std::int64_t r = 3;
  // An optional object and not a number, so that a test can leave Length out or give it the wrong
  // type.
  std::optional<PDFObject> length = PDFObject(128);
  // All bits set but the lowest two, which grants printing, modifying and extracting.
  std::int64_t p = -4;
  bool encrypt_metadata = true;
  std::string user = "user";
  std::string owner = "owner";
};

// An Encrypt dictionary for revisions 2 to 4, made with Algorithms 2 to 5.
PDFDict rc4_family_dict(const Rc4Spec& s) {
  std::int64_t bits = 40;
  if (s.length && s.length->is_int()) bits = *s.length->as_int();
  // A Length that leaves no usable key still gets a 40-bit key here, which the
  // handler cannot reproduce.
  const std::int64_t length_bytes = std::min<std::int64_t>(bits, 128) / 8;
  // Revision 2 has a fixed 5-byte key and revision 4 a fixed 16-byte one. For revision 3 the
  // division truncates: 44 bits give 5 bytes, 96 give 12, 256 is capped to 16, while 7 and -8 give
  // 0 and -1 and fall back to 5.
  const std::size_t n = s.r == 2 ? 5 : s.r == 4 ? 16 : length_bytes >= 1 ? static_cast<std::size_t>(length_bytes) : 5;
  // Algorithm 3: O.
  Bytes owner_key = md5(padded(s.owner));
  // These rounds rehash all 16 bytes and the key is cut to n only afterwards; cutting earlier
  // would change it for a short key.
  if (s.r >= 3) {
    for (int i = 0; i < 50; ++i) owner_key = md5(owner_key);
  }
  owner_key.resize(n);
  // O is the padded user password encrypted under a key from the owner password, so whoever knows
  // the owner password can recover the user password from it.
  Bytes o = rc4(owner_key, padded(s.user));
  if (s.r >= 3) {
    for (std::uint8_t i = 1; i <= 19; ++i) o = rc4(xor_key(owner_key, i), o);
  }
  // Algorithm 2: the file key.
  const auto p32 = static_cast<std::uint32_t>(s.p);
  // P enters the hash as four bytes, lowest first, so -4 becomes FC FF FF FF. Its unsigned form
  // 4294967292 has the same low 32 bits and gives the same key.
  const std::uint8_t p_le[4] = {static_cast<std::uint8_t>(p32), static_cast<std::uint8_t>(p32 >> 8),
                                static_cast<std::uint8_t>(p32 >> 16), static_cast<std::uint8_t>(p32 >> 24)};
  const std::uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The order of the parts is fixed by the standard. The four FF bytes join only for revision 4
  // with unencrypted metadata, so a handler that misreads EncryptMetadata derives another key and
  // refuses the password.
  Bytes key = md5(cat({padded(s.user), o, ByteView(p_le, 4), kDocId,
                       s.r >= 4 && !s.encrypt_metadata ? ByteView(ff, 4) : ByteView()}));
  // Unlike the owner-key rounds, each round here hashes only the first n bytes, which matters for
  // keys shorter than 16 bytes.
  if (s.r >= 3) {
    for (int i = 0; i < 50; ++i) key = md5(ByteView(key).first(n));
  }
  key.resize(n);
  // Algorithms 4 and 5: U.
  Bytes u;
  // Revision 2 encrypts the 32 padding bytes once. Later revisions encrypt a 16-byte hash of the
  // padding and the document ID twenty times, which leaves only half of the 32-byte U with
  // meaning.
  if (s.r == 2) {
    u = rc4(key, document::detail::kPasswordPadding);
  } else {
    u = rc4(key, md5(cat({document::detail::kPasswordPadding, kDocId})));
    for (std::uint8_t i = 1; i <= 19; ++i) u = rc4(xor_key(key, i), u);
    u.resize(32, 0xAB);  // arbitrary padding: only 16 bytes count
  }
  PDFDict d{{"Filter", PDFObject::name("Standard")}, {"V", PDFObject(s.v)},       {"R", PDFObject(s.r)},
            {"O", PDFObject::string(o)},             {"U", PDFObject::string(u)}, {"P", PDFObject(s.p)}};
  if (s.length) d.set("Length", *s.length);
  // Offers three filters to switch between: AES, RC4 and one without a method. The key does not
  // depend on them, so a test can change StrF or StmF afterwards and the password still fits.
  if (s.r == 4) {
    d.set("CF", PDFObject(PDFDict{{"StdCF", PDFObject(PDFDict{{"CFM", PDFObject::name("AESV2")}})},
                                  {"RC4CF", PDFObject(PDFDict{{"CFM", PDFObject::name("V2")}})},
                                  {"NoCFM", PDFObject(PDFDict{})}}));
    d.set("StrF", PDFObject::name("StdCF"));
    d.set("StmF", PDFObject::name("StdCF"));
    if (!s.encrypt_metadata) d.set("EncryptMetadata", PDFObject(false));
  }
  return d;
}

// What aes256_dict builds from. The passwords are the bytes to be hashed and no preparation is
// applied, so a test can store a form other than the one typed.
struct Aes256Spec {
  std::int64_t r = 6;
  Bytes user = Bytes(as_bytes("user").begin(), as_bytes("user").end());    // bytes as hashed
  Bytes owner = Bytes(as_bytes("owner").begin(), as_bytes("owner").end());
  // UE and OE carry the same key by default. Giving them different ones shows a test which of the
  // two strings was unwrapped.
  Bytes user_key = Bytes(32, 0x11);   // the file key wrapped in UE
  Bytes owner_key = Bytes(32, 0x11);  // the file key wrapped in OE
};

// An Encrypt dictionary for revisions 5 and 6 (ISO 32000-2 Algorithms 8, 9).
PDFDict aes256_dict(const Aes256Spec& s) {
  const Bytes uvs(8, 0x01), uks(8, 0x02), ovs(8, 0x03), oks(8, 0x04);
  const Bytes zero_iv(16, 0);
  // 48 bytes: a 32-byte hash, the validation salt and the key salt. It must be built before O,
  // because both owner hashes below take all of it as input.
  Bytes u = cat({document::detail::password_hash(s.r, s.user, uvs, {}), uvs, uks});
  // Hashed with the key salt, not the validation salt, and only used as the AES key that wraps the
  // file key under an all-zero IV.
  Bytes ue = aes256_encrypt(view_of(document::detail::password_hash(s.r, s.user, uks, {})), zero_iv, s.user_key);
  Bytes o = cat({document::detail::password_hash(s.r, s.owner, ovs, u), ovs, oks});
  Bytes oe = aes256_encrypt(view_of(document::detail::password_hash(s.r, s.owner, oks, u)), zero_iv, s.owner_key);
  return PDFDict{{"Filter", PDFObject::name("Standard")},
                 {"V", PDFObject(5)},
                 {"R", PDFObject(s.r)},
                 {"Length", PDFObject(256)},
                 {"O", PDFObject::string(o)},
                 {"U", PDFObject::string(u)},
                 {"OE", PDFObject::string(oe)},
                 {"UE", PDFObject::string(ue)},
                 {"P", PDFObject(-4)},
                 {"Perms", PDFObject::string(Bytes(16, 0x5A))},  // never checked
                 {"CF", PDFObject(PDFDict{{"StdCF", PDFObject(PDFDict{{"CFM", PDFObject::name("AESV3")}})},
                                          {"RC4CF", PDFObject(PDFDict{{"CFM", PDFObject::name("V2")}})}})},
                 {"StrF", PDFObject::name("StdCF")},
                 {"StmF", PDFObject::name("StdCF")}};
}

// Returns a marker and not an empty string when the dictionary opens, so an unexpected success
// shows up in the comparison. The default password is right for the builders' default
// dictionaries, which leaves the changed entry as the cause of an error.
std::string error_of(const PDFDict& d, std::string_view password = "user") {
  auto h = create_security_handler(d, {kDocId}, password);
  return h ? std::string("<opened>") : h.error().message();
}

// Reads the file key through the concrete class, as the tests hold only the base one. The result
// is a view, so the handler must outlive it; an unknown handler type gives an empty view.
ByteView key_of(const PDFSecurityHandler& h) {
  if (auto* v2 = dynamic_cast<const PDFStandardSecurityHandlerV2*>(&h)) return v2->file_key();
  if (auto* v4 = dynamic_cast<const PDFStandardSecurityHandlerV4*>(&h)) return v4->file_key();
  if (auto* v5 = dynamic_cast<const PDFStandardSecurityHandlerV5*>(&h)) return v5->file_key();
  return {};
}

// A failure is recorded but does not stop the test, and the result is then null, so callers check
// the pointer before using it.
std::unique_ptr<PDFSecurityHandler> open(const PDFDict& d, std::string_view password) {
  auto h = create_security_handler(d, {kDocId}, password);
  EXPECT_TRUE(h.has_value()) << h.error().message();
  return h ? std::move(*h) : nullptr;
}

// ---------------------------------------------------------------------------

TEST(SecurityHandler, EmptyEncryptDictionaryGivesNoHandler) {
  // Success and a null handler are separate answers: an empty dictionary is no error, there is
  // just no handler to use.
  auto h = create_security_handler(PDFDict{}, {}, "");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h, nullptr);
}

// Each row but the wrong-password ones breaks a dictionary that would open, so the message shows
// which check caught it. The password is right in those rows, so the error cannot come from
// authentication.
TEST(SecurityHandler, SelectionAndDictionaryErrors) {
  // Takes the dictionary by value, so the shared bases stay intact and calls can be nested; no
  // value means that the key is removed.
  auto with = [](PDFDict d, std::string key, std::optional<PDFObject> value) {
    if (value) {
      d.set(std::move(key), std::move(*value));
    } else {
      d.erase(key);
    }
    return d;
  };
  const PDFDict r3 = rc4_family_dict({});
  Rc4Spec r4spec;
  r4spec.v = 4;
  r4spec.r = 4;
  const PDFDict r4 = rc4_family_dict(r4spec);
  const PDFDict r6 = aes256_dict({});
  struct Case {
    const char* what;
    PDFDict dict;
    std::string message;
  };
  // A number of the wrong kind is treated differently by key: V as a real counts as 0, like an
  // absent V, while R or P as a real is a type error. Filter methods are matched with case, so
  // aesv2 is unknown.
  const Case cases[] = {
      {"V 2 with R 2", with(r3, "R", PDFObject(2)), "encryption error: Unsupported encryption: V=2, R=2"},
      {"V absent", with(with(r3, "V", std::nullopt), "R", PDFObject(2)),
       "encryption error: Unsupported encryption: V=0, R=2"},
      {"V as a real", with(r3, "V", PDFObject(4.0)), "encryption error: Unsupported encryption: V=0, R=3"},
      {"V 1 with R 3", with(r3, "V", PDFObject(1)), "encryption error: Unsupported encryption: V=1, R=3"},
      {"V 3", with(r3, "V", PDFObject(3)), "encryption error: Unsupported encryption: V=3, R=3"},
      {"V 5 with R 4", with(r6, "R", PDFObject(4)), "encryption error: Unsupported encryption: V=5, R=4"},
      {"R missing", with(r3, "R", std::nullopt), "encryption error: Missing R in /Encrypt"},
      {"R a real", with(r3, "R", PDFObject(3.0)), "type error: expected int, got real"},
      {"O missing", with(r3, "O", std::nullopt), "encryption error: Missing O in /Encrypt"},
      {"U not a string", with(r3, "U", PDFObject::name("x")), "type error: expected string, got name"},
      {"P missing", with(r3, "P", std::nullopt), "encryption error: Missing P in /Encrypt"},
      {"P a real", with(r4, "P", PDFObject(-4.0)), "type error: expected int, got real"},
      {"StmF names a missing filter", with(r4, "StmF", PDFObject::name("Nope")),
       "encryption error: Crypt filter 'Nope' not found in CF"},
      {"StrF filter not a dictionary",
       with(with(r4, "CF", PDFObject(PDFDict{{"X", PDFObject(1)}})), "StrF", PDFObject::name("X")),
       "encryption error: Crypt filter 'X' not found in CF"},
      {"unknown CFM",
       with(with(with(r4, "CF", PDFObject(PDFDict{{"X", PDFObject(PDFDict{{"CFM", PDFObject::name("aesv2")}})}})),
                 "StmF", PDFObject::name("X")),
            "StrF", PDFObject::name("Identity")),
       "encryption error: Unknown crypt filter method: aesv2"},
      {"wrong RC4 password", r3, "encryption error: Incorrect password"},
      {"O too short", with(r6, "O", PDFObject::string(Bytes(47, 1))),
       "encryption error: O value too short: 47 bytes, expected 48"},
      {"U too short", with(r6, "U", PDFObject::string(Bytes(12, 1))),
       "encryption error: U value too short: 12 bytes, expected 48"},
      {"OE too short", with(r6, "OE", PDFObject::string(Bytes(31, 1))),
       "encryption error: OE value too short: 31 bytes, expected 32"},
      {"UE too short", with(r6, "UE", PDFObject::string(Bytes())),
       "encryption error: UE value too short: 0 bytes, expected 32"},
      {"UE missing", with(r6, "UE", std::nullopt), "encryption error: Missing UE in /Encrypt"},
      {"OE not a string", with(r6, "OE", PDFObject(1)), "type error: expected string, got int"},
      {"wrong AES-256 password", r6, "encryption error: Incorrect password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's name decides the password: one that starts with "wrong" is tried with a bad one.
    // Renaming a row can thus change what it tests.
    const bool wrong_password = std::string_view(c.what).starts_with("wrong");
    EXPECT_EQ(error_of(c.dict, wrong_password ? "guess" : "user"), c.message);
  }
}

TEST(SecurityHandler, ConstructorsRefuseRevisionsOfOtherHandlers) {
  const PDFDict r3 = rc4_family_dict({});
  PDFDict d = r3;
  d.set("R", PDFObject(5));
  EXPECT_EQ(PDFStandardSecurityHandlerV2::create(d, {kDocId}, "user").error().message(),
            "encryption error: Unsupported revision: R=5");
  EXPECT_EQ(PDFStandardSecurityHandlerV4::create(r3, {kDocId}, "user").error().message(),
            "encryption error: V4 handler requires R=4, got R=3");
  EXPECT_EQ(PDFStandardSecurityHandlerV5::create(r3, {kDocId}, "user").error().message(),
            "encryption error: V5 handler requires R=5 or R=6, got R=3");
}

TEST(SecurityHandler, KeyLengthFollowsRevisionAndLength) {
  struct Case {
    const char* what;
    std::int64_t v, r;
    std::optional<PDFObject> length;
    std::size_t key_size;
  };
  const Case cases[] = {
      {"R 2 ignores Length", 1, 2, PDFObject(128), 5},
      {"R 3 Length absent", 2, 3, std::nullopt, 5},
      {"R 3 Length a real", 2, 3, PDFObject(128.0), 5},
      {"R 3 Length 44 truncates", 2, 3, PDFObject(44), 5},
      {"R 3 Length 256 caps at 128", 2, 3, PDFObject(256), 16},
      {"R 3 Length 96", 2, 3, PDFObject(96), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rc4Spec s;
    s.v = c.v;
    s.r = c.r;
    s.length = c.length;
    const PDFDict d = rc4_family_dict(s);
    for (const char* pw : {"user", "owner"}) {
      auto h = open(d, pw);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(key_of(*h).size(), c.key_size);
    }
  }
}

TEST(SecurityHandler, DegenerateKeyLengthIsAWrongPassword) {
  // These come to 0, 0, -1 and -16 bytes. The handler reports a wrong password for both roles and
  // no separate length error.
  for (std::int64_t length : {0, 7, -8, -128}) {
    SCOPED_TRACE(length);
    Rc4Spec s;
    s.length = PDFObject(length);
    PDFDict d = rc4_family_dict(s);  // built with a 40-bit key: nothing can match
    EXPECT_EQ(error_of(d), "encryption error: Incorrect password");
    EXPECT_EQ(error_of(d, "owner"), "encryption error: Incorrect password");
  }
}

TEST(SecurityHandler, UserStringLengthRules) {
  Rc4Spec r2;
  r2.v = 1;
  r2.r = 2;
  PDFDict d2 = rc4_family_dict(r2);
  Bytes u2 = *d2.get("U")->string_ptr();
  u2.push_back(0);
  d2.set("U", PDFObject::string(u2));  // 33 bytes: revision 2 compares all 32 and the length
  EXPECT_EQ(error_of(d2), "encryption error: Incorrect password");

  PDFDict d3 = rc4_family_dict({});
  Bytes u3 = *d3.get("U")->string_ptr();
  u3.resize(16);  // revision 3: the first 16 bytes are enough
  d3.set("U", PDFObject::string(u3));
  EXPECT_NE(open(d3, "user"), nullptr);
  u3.resize(15);
  d3.set("U", PDFObject::string(u3));
  EXPECT_EQ(error_of(d3), "encryption error: Incorrect password");
}

// The owner password yields the user password from O, and the key is then derived from that, so
// both must end in the same key. With an empty user password the hashed block is the padding
// string alone.
TEST(SecurityHandler, OwnerPasswordGivesTheUserKeyAndEmptyPasswordsPad) {
  for (std::int64_t r : {2, 3, 4}) {
    SCOPED_TRACE(r);
    Rc4Spec s;
    s.r = r;
    s.v = r == 2 ? 1 : r == 3 ? 2 : 4;
    s.user = "";
    const PDFDict d = rc4_family_dict(s);
    auto by_user = open(d, "");
    auto by_owner = open(d, "owner");
    ASSERT_TRUE(by_user && by_owner);
    EXPECT_EQ(Bytes(key_of(*by_user).begin(), key_of(*by_user).end()),
              Bytes(key_of(*by_owner).begin(), key_of(*by_owner).end()));
  }
}

TEST(SecurityHandler, PermissionBits) {
  struct Case {
    std::int64_t p;
    bool print, modify, extract;
  };
  // The bits by value are 4 for printing, 8 for modifying and 16 for extracting; -44 ends in
  // 11010100, so of these only the 8 is clear. The last row is 4294967292, the unsigned form of
  // -4, and must grant the same.
  const Case cases[] = {{-4, true, true, true}, {-44, true, false, true}, {0, false, false, false},
                        {4, true, false, false}, {8, false, true, false}, {16, false, false, true},
                        {0xFFFFFFFFLL + 1 - 4, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    Rc4Spec s;
    s.p = c.p;
    auto h = open(rc4_family_dict(s), "user");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->is_printable(), c.print);
    EXPECT_EQ(h->is_modifiable(), c.modify);
    EXPECT_EQ(h->is_extractable(), c.extract);
  }
}

// The AES-128 object key of Algorithm 1.
Bytes aes128_object_key(ByteView file_key, std::uint32_t objid, std::uint16_t genno) {
  // Three low bytes of the object number and two of the generation, lowest first, then the AES
  // marker: object 7, generation 0 gives 07 00 00 00 00 and sAlT. All 16 digest bytes are the key,
  // because the file key is already 16 bytes long.
  const std::uint8_t salt[9] = {static_cast<std::uint8_t>(objid), static_cast<std::uint8_t>(objid >> 8),
                                static_cast<std::uint8_t>(objid >> 16), static_cast<std::uint8_t>(genno),
                                static_cast<std::uint8_t>(genno >> 8), 's', 'A', 'l', 'T'};
  return md5(cat({file_key, ByteView(salt, 9)}));
}

TEST(SecurityHandler, Aes128DataEdgeCases) {
  Rc4Spec s;
  s.v = 4;
  s.r = 4;
  auto h = open(rc4_family_dict(s), "user");
  ASSERT_NE(h, nullptr);
  const Bytes iv(16, 0x42);
  const Bytes object_key = aes128_object_key(key_of(*h), 7, 0);
  // Puts the IV in front, where the handler looks for it. The plaintext must be whole blocks and
  // carries its own padding, so that wrong padding can be made too.
  auto encrypt = [&](Bytes plain) { return cat({iv, *codec::aes_cbc_encrypt(object_key, iv, plain)}); };

  Bytes block(16, 'x');
  Bytes padded_hello = {'h', 'e', 'l', 'l', 'o', 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11};
  // Valid padding bytes run from 1 to 16. 0 and 17 lie just outside, and then nothing is removed
  // from the text.
  Bytes ends_in_zero = block;
  ends_in_zero.back() = 0;
  Bytes ends_in_17 = block;
  ends_in_17.back() = 17;
  Bytes bad_padding = block;
  bad_padding.back() = 3;  // 'x' 'x' 3: not three 3s

  struct Case {
    const char* what;
    Bytes data;
    Bytes expected;
  };
  // Below 16 bytes there is no room for an IV and the data comes back as it is. From 16 on the IV
  // is taken off and only whole blocks are decrypted: 20 bytes leave none, 37 leave one and drop
  // 5.
  const Case cases[] = {
      {"valid padding removed", encrypt(padded_hello), Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"16 bytes give nothing", iv, Bytes()},
      {"15 bytes pass unchanged", Bytes(15, 0x99), Bytes(15, 0x99)},
      {"IV and 4 bytes give nothing", cat({iv, Bytes(4, 1)}), Bytes()},
      {"last byte 0 keeps all", encrypt(ends_in_zero), ends_in_zero},
      {"last byte 17 keeps all", encrypt(ends_in_17), ends_in_17},
      {"inconsistent padding keeps all", encrypt(bad_padding), bad_padding},
      {"partial tail dropped", cat({encrypt(padded_hello), Bytes(5, 0x77)}), Bytes{'h', 'e', 'l', 'l', 'o'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h->decrypt_string(7, 0, c.data), c.expected);
  }
}

TEST(SecurityHandler, CryptFilterMethodsAndMetadataExemption) {
  Rc4Spec s;
  s.v = 4;
  s.r = 4;
  s.encrypt_metadata = false;
  PDFDict base = rc4_family_dict(s);
  // An IV and one block for AES, whose output is then at most 16 bytes and so can never equal
  // these 32. That makes inequality enough to show that decryption took place.
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const PDFDict metadata{{"Type", PDFObject::name("Metadata")}};
  // The exemption asks for Type as a name; the same word as a string does not count.
  const PDFDict metadata_as_string{{"Type", PDFObject::string(std::string_view("Metadata"))}};
  const PDFDict plain_stream{{"Length", PDFObject(32)}};

  auto h = open(base, "user");
  ASSERT_NE(h, nullptr);
  auto* v4 = dynamic_cast<PDFStandardSecurityHandlerV4*>(h.get());
  ASSERT_NE(v4, nullptr);
  EXPECT_FALSE(v4->encrypt_metadata());
  EXPECT_EQ(h->decrypt_stream(3, 0, data, metadata), data);
  EXPECT_NE(h->decrypt_stream(3, 0, data, metadata_as_string), data);
  EXPECT_NE(h->decrypt_stream(3, 0, data, plain_stream), data);
  EXPECT_NE(h->decrypt_string(3, 0, data), data);

  struct Case {
    const char* what;
    const char* strf;  // nullptr: absent
    const char* stmf;
    CryptMethod string_method, stream_method;
  };
  // An absent StrF and a filter without a CFM both mean Identity, so the data passes through
  // unchanged.
  const Case cases[] = {
      {"StrF absent", nullptr, "StdCF", CryptMethod::Identity, CryptMethod::AESV2},
      {"CFM absent", "NoCFM", "NoCFM", CryptMethod::Identity, CryptMethod::Identity},
      {"RC4 strings", "RC4CF", "Identity", CryptMethod::V2, CryptMethod::Identity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PDFDict d = base;
    if (c.strf) {
      d.set("StrF", PDFObject::name(c.strf));
    } else {
      d.erase("StrF");
    }
    d.set("StmF", PDFObject::name(c.stmf));
    auto hh = open(d, "user");
    ASSERT_NE(hh, nullptr);
    auto* h4 = dynamic_cast<PDFStandardSecurityHandlerV4*>(hh.get());
    EXPECT_EQ(h4->string_method(), c.string_method);
    EXPECT_EQ(h4->stream_method(), c.stream_method);
    if (c.string_method == CryptMethod::Identity) {
      EXPECT_EQ(hh->decrypt_string(3, 0, data), data);
    }
    if (c.string_method == CryptMethod::V2) {
      EXPECT_EQ(hh->decrypt_string(3, 0, data), document::detail::decrypt_rc4(key_of(*hh), 3, 0, data));
    }
    if (c.stream_method == CryptMethod::Identity) {
      EXPECT_EQ(hh->decrypt_stream(3, 0, data, plain_stream), data);
    }
  }

  PDFDict aesv3 = base;
  // AESV3 belongs to 32-byte keys. In a revision 4 file it is accepted at opening, but strings and
  // streams come back unchanged.
  aesv3.set("CF", PDFObject(PDFDict{{"StdCF", PDFObject(PDFDict{{"CFM", PDFObject::name("AESV3")}})}}));
  auto h3 = open(aesv3, "user");
  ASSERT_NE(h3, nullptr);
  EXPECT_EQ(h3->decrypt_string(3, 0, data), data);
  EXPECT_EQ(h3->decrypt_stream(3, 0, data, plain_stream), data);
}

TEST(SecurityHandler, ObjectNumbersEnterTheRc4Key) {
  auto h = open(rc4_family_dict({}), "user");
  ASSERT_NE(h, nullptr);
  const Bytes data(20, 0x33);
  // objid uses its low three bytes only.
  EXPECT_EQ(h->decrypt_string(0x01000005, 2, data), h->decrypt_string(5, 2, data));
  // Generation and object number each change the key, so equal data decrypts differently.
  EXPECT_NE(h->decrypt_string(5, 2, data), h->decrypt_string(5, 3, data));
  EXPECT_NE(h->decrypt_string(5, 2, data), h->decrypt_string(6, 2, data));
  EXPECT_EQ(h->decrypt_string(5, 2, {}), Bytes());
}

// One handler is shared by eight threads that all decrypt the same object, so state changed during
// decryption could show up as a different result.
TEST(SecurityHandler, SameObjectFromManyThreads) {
  Rc4Spec s;
  s.v = 4;
  s.r = 4;
  auto h = open(rc4_family_dict(s), "user");
  ASSERT_NE(h, nullptr);
  const Bytes data(4096 + 16, 0x5C);
  const Bytes expected = h->decrypt_string(9, 0, data);
  std::vector<std::thread> threads;
  // Ints and not bools: a vector of bool packs its elements into shared words, so threads that
  // write neighbours would race.
  std::vector<int> ok(8, 0);
  for (std::size_t t = 0; t < ok.size(); ++t) {
    // t is captured by value because the loop goes on changing it; the rest is by reference and
    // outlives the threads through the join below.
    threads.emplace_back([&, t] {
      bool same = true;
      for (int i = 0; i < 50; ++i) same = same && h->decrypt_string(9, 0, data) == expected;
      ok[t] = same ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 1);
}

// ---------------------------------------------------------------------------
// Revisions 5 and 6.

Bytes utf8(std::string_view s) { return Bytes(as_bytes(s).begin(), as_bytes(s).end()); }

TEST(SecurityHandlerAes256, PasswordNormalisation) {
  struct Case {
    const char* what;
    std::int64_t r;
    Bytes hashed_user;   // the user password as the dictionary was made
    std::string typed;   // what the caller supplies
    bool opens;
  };
  const std::string long_password(200, 'k');
  // Revision 6 prepares the password with SASLprep, so U+FB00 becomes ff; revision 5 hashes the
  // typed bytes. Both cut at 127 bytes. Where SASLprep refuses, as for the control character 07,
  // the typed bytes are used.
  const Case cases[] = {
      {"R 5 hashes non-ASCII UTF-8 unchanged", 5, utf8("\xEF\xAC\x80"), "\xEF\xAC\x80", true},  // U+FB00
      {"R 5 applies no NFKC", 5, utf8("ff"), "\xEF\xAC\x80", false},
      {"R 6 applies NFKC", 6, utf8("ff"), "\xEF\xAC\x80", true},
      {"R 6 drops a soft hyphen", 6, utf8("pass"), "pa\xC2\xADss", true},
      {"R 5 keeps a soft hyphen", 5, utf8("pass"), "pa\xC2\xADss", false},
      {"R 6 control character hashes raw bytes", 6, utf8("pa\x07ss"), "pa\x07ss", true},
      {"R 6 empty password", 6, Bytes(), "", true},
      // SASLprep maps a soft hyphen to nothing: the prepared password is the
      // empty one, not a refusal that falls back to the raw bytes. Stored
      // unprepared, as other writers store it, it opens on the second try.
      {"R 6 soft hyphen alone is the empty password", 6, Bytes(), "\xC2\xAD", true},
      {"R 6 soft hyphen alone stored raw opens as typed", 6, utf8("\xC2\xAD"), "\xC2\xAD", true},
      {"R 5 soft hyphen alone is hashed raw", 5, utf8("\xC2\xAD"), "\xC2\xAD", true},
      {"200 characters authenticate as 127", 6, utf8(std::string_view(long_password).substr(0, 127)),
       long_password, true},
      {"R 5 cut at 127 bytes too", 5, utf8(std::string_view(long_password).substr(0, 127)), long_password, true},
      // A cut may split a character: 126 ASCII bytes and the first byte of "ä".
      {"cut inside a character", 6, cat({utf8(std::string(126, 'a')), Bytes{0xC3}}),
       std::string(126, 'a') + "\xC3\xA4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Aes256Spec s;
    s.r = c.r;
    s.user = c.hashed_user;
    // No document ID is passed: it plays no part in revisions 5 and 6.
    auto h = create_security_handler(aes256_dict(s), {}, c.typed);
    EXPECT_EQ(h.has_value(), c.opens) << (h ? "" : h.error().message());
  }
}

// Files from writers that hash a revision-6 password unprepared (qpdf,
// MuPDF) open with the password as typed, as the user or as the owner: the
// prepared bytes are tried first, then the typed ones. The second try is the
// typed bytes only, and revision 5 has none.
TEST(SecurityHandlerAes256, PreparedBytesFirstThenTypedBytes) {
  enum class Role { User, Owner };
  struct Case {
    const char* what;
    std::int64_t r;
    Bytes stored;       // the password's bytes as the writer hashed them
    std::string typed;  // what the caller supplies
    bool opens;
  };
  // Cut at 127 bytes, the typed form holds 42 whole groups of three, 126 bytes, and one more a;
  // the prepared form stays below the limit.
  const std::string long_typed = [] {
    std::string s;
    for (int k = 0; k < 100; ++k) s += "a\xC2\xAD";  // 300 bytes, 100 once prepared
    return s;
  }();
  // Two rows must fail in revision 6. The typed "pass" and the composed accent are unchanged by
  // preparation, so they give one candidate each, and that is not what was stored.
  const Case cases[] = {
      {"ligature stored raw", 6, utf8("\xEF\xAC\x81le"), "\xEF\xAC\x81le", true},
      {"decomposed accent stored raw", 6, utf8("cafe\xCC\x81"), "cafe\xCC\x81", true},
      {"no-break space stored raw", 6, utf8("a\xC2\xA0" "b"), "a\xC2\xA0" "b", true},
      {"soft hyphen inside stored raw", 6, utf8("pa\xC2\xADss"), "pa\xC2\xADss", true},
      {"line separator stored raw", 6, utf8("a\xE2\x80\xA8" "b"), "a\xE2\x80\xA8" "b", true},
      {"maps to nothing stored raw", 6, utf8("\xE2\x80\x8B"), "\xE2\x80\x8B", true},
      {"typed bytes cut at 127 too", 6, utf8(std::string_view(long_typed).substr(0, 127)), long_typed, true},
      {"stored prepared still opens", 6, utf8("file"), "\xEF\xAC\x81le", true},
      {"stored prepared, long", 6, utf8(std::string(100, 'a')), long_typed, true},
      {"the retry is the typed bytes, not a preparation of the stored ones", 6, utf8("pa\xC2\xADss"), "pass",
       false},
      {"a password of the other form is still wrong", 6, utf8("cafe\xCC\x81"), "caf\xC3\xA9", false},
      {"R 5 hashes as typed only", 5, utf8("file"), "\xEF\xAC\x81le", false},
      {"R 5 stored raw", 5, utf8("\xEF\xAC\x81le"), "\xEF\xAC\x81le", true},
  };
  for (const Role role : {Role::User, Role::Owner}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (role == Role::User ? ", user" : ", owner"));
      Aes256Spec s;
      s.r = c.r;
      // Different keys for the two roles, so the key read back tells which password check
      // succeeded.
      s.user_key = Bytes(32, 0xAA);
      s.owner_key = Bytes(32, 0xBB);
      (role == Role::User ? s.user : s.owner) = c.stored;
      auto h = create_security_handler(aes256_dict(s), {}, c.typed);
      EXPECT_EQ(h.has_value(), c.opens) << (h ? "opened" : h.error().message());
      if (!h) {
        EXPECT_EQ(h.error().message(), "encryption error: Incorrect password");
      } else if (c.opens) {
        const ByteView key = key_of(**h);
        EXPECT_EQ(Bytes(key.begin(), key.end()), role == Role::User ? s.user_key : s.owner_key);
      }
    }
  }
}

// The byte strings authentication hashes, in the order it tries them.
TEST(SecurityHandlerAes256, PasswordCandidates) {
  struct Case {
    const char* what;
    std::int64_t r;
    std::string typed;
    std::vector<std::string> tried;
  };
  std::string long_typed;
  for (int k = 0; k < 100; ++k) long_typed += "a\xC2\xAD";
  // Equal candidates are tried once, and they are compared after the cut: 127 letters and a soft
  // hyphen differ from the prepared form before it and are the same after it.
  const Case cases[] = {
      {"unchanged by SASLprep: one try", 6, "user", {"user"}},
      {"empty", 6, "", {""}},
      {"soft hyphen inside", 6, "pa\xC2\xADss", {"pass", "pa\xC2\xADss"}},
      {"prepared to nothing", 6, "\xC2\xAD", {"", "\xC2\xAD"}},
      {"decomposed accent", 6, "cafe\xCC\x81", {"caf\xC3\xA9", "cafe\xCC\x81"}},
      {"no-break space", 6, "a\xC2\xA0" "b", {"a b", "a\xC2\xA0" "b"}},
      // SASLprep refuses U+0221 (unassigned in Unicode 3.2): the typed bytes,
      // soft hyphen and all, are the only try.
      {"refused by SASLprep", 6, "pa\xC2\xADss\xC8\xA1", {"pa\xC2\xADss\xC8\xA1"}},
      {"control character refused", 6, "pa\x07ss", {"pa\x07ss"}},
      {"both cut at 127 bytes", 6, long_typed, {std::string(100, 'a'), long_typed.substr(0, 127)}},
      {"same once cut", 6, std::string(127, 'b') + "\xC2\xAD", {std::string(127, 'b')}},
      {"R 5: as typed, once", 5, "pa\xC2\xADss", {"pa\xC2\xADss"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> tried;
    for (const SecretBytes& pw : document::detail::password_candidates(c.r, c.typed)) tried.emplace_back(pw.begin(), pw.end());
    EXPECT_EQ(tried, c.tried);
    // normalize_password must agree with the first candidate, so code that uses either one hashes
    // the same bytes first.
    const SecretBytes normalized = document::detail::normalize_password(c.r, c.typed);
    EXPECT_EQ(std::string(normalized.begin(), normalized.end()), c.tried.front());
  }
}

TEST(SecurityHandlerAes256, OwnerIsTriedFirstAndKeyComesFromTheRightString) {
  for (std::int64_t r : {5, 6}) {
    SCOPED_TRACE(r);
    Aes256Spec s;
    s.r = r;
    s.user_key = Bytes(32, 0xAA);
    s.owner_key = Bytes(32, 0xBB);
    auto by_user = open(aes256_dict(s), "user");
    auto by_owner = open(aes256_dict(s), "owner");
    ASSERT_TRUE(by_user && by_owner);
    EXPECT_EQ(Bytes(key_of(*by_user).begin(), key_of(*by_user).end()), s.user_key);
    EXPECT_EQ(Bytes(key_of(*by_owner).begin(), key_of(*by_owner).end()), s.owner_key);
    s.owner = s.user;  // the same password passes both checks: OE wins
    auto both = open(aes256_dict(s), "user");
    ASSERT_TRUE(both);
    EXPECT_EQ(Bytes(key_of(*both).begin(), key_of(*both).end()), s.owner_key);
  }
}

TEST(SecurityHandlerAes256, LongerStringsUseTheirLeadingBytes) {
  PDFDict d = aes256_dict({});
  for (const char* key : {"O", "U"}) {
    Bytes v = *d.get(key)->string_ptr();
    // O and U grow from 48 to 127 bytes. The owner hash takes U as input, so it must use the first
    // 48 bytes of it, or the owner password would stop working.
    v.resize(127, 0xEE);
    d.set(key, PDFObject::string(v));
  }
  Bytes oe = *d.get("OE")->string_ptr();
  oe.resize(48, 0xEE);
  d.set("OE", PDFObject::string(oe));
  for (const char* pw : {"user", "owner"}) {
    auto h = open(d, pw);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Bytes(key_of(*h).begin(), key_of(*h).end()), Bytes(32, 0x11));
  }
}

TEST(SecurityHandlerAes256, DataEdgeCasesAndMethods) {
  Aes256Spec s;
  PDFDict d = aes256_dict(s);
  auto h = open(d, "user");
  ASSERT_NE(h, nullptr);
  const Bytes iv(16, 0x24);
  Bytes plain(32, 'p');
  plain.insert(plain.end(), 16, 16);  // a whole block of padding
  // Encrypted with the file key itself, since revision 6 derives no key per object. The result is
  // 64 bytes: the IV, two blocks of text and the padding block.
  const Bytes ct = cat({iv, aes256_encrypt(s.user_key, iv, plain)});
  const Bytes two_blocks(32, 'p');
  const PDFDict stream_attrs{{"Length", PDFObject(1)}};

  struct Case {
    const char* what;
    Bytes data;
    Bytes expected;
  };
  // In the 52-byte row 36 bytes follow the IV: two blocks are decrypted and 4 bytes dropped. The
  // text then ends in p, value 112, which is no padding length, so nothing is removed.
  const Case cases[] = {
      {"padding removed", ct, two_blocks},
      {"16 bytes give nothing", iv, Bytes()},
      {"15 bytes pass unchanged", Bytes(15, 3), Bytes(15, 3)},
      {"IV and 4 bytes give nothing", cat({iv, Bytes(4, 9)}), Bytes()},
      {"52 bytes: two blocks, tail dropped", Bytes(ct.begin(), ct.begin() + 52), two_blocks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h->decrypt_string(1, 0, c.data), c.expected);
    EXPECT_EQ(h->decrypt_stream(99, 3, c.data, stream_attrs), c.expected);  // no per-object key
  }

  // Streams whose filter is RC4 pass through; EncryptMetadata false exempts metadata.
  d.set("StmF", PDFObject::name("RC4CF"));
  // EncryptMetadata does not enter the revision 6 key, so it can be changed after the dictionary
  // is built.
  d.set("EncryptMetadata", PDFObject(false));
  auto h2 = open(d, "user");
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(h2->decrypt_stream(1, 0, ct, stream_attrs), ct);
  EXPECT_EQ(h2->decrypt_string(1, 0, ct), two_blocks);
  // Back to AES, as under the RC4 filter every stream passes through and the metadata exemption
  // could not be told apart.
  d.set("StmF", PDFObject::name("StdCF"));
  auto h3 = open(d, "user");
  ASSERT_NE(h3, nullptr);
  EXPECT_EQ(h3->decrypt_stream(1, 0, ct, PDFDict{{"Type", PDFObject::name("Metadata")}}), ct);
  EXPECT_EQ(h3->decrypt_stream(1, 0, ct, stream_attrs), two_blocks);
}

TEST(SecurityHandlerAes256, R6HashBasics) {
  // 256 leaves 1 when divided by 3, so the remainder of the whole number equals that of its byte
  // sum: sixteen FF bytes add up to 4080, which is 3 times 1360.
  EXPECT_EQ(document::detail::bytes_mod_3(Bytes(16, 0)), 0);
  EXPECT_EQ(document::detail::bytes_mod_3(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 1);  // 256
  EXPECT_EQ(document::detail::bytes_mod_3(Bytes(16, 0xFF)), 0);  // 2^128 - 1 is divisible by 3
  Bytes five(16, 0);
  five.back() = 5;
  EXPECT_EQ(document::detail::bytes_mod_3(five), 2);
  EXPECT_EQ(document::detail::r6_password(utf8("pw"), Bytes(8, 1), {}).size(), 32u);
  // Revision 5 is a single SHA-256 over password, salt and the optional U, so an outside digest
  // can check it in full.
  const SecretBytes r5 = document::detail::r5_password(utf8("pw"), Bytes(8, 1), Bytes(48, 2));
  EXPECT_EQ(Bytes(r5.begin(), r5.end()), digest(EVP_sha256(), cat({utf8("pw"), Bytes(8, 1), Bytes(48, 2)})));
}

TEST(SecurityHandler, ErrorsNeverCarryThePassword) {
  const std::string secret = "S3cret-Passw0rd";
  // The password is wrong for both dictionaries, so each attempt gives an error whose text can be
  // searched.
  for (const PDFDict& d : {rc4_family_dict({}), aes256_dict({})}) {
    auto h = create_security_handler(d, {kDocId}, secret);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().message().find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace quarnel
