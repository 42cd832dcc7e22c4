/*
 * Turns an image name into the path of an existing file by trying folders and extensions in a
 * fixed order.
 */
#include "platform/ui/named_images.h"

#include <system_error>

namespace kz::platform::ui {

namespace {

bool isSafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::filesystem::path> namedImagePath(const std::string& name, const std::filesystem::path& resources) {
  if (!isSafeName(name)) {
    return std::nullopt;
  }
  // The folder outranks the extension: images/a.webp is chosen over a.png directly in resources.
  for (const auto& folder : {resources / "images", resources}) {
    for (const char* extension : {".png", ".svg", ".jpg", ".webp"}) {
      std::filesystem::path candidate = folder / (name + extension);
      // With an error code, a failing lookup counts as a missing file instead of throwing.
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error)) {
        return candidate;
      }
    }
  }
  return std::nullopt;
}

}  // namespace kz::platform::ui
