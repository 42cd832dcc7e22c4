/*
 * Splits URL text into its parts with libcurl's URL parser, tells loopback hosts apart and builds
 * file URLs from paths. Each libcurl string is copied and freed in one helper, and scheme and host
 * are lower-cased, so callers can compare them directly.
 */
#include "platform/web/web_url.h"

#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kz::platform {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// A part the URL lacks comes back as nothing; libcurl allocates the string it returns, so it is
// freed here once copied.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string text(value);
  curl_free(value);
  return text;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::optional<UrlParts> parseUrl(const std::string& text) {
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = lowerCase(part(handle.get(), CURLUPART_SCHEME).value_or(""));
  parts.host = lowerCase(part(handle.get(), CURLUPART_HOST).value_or(""));
  // Without a default-port flag, a port is reported only when the URL names one; libcurl has
  // already limited it to 16 bits.
  if (auto port = part(handle.get(), CURLUPART_PORT)) {
    parts.port = static_cast<std::uint16_t>(std::stoul(*port));
  }
  auto path = part(handle.get(), CURLUPART_PATH, CURLU_URLDECODE);
  if (!path) {
    return std::nullopt;  // a path that decodes to a NUL byte
  }
  parts.path = *path;
  parts.fragment = part(handle.get(), CURLUPART_FRAGMENT).value_or("");
  return parts;
}

bool isLoopbackHost(const std::string& host) {
  const std::string name = lowerCase(host);
  // ".localhost" has 10 characters, so the length test demands something before the dot:
  // "a.localhost" passes, ".localhost" does not.
  const bool localName = name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"));
  // Keeps out names such as "127.example.com", which start like a loopback address but contain
  // letters.
  const bool dotted = std::all_of(name.begin(), name.end(), [](unsigned char c) { return c == '.' || std::isdigit(c); });
  return localName || (dotted && name.starts_with("127.")) || name == "[::1]" || name == "::1";
}

std::string fileUrlFromPath(const std::filesystem::path& path) {
  std::string url = "file://";
  for (const auto& piece : std::filesystem::absolute(path).lexically_normal().relative_path()) {
    url += "/" + percentEncode(piece.string());
  }
  // The root folder has no pieces, so its slash is added here.
  return url == "file://" ? "file:///" : url;
}

}  // namespace kz::platform
