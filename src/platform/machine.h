#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kz::platform {

// What the client can learn about the computer it runs on. Hardware facts come from sysfs below `root`, which tests
// point at a folder of their own.
class Machine {
 public:
  explicit Machine(std::filesystem::path root = "/");

  // The platform serial number from DMI ("product_serial"); nothing when it is missing, empty or unreadable (it is
  // readable only by root on most systems).
  std::optional<std::string> serialNumber() const;
  // The hardware address of the first physical Ethernet-type interface in name order, as six lower-case
  // hexadecimal byte pairs joined by ":". Virtual interfaces (loopback, bridges, tunnels, containers) are skipped.
  std::optional<std::string> ethernetMacAddress() const;
  // The running kernel's version as "major.minor.patch".
  std::string osVersion() const;
  // The hardware name that uname reports ("x86_64", "aarch64", ...).
  std::string hardwareName() const;

 private:
  std::filesystem::path root_;
};

// "6.1.0-18-amd64" gives "6.1.0"; missing numbers count as 0.
std::string osVersionFromRelease(const std::string& release);

}  // namespace kz::platform
