#pragma once

#include <filesystem>

namespace kz::testing {

// Leaves a socket at the path as a process killed while it listened does: bound, with no one listening. The path
// may be longer than a socket address holds.
void leaveStaleSocket(const std::filesystem::path& path);

}  // namespace kz::testing
