#pragma once

#include "foundation/print_line.h"
#include "foundation/secure_storage_manager.h"
#include "foundation/settings_manager.h"

#include <optional>
#include <string>

namespace kz {

// The page's sign-in settings ("kzsdk-login-info", "account-user_token", "login-usertoken", "frontend-new-login-info",
// "frontend-new-login-list") hold the user's login record, accounts and token, so they live in an encrypted file instead of the plain settings store. A value an older client
// left in the settings store is still answered, and moves into the file the next time it is read.
class SignInSettingsVault {
 public:
  static constexpr const char* kFileName = "sign-in-settings.encrypted";

  SignInSettingsVault(SecureStorageManager& storage, SettingsManager& settings,
                      PrintLine printLine = printToStandardOutput);

  static bool holds(const std::string& key);

  // False when the file cannot be written, or is there but cannot be read (it is then left as it is).
  bool store(const std::string& key, const std::string& value);
  std::optional<std::string> value(const std::string& key);

 private:
  // The stored values; an empty object when there is no file yet, nothing when the file cannot be read.
  std::optional<nlohmann::json> load();

  SecureStorageManager& storage_;
  SettingsManager& settings_;
  PrintLine printLine_;
};

}  // namespace kz
