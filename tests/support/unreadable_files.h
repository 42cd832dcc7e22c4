#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kz::testing {

// What may stand at a stored file's path that the client must refuse to read, without waiting and without reading
// without end: a named pipe no one writes, a folder, a device that never ends (as /dev/zero), a regular file one
// byte over the reader's bound, a link to a readable file, and a socket a process left bound there.
enum class UnreadableKind { pipe, folder, device, oversize, link, socket };

// Every kind this process can plant: a device only where it may make one that opens (root, no "nodev" mount).
std::vector<UnreadableKind> unreadableKinds();
const char* nameOf(UnreadableKind kind);

// Puts the kind at the free path; the oversize file is sparse, maxBytes + 1 long, and the link leads to a readable
// file beside the path. Gives whether it could.
bool plantUnreadable(const std::filesystem::path& path, UnreadableKind kind, std::uintmax_t maxBytes);

// Whether what is at the path (not followed) is still the kind that was planted there.
bool isPlanted(const std::filesystem::path& path, UnreadableKind kind, std::uintmax_t maxBytes);

}  // namespace kz::testing
