#include "quarnel/codec/aes.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace quarnel::codec {

namespace {

constexpr std::size_t kBlock = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};

// Runs the cipher over whole blocks of `data` in place. EVP takes int
// lengths, so very large inputs go through in chunks.
Result<Bytes> run_cbc(const EVP_CIPHER* cipher, bool encrypt, ByteView key, ByteView iv, ByteView data) {
  Bytes buf(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / kBlock * kBlock));
  if (buf.empty()) return buf;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return fail(PdfError::encryption("AES initialisation failed"));
  }
  constexpr std::size_t kChunk = std::size_t{1} << 30;  // a multiple of the block size below INT_MAX
  std::size_t done = 0;
  while (done < buf.size()) {
    const std::size_t n = std::min(kChunk, buf.size() - done);
    int outl = 0;
    if (EVP_CipherUpdate(ctx.get(), buf.data() + done, &outl, buf.data() + done, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(outl) != n) {
      return fail(PdfError::encryption("AES transform failed"));
    }
    done += n;
  }
  int tail = 0;
  std::uint8_t scratch[kBlock];
  if (EVP_CipherFinal_ex(ctx.get(), scratch, &tail) != 1 || tail != 0) {
    return fail(PdfError::encryption("AES transform failed"));
  }
  return buf;
}

}  // namespace

Result<Bytes> aes_cbc_decrypt(ByteView key, ByteView iv, ByteView data) {
  const EVP_CIPHER* cipher = nullptr;
  if (key.size() == 16) {
    cipher = EVP_aes_128_cbc();
  } else if (key.size() == 32) {
    cipher = EVP_aes_256_cbc();
  } else {
    return fail(PdfError::invalid_argument("AES key must be 16 or 32 bytes"));
  }
  if (iv.size() != kBlock) return fail(PdfError::invalid_argument("AES IV must be 16 bytes"));
  return run_cbc(cipher, false, key, iv, data);
}

Result<Bytes> aes_cbc_encrypt(ByteView key, ByteView iv, ByteView data) {
  if (key.size() != 16) return fail(PdfError::invalid_argument("AES-128 key must be 16 bytes"));
  if (iv.size() != kBlock) return fail(PdfError::invalid_argument("AES IV must be 16 bytes"));
  if (data.size() % kBlock != 0) {
    return fail(PdfError::invalid_argument("AES data length must be a multiple of 16 bytes"));
  }
  return run_cbc(EVP_aes_128_cbc(), true, key, iv, data);
}

ByteView unpad_aes(ByteView data) noexcept {
  if (data.empty()) return data;
  const std::size_t n = data.back();
  if (n < 1 || n > 16 || data.size() < n) return data;
  for (std::size_t k = data.size() - n; k < data.size(); ++k) {
    if (data[k] != n) return data;
  }
  return data.first(data.size() - n);
}

}  // namespace quarnel::codec
