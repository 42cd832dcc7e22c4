/*
 * Gathers facts about the computer from two sources, sysfs files below root_ and the uname call.
 * The sysfs lookups go through readTrimmed, which turns an unreadable or blank file into no value,
 * so callers have a single case to handle. The version text is cut from the uname release by a
 * function that needs no Machine.
 */
#include "platform/machine.h"

#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <sys/utsname.h>
#include <vector>

namespace kz::platform {

namespace {

constexpr const char* kEthernetType = "1";  // ARPHRD_ETHER

std::optional<std::string> readTrimmed(const fs::path& path) {
  auto contents = readWholeFile(path);
  if (!contents.ok()) {
    return std::nullopt;
  }
  std::string text = std::move(contents).value();
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  // The reverse search stops at the last character that is not a space, and base() points just
  // past it, so "ab \n" keeps "ab".
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

bool isMacAddress(const std::string& text) {
  if (text.size() != 17) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    // Indexes 2, 5, 8, 11 and 14 must hold colons, the other twelve hexadecimal digits.
    const bool separator = i % 3 == 2;
    if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return text != "00:00:00:00:00:00";
}

}  // namespace

Machine::Machine(fs::path root) : root_(std::move(root)) {}

std::optional<std::string> Machine::serialNumber() const {
  return readTrimmed(root_ / "sys/class/dmi/id/product_serial");
}

std::optional<std::string> Machine::ethernetMacAddress() const {
  const fs::path classFolder = root_ / "sys/class/net";
  std::error_code error;
  std::vector<fs::path> interfaces;
  for (fs::directory_iterator it(classFolder, error), end; !error && it != end; it.increment(error)) {
    interfaces.push_back(it->path());
  }
  // Directory iteration has no specified order; sorting makes the choice repeatable.
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& interface : interfaces) {
    // The entries are links into the device tree, and only the resolved path shows whether a
    // device is virtual. A link that fails to resolve skips just that interface.
    const auto device = fs::canonical(interface, error);
    if (error || device.string().find("/devices/virtual/") != std::string::npos) {
      continue;
    }
    // An unreadable type is an empty optional, which also compares unequal.
    if (readTrimmed(device / "type") != kEthernetType) {
      continue;
    }
    auto address = readTrimmed(device / "address");
    if (address && isMacAddress(*address)) {
      std::transform(address->begin(), address->end(), address->begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return address;
    }
  }
  return std::nullopt;
}

std::string Machine::osVersion() const {
  utsname names{};
  // When uname fails, the empty release gives "0.0.0".
  return osVersionFromRelease(::uname(&names) == 0 ? names.release : "");
}

std::string Machine::hardwareName() const {
  utsname names{};
  return ::uname(&names) == 0 ? std::string(names.machine) : std::string();
}

std::string osVersionFromRelease(const std::string& release) {
  long numbers[3] = {0, 0, 0};
  size_t position = 0;
  for (long& number : numbers) {
    size_t digits = 0;
    while (position + digits < release.size() && std::isdigit(static_cast<unsigned char>(release[position + digits]))) {
      ++digits;
    }
    if (digits == 0) {
      break;
    }
    // Nine digits fit even a 32-bit long, so stol cannot overflow; position still moves past the
    // whole run of digits.
    number = std::stol(release.substr(position, std::min<size_t>(digits, 9)));
    position += digits;
    // Without a dot the remaining numbers stay 0: "6.1-rc3" stops at the hyphen and gives "6.1.0".
    if (position >= release.size() || release[position] != '.') {
      break;
    }
    ++position;
  }
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

}  // namespace kz::platform
