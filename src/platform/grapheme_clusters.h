#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kz::platform {

// How many user-perceived characters (grapheme clusters) the UTF-8 text holds.
std::size_t graphemeClusterCount(std::string_view text);

// The text without its last user-perceived character; empty text stays empty.
std::string droppingLastGraphemeCluster(std::string_view text);

}  // namespace kz::platform
