#include "foundation/device_info_manager.h"

#include "platform/build_settings.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace kz {

namespace {

std::string orFallback(std::string value, const char* fallback) { return value.empty() ? fallback : value; }

// A decimal integer with an optional sign and nothing else: no blanks, no overflow.
std::optional<long long> readInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string DeviceInfoManager::appVersion() const {
  return orFallback(platform::BuildSettings::appVersion(), "1.0.0");
}

std::string DeviceInfoManager::buildNumber() const { return orFallback(platform::BuildSettings::buildNumber(), "1"); }

std::string DeviceInfoManager::numericVersion(const std::string& version) {
  std::vector<std::string_view> parts;
  std::string_view rest(version);
  for (;;) {
    const size_t dot = rest.find('.');
    const auto part = rest.substr(0, dot);
    if (!part.empty()) {
      parts.push_back(part);
    }
    if (dot == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() != 4) {
    return {};
  }
  std::string digits;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto number = readInteger(parts[i]);
    if (!number) {
      continue;
    }
    if (i == 0) {
      // The leading part keeps its own digits and gains a trailing zero when it is a single digit: 1 gives 10.
      digits += std::to_string(*number) + (*number <= 9 ? "0" : "");
    } else {
      digits += fmt::format("{:02}", *number);
    }
  }
  return digits;
}

}  // namespace kz
