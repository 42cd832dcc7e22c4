#pragma once

#include "foundation/settings_key.h"
#include "platform/folders.h"
#include "platform/user_defaults.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The client's named settings over the user defaults: every value is text, stored under its key string, and every
// write reaches the file at once. The typed pair serves the client's own code, the raw-key pair the web page (which
// may use keys outside the known 50).
class SettingsManager {
 public:
  explicit SettingsManager(platform::UserDefaults& defaults);
  // Keeps the settings in the named suite instead, opened anew for each operation; the given defaults serve when
  // the suite cannot be opened (an empty name, the application's own domain or the global one).
  SettingsManager(platform::UserDefaults& defaults, std::string suiteName, platform::Folders folders);
  virtual ~SettingsManager() = default;

  // An absent value removes the entry.
  virtual void set(const std::optional<std::string>& value, SettingsKey key);
  virtual void setString(const std::optional<std::string>& value, const std::string& key);
  virtual std::optional<std::string> string(SettingsKey key) const;
  virtual std::optional<std::string> stringForRawKey(const std::string& key) const;
  // Every key that holds a value.
  std::vector<std::string> rawKeys() const;

  const std::optional<std::string>& suiteName() const { return suiteName_; }

 private:
  void withDefaults(const std::function<void(platform::UserDefaults&)>& use) const;
  void write(const std::string& key, const std::optional<std::string>& value);
  std::optional<std::string> read(const std::string& key) const;

  platform::UserDefaults& defaults_;
  std::optional<std::string> suiteName_;
  std::optional<platform::Folders> folders_;
};

}  // namespace kz
