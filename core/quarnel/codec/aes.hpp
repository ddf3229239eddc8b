// AES in CBC mode (128- and 256-bit keys) without padding, over OpenSSL's
// EVP interface, and the removal of the PKCS #5 padding that ISO 32000
// prescribes for AES-encrypted strings and streams. Pure functions; any
// number may run at once. Key and IV sizes are the caller's contract: a
// breach is an invalid-argument error, never undefined behaviour.
#pragma once

#include "quarnel/error.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::codec {

// AES-128 for a 16-byte key, AES-256 for a 32-byte key, 16-byte IV. Returns
// the decrypted copy with its padding still in place; 1 to 15 trailing bytes
// of a damaged input (not a whole block) are dropped.
Result<Bytes> aes_cbc_decrypt(ByteView key, ByteView iv, ByteView data);

// AES-128 only, 16-byte IV, data a whole number of blocks; adds no padding.
Result<Bytes> aes_cbc_encrypt(ByteView key, ByteView iv, ByteView data);

// `data` without its padding: when the last byte n is 1 to 16, the data holds
// at least n bytes and its last n bytes all equal n, those n bytes go;
// otherwise the data comes back whole. Never fails.
ByteView unpad_aes(ByteView data) noexcept;

}  // namespace quarnel::codec
