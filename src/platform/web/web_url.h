#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kz::platform {

// The parts of an absolute URL that decide where a page comes from. The path is percent-decoded.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for file URLs
  std::optional<std::uint16_t> port;
  std::string path;
  std::string fragment;  // without the "#"
};

// Parses an absolute URL of any scheme; nothing for text that is not one (relative text, blanks, bad characters).
std::optional<UrlParts> parseUrl(const std::string& text);

// Whether the host names this machine's loopback interface: localhost (and its subdomains), 127.0.0.0/8, [::1].
bool isLoopbackHost(const std::string& host);

// "file://" followed by the absolute path, each piece percent-encoded.
std::string fileUrlFromPath(const std::filesystem::path& path);

}  // namespace kz::platform
