#pragma once

#include "foundation/settings_key.h"
#include "platform/user_defaults.h"

#include <optional>
#include <string>

namespace kz {

// The client's named settings over the user defaults: every value is text, stored under its key string. The typed
// pair serves the client's own code, the raw-key pair the web page (which may use keys outside the known 50).
class SettingsManager {
 public:
  explicit SettingsManager(platform::UserDefaults& defaults);
  virtual ~SettingsManager() = default;

  virtual void set(const std::optional<std::string>& value, SettingsKey key);
  virtual void setString(const std::optional<std::string>& value, const std::string& key);
  virtual std::optional<std::string> string(SettingsKey key) const;
  virtual std::optional<std::string> stringForRawKey(const std::string& key) const;

  // The instance the application installed.
  static SettingsManager& shared();
  static void install(SettingsManager* manager);

 private:
  platform::UserDefaults& defaults_;
};

}  // namespace kz
