#pragma once

#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/main_queue.h"
#include "platform/result.h"
#include "platform/weak_guard.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kz::platform {

// The user-defaults stand-in: one suite is one JSON object in one file, every value kept as text (a number found in
// the file reads as its decimal text, any other non-text value as absent). Each change is written through at once
// (atomically, mode 0600, folder 0700).
// Given a write queue, the changes of one turn of that queue are written together when the turn ends (and at the
// latest when the defaults are destroyed): a burst of changes, as at start-up, costs one write and one sync of the
// disk instead of one each. They read back at once either way, and a change to a file that cannot be read is
// refused at once either way.
// Values are bytes and read back exactly: one that is not valid UTF-8 (a folder path, say) is kept in the file as
// {"bytes": "<Base64>"}. Keys are names and must be UTF-8; any other key is refused.
// A file that cannot be read as a JSON object is reported, moved aside as "<file>.corrupt-<milliseconds>" and the
// suite starts empty. A file that exists but cannot be read at all (permissions, I/O error) is never replaced: every
// change is refused until it can be read again.
class UserDefaults {
 public:
  explicit UserDefaults(fs::path file, const Clock& clock = SystemClock::instance(), MainQueue* writeQueue = nullptr);
  // Writes what is still waiting for the end of the turn.
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The suite file in the defaults folder: "<defaults folder>/<suite>.json".
  static fs::path suiteFile(const Folders& folders, const std::string& suite);

  std::optional<std::string> string(const std::string& key) const;
  // Stores the text; an absent value removes the key. The error says why nothing was stored.
  Result<void> set(const std::string& key, const std::optional<std::string>& value);
  Result<void> remove(const std::string& key) { return set(key, std::nullopt); }
  std::map<std::string, std::string> dictionary() const;
  // Writes the changes that wait for the end of the turn now; nothing to do without a write queue.
  Result<void> flush();

  const fs::path& file() const { return file_; }
  const Clock& clock() const { return clock_; }

 private:
  using Values = std::map<std::string, std::string>;
  // Per key the newest change not yet in the file: a value, or nothing for a removal.
  using Changes = std::map<std::string, std::optional<std::string>>;

  Result<Values> load() const;
  Result<void> refusalUnlessReadable() const;
  Error refusal(const Error& unreadable) const;
  void keepCorruptCopy() const;
  Result<void> write(const Values& values) const;
  // With the lock held: what is on disk with the changes on top, written; the changes stay when that fails.
  Result<void> writeChanges(const Changes& changes);

  fs::path file_;
  const Clock& clock_;
  MainQueue* writeQueue_;
  mutable std::mutex mutex_;
  Values values_;
  Changes waiting_;
  bool writePosted_ = false;
  WeakGuard guard_;
};

}  // namespace kz::platform
