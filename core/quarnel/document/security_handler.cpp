// Handler selection. No standard handler is built in yet, so every encrypted
// document is refused here with an encryption error naming its method; the
// handlers plug in by returning them from this function.
#include "quarnel/document/security_handler.hpp"

#include <fmt/format.h>

namespace quarnel::document {

Result<std::unique_ptr<PDFSecurityHandler>> create_security_handler(const PDFDict& encrypt,
                                                                    const std::vector<Bytes>& doc_id,
                                                                    std::string_view password) {
  (void)doc_id;
  (void)password;
  if (encrypt.empty()) return std::unique_ptr<PDFSecurityHandler>{};
  std::int64_t v = 0;
  if (const PDFObject* o = encrypt.get("V"); o != nullptr && o->is_int()) v = *o->as_int();
  const PDFObject* r_obj = encrypt.get("R");
  if (r_obj == nullptr) return fail(PdfError::encryption("Missing R in /Encrypt"));
  auto r = r_obj->as_int();
  if (!r) return fail(r.error());
  return fail(PdfError::encryption(fmt::format("Unsupported encryption: V={}, R={}", v, *r)));
}

}  // namespace quarnel::document
