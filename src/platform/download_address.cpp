#include "platform/download_address.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kz::platform {

namespace {

std::string lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// The host of "scheme://[userinfo@]host[:port][/...]", without brackets for an IPv6 literal.
std::string hostOf(std::string_view authorityAndRest) {
  std::string_view authority = authorityAndRest.substr(0, authorityAndRest.find_first_of("/?#"));
  // The last @ ends the user information: "a@b@host" gives "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    // An unclosed bracket gives an empty host, which the caller refuses.
    return close == std::string_view::npos ? std::string() : lowercase(authority.substr(1, close - 1));
  }
  return lowercase(authority.substr(0, authority.find(':')));
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") {
    return true;
  }
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) {
    return false;
  }
  int parts = 0;
  size_t start = 0;
  while (start <= host.size()) {
    const size_t end = std::min(host.find('.', start), host.size());
    const std::string part = host.substr(start, end - start);
    // The length is checked before the conversion, so stoi cannot overflow.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

}  // namespace

bool isHttpsOrLoopbackAddress(std::string_view address) {
  if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return false;
  }
  const auto separator = address.find("://");
  if (separator == std::string_view::npos) {
    return false;
  }
  const std::string scheme = lowercase(address.substr(0, separator));
  const std::string host = hostOf(address.substr(separator + 3));
  if (host.empty()) {
    return false;
  }
  return scheme == "https" || (scheme == "http" && isLoopbackHost(host));
}

}  // namespace kz::platform
