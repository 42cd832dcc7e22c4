#pragma once

#include "platform/clock.h"
#include "platform/folders.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kz {

// The folder under Documents that the launch gives the resource log, beside the front-end day logs.
std::filesystem::path defaultResourceLogFolder(const platform::Folders& folders);

// A per-day log of descriptor use while devices connect: "resources-yyyy-MM-dd.log" (local date) in its folder,
// each line the UTC time in ISO 8601, a space and the message. Every message is also echoed to the application log,
// with or without a folder. Used on the main thread.
class ResourceLog {
 public:
  explicit ResourceLog(const platform::Clock& clock);

  // Creates the folder; when that fails the error is logged and the previous folder stays.
  void setDirectory(const std::string& path);
  void write(const std::string& message);
  const std::optional<std::filesystem::path>& directory() const { return directory_; }

 private:
  const platform::Clock& clock_;
  std::optional<std::filesystem::path> directory_;
};

}  // namespace kz
