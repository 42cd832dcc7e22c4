#pragma once

#include "platform/folders.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kz::platform {

// The user-defaults stand-in: one suite is one JSON object in one file, every value kept as text (a number found in
// the file reads as its decimal text, any other non-text value as absent). Each change is
// written through at once (atomically, mode 0600, folder 0700). A file that cannot be read as a JSON object is
// reported, moved aside as "<file>.corrupt-<time>" and the suite starts empty.
class UserDefaults {
 public:
  explicit UserDefaults(fs::path file);

  // The suite file in the defaults folder: "<defaults folder>/<suite>.json".
  static fs::path suiteFile(const Folders& folders, const std::string& suite);

  std::optional<std::string> string(const std::string& key) const;
  // Stores the text; an absent value removes the key.
  void set(const std::string& key, const std::optional<std::string>& value);
  void remove(const std::string& key) { set(key, std::nullopt); }
  std::map<std::string, std::string> dictionary() const;

  const fs::path& file() const { return file_; }

 private:
  std::map<std::string, std::string> load() const;
  void write(const std::map<std::string, std::string>& values) const;

  fs::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace kz::platform
