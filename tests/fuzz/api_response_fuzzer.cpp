// The service's answers as the API client decodes them: the {code, msg, data} envelope around the version document,
// and the document alone. What decodes encodes to a document that decodes to the same record.

#include "api/kz_api_response.h"
#include "api/version_response.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kz::fuzz::asText(data, size);

  const std::string key(text.substr(0, 64));
  const std::string converted = kz::convertFromSnakeCase(key);
  KZ_FUZZ_CHECK(kz::convertFromSnakeCase(converted) == converted);

  for (const bool snakeCase : {true, false}) {
    if (auto envelope = kz::decodeJson<kz::KZAPIResponse<kz::VersionResponse>>(text, snakeCase); envelope.ok()) {
      (void)envelope->isSuccess();
      if (envelope->data) {
        KZ_FUZZ_CHECK(kz::VersionResponse::decode(envelope->data->encode()) == *envelope->data);
      }
    }
    if (auto document = kz::decodeJson<kz::VersionResponse>(text, snakeCase); document.ok()) {
      KZ_FUZZ_CHECK(kz::VersionResponse::decode(document->encode()) == *document);
    }
    (void)kz::decodeJson<kz::KZAPIResponse<kz::EmptyResponse>>(text, snakeCase);
    (void)kz::decodeJson<kz::KZAPIResponse<std::vector<std::string>>>(text, snakeCase);
  }
  return 0;
}
