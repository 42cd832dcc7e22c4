#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kz::platform::ui {

// Where a named image of the application lives: <resources>/images/<name>.png (or .svg, .jpg, .webp), else
// <resources>/<name>.png. None for an empty or unsafe name (a path separator, "..") and for a missing file, so a
// control without its artwork shows no image. A host decodes the file.
std::optional<std::filesystem::path> namedImagePath(const std::string& name, const std::filesystem::path& resources);

}  // namespace kz::platform::ui
