/*
 * Splits a block of NAME=value entries at its zero bytes and copies the values of two variables
 * into a LaunchIdentity; for this process the block is read from /proc/self/environ.
 */
#include "platform/launch_identity.h"

#include <fstream>
#include <iterator>

namespace kz::platform {

LaunchIdentity LaunchIdentity::fromEnvironmentBlock(std::string_view block) {
  LaunchIdentity launch;
  while (!block.empty()) {
    const auto end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    for (auto [name, value] : {std::pair{std::string_view("DESKTOP_STARTUP_ID="), &launch.startupId},
                               std::pair{std::string_view("XDG_ACTIVATION_TOKEN="), &launch.activationToken}}) {
      // The names include the equals sign, so DESKTOP_STARTUP_ID_X=1 does not match. When a
      // variable occurs twice, the later value wins.
      if (entry.substr(0, name.size()) == name) *value = std::string(entry.substr(name.size()));
    }
    // A last entry without a closing zero byte is still read, and then ends the loop.
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
  }
  return launch;
}

LaunchIdentity LaunchIdentity::ofThisProcess() {
  // The kernel keeps the block the process was started with; removing a variable later does not change it.
  std::ifstream environment("/proc/self/environ", std::ios::binary);
  const std::string block{std::istreambuf_iterator<char>(environment), std::istreambuf_iterator<char>()};
  return fromEnvironmentBlock(block);
}

}  // namespace kz::platform
