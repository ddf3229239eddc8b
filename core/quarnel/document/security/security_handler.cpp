// Handler selection by the Encrypt dictionary's V and R entries. V absent or
// not an integer counts as 0; R is required.
#include "quarnel/document/security/security_handler.hpp"

#include <fmt/format.h>

#include "quarnel/document/security/security_standard.hpp"

namespace quarnel::document {

namespace {

// Moves a concrete handler, or its error, into a result of the base type, so the create calls
// below can share one return type.
template <class Handler>
Result<std::unique_ptr<PDFSecurityHandler>> boxed(Result<std::unique_ptr<Handler>> made) {
  if (!made) return fail(std::move(made.error()));
  return std::unique_ptr<PDFSecurityHandler>(std::move(*made));
}

}  // namespace

Result<std::unique_ptr<PDFSecurityHandler>> create_security_handler(const PDFDict& encrypt,
                                                                    const std::vector<Bytes>& doc_id,
                                                                    std::string_view password) {
  // Success with a null pointer means the document is not encrypted, so callers must test the
  // pointer as well as the result.
  if (encrypt.empty()) return std::unique_ptr<PDFSecurityHandler>{};
  const std::int64_t v = detail::get_int_default(encrypt, "V", 0);
  auto r = detail::get_int(encrypt, "R");
  if (!r) return fail(r.error());
  // Only exact pairs are accepted: V=1 with R=3, or the 0 that stands for a missing V, falls
  // through to the final error, which reports both numbers.
  if ((v == 1 && *r == 2) || (v == 2 && *r == 3)) {
    return boxed(PDFStandardSecurityHandlerV2::create(encrypt, doc_id, password));
  }
  if (v == 4 && *r == 4) return boxed(PDFStandardSecurityHandlerV4::create(encrypt, doc_id, password));
  if (v == 5 && (*r == 5 || *r == 6)) return boxed(PDFStandardSecurityHandlerV5::create(encrypt, doc_id, password));
  return fail(PdfError::encryption(fmt::format("Unsupported encryption: V={}, R={}", v, *r)));
}

}  // namespace quarnel::document
