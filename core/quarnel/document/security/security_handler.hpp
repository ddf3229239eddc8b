// The decryption interface of an encrypted document. The document builds at
// most one handler while it opens (create_security_handler, from the trailer's
// Encrypt dictionary, the ID strings and the caller's password) and owns it
// for its whole life. A handler is immutable after construction and is called
// from any number of threads at once; none of its operations fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

// How a crypt filter encrypts.
enum class CryptMethod : std::uint8_t { Identity = 0, V2 = 1, AESV2 = 2, AESV3 = 3 };

class PDFSecurityHandler {
 public:
  virtual ~PDFSecurityHandler() = default;

  // The plain bytes of `data`, which belong to object `objid` generation
  // `genno`; `attrs` is the stream's attribute dictionary for stream data and
  // null for strings.
  virtual Bytes decrypt(std::uint32_t objid, std::uint16_t genno, ByteView data, const PDFDict* attrs) const = 0;
  virtual bool is_printable() const = 0;
  virtual bool is_modifiable() const = 0;
  virtual bool is_extractable() const = 0;

  Bytes decrypt_string(std::uint32_t objid, std::uint16_t genno, ByteView data) const {
    return decrypt(objid, genno, data, nullptr);
  }
  Bytes decrypt_stream(std::uint32_t objid, std::uint16_t genno, ByteView data, const PDFDict& attrs) const {
    return decrypt(objid, genno, data, &attrs);
  }
};

namespace document {

// The handler for an Encrypt dictionary, or none for an empty dictionary.
// Errors end the opening of the document: an unsupported method or revision,
// a missing entry, a wrong password (all encryption errors or type errors).
Result<std::unique_ptr<PDFSecurityHandler>> create_security_handler(const PDFDict& encrypt,
                                                                    const std::vector<Bytes>& doc_id,
                                                                    std::string_view password);

}  // namespace document
}  // namespace quarnel
