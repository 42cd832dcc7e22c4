#pragma once

#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/result.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kz::platform {

// The user-defaults stand-in: one suite is one JSON object in one file, every value kept as text (a number found in
// the file reads as its decimal text, any other non-text value as absent). Each change is written through at once
// (atomically, mode 0600, folder 0700).
// Values are bytes and read back exactly: one that is not valid UTF-8 (a folder path, say) is kept in the file as
// {"bytes": "<Base64>"}. Keys are names and must be UTF-8; any other key is refused.
// A file that cannot be read as a JSON object is reported, moved aside as "<file>.corrupt-<milliseconds>" and the
// suite starts empty. A file that exists but cannot be read at all (permissions, I/O error) is never replaced: every
// change is refused until it can be read again.
class UserDefaults {
 public:
  explicit UserDefaults(fs::path file, const Clock& clock = SystemClock::instance());

  // Far more than pages store in their settings (tens of megabytes at most): a file beyond it is not a suite and is
  // not read, so a sparse or endless file cannot fill memory.
  static constexpr std::uintmax_t kMaxFileBytes = 256 * 1024 * 1024;

  // The suite file in the defaults folder: "<defaults folder>/<suite>.json".
  static fs::path suiteFile(const Folders& folders, const std::string& suite);

  std::optional<std::string> string(const std::string& key) const;
  // Stores the text; an absent value removes the key. The error says why nothing was stored.
  Result<void> set(const std::string& key, const std::optional<std::string>& value);
  Result<void> remove(const std::string& key) { return set(key, std::nullopt); }
  std::map<std::string, std::string> dictionary() const;

  const fs::path& file() const { return file_; }
  const Clock& clock() const { return clock_; }

 private:
  using Values = std::map<std::string, std::string>;

  Result<Values> load() const;
  void keepCorruptCopy() const;
  Result<void> write(const Values& values) const;

  fs::path file_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  Values values_;
};

}  // namespace kz::platform
