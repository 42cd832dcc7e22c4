#pragma once

#include "foundation/print_line.h"
#include "foundation/secure_storage_manager.h"
#include "foundation/settings_manager.h"
#include "platform/clock.h"

#include <optional>
#include <string>

namespace kz {

// The page's secret settings (the sign-in settings "kzsdk-login-info", "account-user_token", "login-usertoken",
// "frontend-new-login-info", "frontend-new-login-list", and any setting whose name names a credential) hold the
// user's login record, accounts and tokens, so they live in an encrypted file instead of the plain settings store.
// Values an older client left in the settings store are moved into the file at start; one still found later is
// answered, and moved the next time it is read. A damaged file, or one this process may never read (a folder or a
// file without read permission in its place), is renamed aside and the values start afresh.
class SignInSettingsVault {
 public:
  static constexpr const char* kFileName = "sign-in-settings.encrypted";

  SignInSettingsVault(SecureStorageManager& storage, SettingsManager& settings, const platform::Clock& clock,
                      PrintLine printLine = printToStandardOutput);

  static bool holds(const std::string& key);

  // False when the file cannot be written, or is there but cannot be read for now (it is then left as it is).
  bool store(const std::string& key, const std::string& value);
  std::optional<std::string> value(const std::string& key);

  // Moves every secret setting still kept in the plain settings store into the file. False when one could not be
  // moved (it then stays where it was, to be tried again).
  bool moveClearValuesIn();

 private:
  // The stored values; an empty object when there is no file yet or it was kept aside, nothing when it cannot be
  // read for now.
  std::optional<nlohmann::json> load();

  SecureStorageManager& storage_;
  SettingsManager& settings_;
  const platform::Clock& clock_;
  PrintLine printLine_;
};

}  // namespace kz
