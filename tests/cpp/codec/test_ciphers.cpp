/*
 * Checks RC4 and AES-CBC against published vectors, then their length rules, error messages and
 * padding removal. An Arcfour object is created from a key and keeps its place in the keystream
 * from one process call to the next, so encrypting and decrypting a message take two objects made
 * from the same key. The AES functions take key, IV and data in one call and return the bytes or
 * an error. Decryption leaves the padding in place; unpad_aes removes it as a separate step.
 */
#include <gtest/gtest.h>

#include "codec_test_util.hpp"
#include "quarnel/codec/aes.hpp"
#include "quarnel/codec/arcfour.hpp"

using namespace quarnel;
using quarnel::test::hex;
using quarnel::test::str;

namespace {

// RC4 XORs its keystream with the data, so processing n zero bytes returns the keystream itself.
Bytes keystream(ByteView key, std::size_t n) {
  auto rc4 = codec::Arcfour::create(key);
  EXPECT_TRUE(rc4.has_value());
  return rc4->process(Bytes(n, 0));
}

Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST(Arcfour, Rfc6229Keystreams) {
  struct Vector {
    const char* key;
    std::size_t offset;
    const char* stream;
  };
  const Vector vectors[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
      {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
      {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(std::string(v.key) + " @" + std::to_string(v.offset));
    // 272 is the largest offset, 256, plus 16 bytes; slice does not check its range, so a vector
    // further out needs a longer keystream.
    EXPECT_EQ(slice(keystream(hex(v.key), 272), v.offset, 16), hex(v.stream));
  }
}

TEST(Arcfour, KnownCiphertexts) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Vector vectors[] = {
      {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
      {"Wiki", "pedia", "1021BF0420"},
      {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.key);
    auto rc4 = codec::Arcfour::create(str(v.key));
    ASSERT_TRUE(rc4.has_value());
    EXPECT_EQ(rc4->process(str(v.plain)), hex(v.cipher));
    // The same operation decrypts.
    auto back = codec::Arcfour::create(str(v.key));
    // back has to start from the key again: rc4 has already used up the keystream bytes that
    // encrypted the text and would go on with later ones.
    EXPECT_EQ(back->process(hex(v.cipher)), str(v.plain));
  }
}

TEST(Arcfour, StateCarriesAcrossCalls) {
  const Bytes msg = str("a message cut into pieces of several sizes");
  auto whole = codec::Arcfour::create(str("k"));
  const Bytes once = whole->process(msg);
  for (std::size_t cut = 0; cut <= msg.size(); ++cut) {
    auto rc4 = codec::Arcfour::create(str("k"));
    Bytes two = rc4->process(ByteView(msg).first(cut));
    EXPECT_TRUE(rc4->process(Bytes{}).empty());  // empty data leaves the state alone
    const Bytes rest = rc4->process(ByteView(msg).subspan(cut));
    two.insert(two.end(), rest.begin(), rest.end());
    EXPECT_EQ(two, once) << cut;
  }
}

TEST(Arcfour, KeyLengths) {
  struct KeyCase {
    std::size_t length;
    bool ok;
  };
  // RC4's key setup runs 256 steps and takes key bytes modulo the key length, so an empty key has
  // no byte to take and a 257th byte would go unused. The accepted range is tested at both ends, 1
  // and 256.
  const KeyCase cases[] = {{0, false}, {1, true}, {5, true}, {256, true}, {257, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto rc4 = codec::Arcfour::create(Bytes(c.length, 0x42));
    ASSERT_EQ(rc4.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(rc4.error().kind(), PdfErrorKind::InvalidArgument);
      EXPECT_EQ(rc4.error().message(), "invalid argument: RC4 key must be 1-256 bytes");
    }
  }
}

// NIST SP 800-38A, F.2.1 to F.2.6.
const char* const kPlain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char* const kIv = "000102030405060708090a0b0c0d0e0f";
const char* const kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kCipher128 =
    "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7";
const char* const kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* const kCipher256 =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b";

TEST(AesCbc, Sp800_38aVectors) {
  // kPlain is 64 bytes, four whole blocks, and the expected ciphertext is as long, so encryption
  // adds no padding of its own. The 32-byte key is checked with decryption alone, as
  // aes_cbc_encrypt refuses it.
  auto enc = codec::aes_cbc_encrypt(hex(kKey128), hex(kIv), hex(kPlain));
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(*enc, hex(kCipher128));
  auto dec128 = codec::aes_cbc_decrypt(hex(kKey128), hex(kIv), hex(kCipher128));
  ASSERT_TRUE(dec128.has_value());
  EXPECT_EQ(*dec128, hex(kPlain));
  auto dec256 = codec::aes_cbc_decrypt(hex(kKey256), hex(kIv), hex(kCipher256));
  ASSERT_TRUE(dec256.has_value());
  EXPECT_EQ(*dec256, hex(kPlain));
}

TEST(AesCbc, Lengths) {
  const Bytes key = hex(kKey128);
  const Bytes iv = hex(kIv);
  const Bytes cipher = hex(kCipher128);
  struct LenCase {
    std::size_t in;
    std::size_t out;
  };
  // Whole blocks come back whole, padding included; 1 to 15 trailing bytes go.
  const LenCase cases[] = {{0, 0}, {15, 0}, {16, 16}, {32, 32}, {37, 32}, {64, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Bytes in = cipher;
    // Cuts the 64-byte ciphertext to a prefix; 37 bytes are two whole blocks and 5 bytes that are
    // dropped.
    in.resize(c.in, 0xEE);
    auto out = codec::aes_cbc_decrypt(key, iv, in);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), c.out);
    // In CBC a plaintext block depends on its own and the previous ciphertext block, so a
    // shortened input still gives a prefix of the full plaintext.
    EXPECT_TRUE(std::equal(out->begin(), out->end(), hex(kPlain).begin()));
  }
}

TEST(AesCbc, BrokenPreconditions) {
  struct BadCase {
    const char* name;
    Result<Bytes> r;
    const char* text;
  };
  // Each case breaks one precondition and keeps the others, so the expected text does not depend
  // on the order of the checks. A partial block is an error for encryption, while decryption drops
  // it.
  BadCase cases[] = {
      {"decrypt, 24-byte key", codec::aes_cbc_decrypt(Bytes(24, 1), Bytes(16, 0), Bytes(16, 0)),
       "invalid argument: AES key must be 16 or 32 bytes"},
      {"decrypt, empty key", codec::aes_cbc_decrypt(Bytes{}, Bytes(16, 0), Bytes(16, 0)),
       "invalid argument: AES key must be 16 or 32 bytes"},
      {"decrypt, short IV", codec::aes_cbc_decrypt(Bytes(16, 1), Bytes(8, 0), Bytes(16, 0)),
       "invalid argument: AES IV must be 16 bytes"},
      {"encrypt, 32-byte key", codec::aes_cbc_encrypt(Bytes(32, 1), Bytes(16, 0), Bytes(16, 0)),
       "invalid argument: AES-128 key must be 16 bytes"},
      {"encrypt, long IV", codec::aes_cbc_encrypt(Bytes(16, 1), Bytes(17, 0), Bytes(16, 0)),
       "invalid argument: AES IV must be 16 bytes"},
      {"encrypt, partial block", codec::aes_cbc_encrypt(Bytes(16, 1), Bytes(16, 0), Bytes(20, 0)),
       "invalid argument: AES data length must be a multiple of 16 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.r.has_value());
    EXPECT_EQ(c.r.error().message(), c.text);
  }
}

TEST(UnpadAes, Table) {
  struct PadCase {
    const char* name;
    Bytes in;
    std::size_t kept;
  };
  Bytes sixteen(16, 0x10);
  Bytes ends4 = str("data");
  ends4.insert(ends4.end(), 4, 0x04);
  // The last byte gives the pad length n, from 1 to 16, and the last n bytes must all equal n.
  // "data" and four 04 keep 8 - 4 = 4 bytes. In 03 04 04 04 the last byte asks for four 04 but one
  // is 03, so all 6 bytes stay; 00 and 0x11 (17) are out of range, and 03 03 is one byte short.
  // Input without valid padding comes back whole, with no error.
  const PadCase cases[] = {
      {"four bytes of 04", ends4, 4},
      {"03 04 04 04 is not padding", hex("6161 03040404"), 6},
      {"a whole block of 0x10", sixteen, 0},
      {"last byte 00", hex("616100"), 3},
      {"last byte 11", hex("6161 11"), 3},
      {"single 01", hex("01"), 0},
      {"shorter than its pad value", hex("0303"), 2},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteView out = codec::unpad_aes(c.in);
    EXPECT_EQ(out.size(), c.kept);
    EXPECT_EQ(out.data(), c.in.data());  // a prefix, never a copy
  }
}

}  // namespace
