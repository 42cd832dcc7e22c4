// The local server's reading of a request's bytes and of the query and path texts in it.

#include "fuzz/fuzz_support.h"
#include "platform/utf8.h"
#include "webcontent/local_server_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kz::fuzz::asText(data, size);

  if (const auto request = kz::parseLocalServerRequest(bytes)) {
    KZ_FUZZ_CHECK(!request->method.empty() && !request->target.empty());
    for (const auto& [name, value] : request->headers) {
      KZ_FUZZ_CHECK(name == kz::lowercased(name));
    }
    (void)kz::firstQueryValue(request->target, "deviceId");
  }
  if (const auto value = kz::firstQueryValue(bytes, "deviceId")) {
    KZ_FUZZ_CHECK(kz::platform::isValidUtf8(*value));
  }

  // A piece of a link path never adds a separator, and reads back as it was.
  const std::string encoded = kz::percentEncodedPathPiece(bytes);
  KZ_FUZZ_CHECK(encoded.find('/') == std::string::npos);
  const auto decoded = kz::percentDecoded(encoded);
  KZ_FUZZ_CHECK(decoded.has_value() == kz::platform::isValidUtf8(bytes));
  KZ_FUZZ_CHECK(!decoded || *decoded == bytes);
  if (const auto decodedInput = kz::percentDecoded(bytes)) {
    KZ_FUZZ_CHECK(kz::platform::isValidUtf8(*decodedInput));
  }
  return 0;
}
