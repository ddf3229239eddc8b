// Opening AES-256 (revision 6) documents: the password check runs the
// revision 6 hash two or three times, each at least 64 rounds of AES-128 over
// up to 15 KiB and a SHA-2 digest. The goal is an opening under 50 ms.
// Also the revision 4 open for comparison and per-object AES decryption.
#include <benchmark/benchmark.h>

#include <string>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/security/security_handler.hpp"
#include "support/encrypted_fixtures.hpp"

namespace {

using quarnel::PDFDocument;
using quarnel::testing::encrypted_fixture;

void open_document(benchmark::State& state, const char* file, bool owner) {
  const auto& fixture = encrypted_fixture(file);
  const std::string path = fixture.path().string();
  const char* password = owner ? fixture.owner : fixture.user;
  for (auto _ : state) {
    auto doc = PDFDocument::from_path(path, password);
    if (!doc) {
      state.SkipWithError(doc.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(doc->get());
  }
}

// Owner check fails, user check passes, then the key hash: three hashes.
void BM_OpenR6_UserPassword(benchmark::State& state) { open_document(state, "r6_aes256", false); }
// Owner check passes, then the key hash: two hashes.
void BM_OpenR6_OwnerPassword(benchmark::State& state) { open_document(state, "r6_aes256", true); }
void BM_OpenR5_UserPassword(benchmark::State& state) { open_document(state, "r5_aes256", false); }
void BM_OpenR4_UserPassword(benchmark::State& state) { open_document(state, "r4_aes128", false); }

// The handler alone, from the document's Encrypt dictionary.
void BM_CreateR6Handler_UserPassword(benchmark::State& state) {
  const auto& fixture = encrypted_fixture("r6_aes256");
  auto doc = PDFDocument::from_path(fixture.path(), fixture.owner);
  if (!doc) {
    state.SkipWithError("fixture missing");
    return;
  }
  const quarnel::PDFDict& trailer = (*doc)->xrefs().front().trailer;
  auto encrypt = (*doc)->resolve(*trailer.get("Encrypt"));
  const quarnel::PDFDict encrypt_dict = *encrypt->dict_ptr();
  for (auto _ : state) {
    auto h = quarnel::document::create_security_handler(encrypt_dict, {}, fixture.user);
    benchmark::DoNotOptimize(h);
  }
}

void BM_DecryptAes256String(benchmark::State& state) {
  const auto& fixture = encrypted_fixture("r6_aes256");
  auto doc = PDFDocument::from_path(fixture.path(), fixture.owner);
  if (!doc) {
    state.SkipWithError("fixture missing");
    return;
  }
  const quarnel::Bytes data(static_cast<std::size_t>(state.range(0)) + 16, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize((*doc)->security_handler()->decrypt_string(1, 0, data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_OpenR6_UserPassword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenR6_OwnerPassword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenR5_UserPassword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenR4_UserPassword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateR6Handler_UserPassword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptAes256String)->Arg(64)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace
