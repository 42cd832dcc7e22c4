#pragma once

#include "platform/folders.h"
#include "platform/once_callback.h"
#include "platform/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kz {

// Saves device screenshots (already WebP) into the user's Downloads folder under a name that never replaces an
// existing file: "<name>.webp", then "<name> (1).webp", "<name> (2).webp", ...
class ImageSaveManager {
 public:
  using Completion = platform::OnceCallback<void(platform::Result<std::filesystem::path> savedFile)>;

  explicit ImageSaveManager(platform::Folders folders);
  virtual ~ImageSaveManager() = default;

  // The Downloads folder, created when missing (a failure to create it shows up when the file is written).
  virtual std::optional<std::filesystem::path> downloadsFolder() const;
  // The first of "<name>", "<base> (1).<extension>", "<base> (2).<extension>", ... that nothing in the folder uses.
  virtual std::filesystem::path uniqueFileURL(const std::filesystem::path& folder, const std::string& fileName) const;

  // Writes the bytes and calls the completion once, before returning, with the written file or the error.
  void saveWebPImage(std::string_view imageData, std::string fileName, Completion completion) const;

 private:
  platform::Folders folders_;
};

}  // namespace kz
