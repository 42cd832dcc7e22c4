#include "bridge/handlers/sign_in_settings_vault.h"

#include "bridge/encrypted_object_file.h"
#include "foundation/log_redaction.h"

namespace kz {

SignInSettingsVault::SignInSettingsVault(SecureStorageManager& storage, SettingsManager& settings,
                                         const platform::Clock& clock, PrintLine printLine)
    : storage_(storage), settings_(settings), clock_(clock), printLine_(std::move(printLine)) {}

// The very settings the log shows only by their length.
bool SignInSettingsVault::holds(const std::string& key) { return isSecretSetting(key); }

std::optional<nlohmann::json> SignInSettingsVault::load() {
  return loadEncryptedObjectOrStartAfresh(storage_, kFileName, clock_.wallNow(), printLine_);
}

bool SignInSettingsVault::store(const std::string& key, const std::string& value) {
  auto values = load();
  if (!values) {
    printLine_("❌ 登录设置文件无法读取, 未保存 " + key);
    return false;
  }
  (*values)[key] = value;
  if (!storage_.saveJson(*values, kFileName)) {
    return false;
  }
  // The plain copy an older client wrote would otherwise outlive the encrypted one.
  if (settings_.stringForRawKey(key)) {
    settings_.setString(std::nullopt, key);
  }
  return true;
}

bool SignInSettingsVault::moveClearValuesIn() {
  bool moved = true;
  for (const std::string& key : settings_.rawKeys()) {
    if (!holds(key)) {
      continue;
    }
    // Where the file holds the key, the page has been answered from the file all along: the clear copy beside it
    // is only dropped.
    if (auto values = load(); values && values->contains(key)) {
      settings_.setString(std::nullopt, key);
    } else if (auto clear = settings_.stringForRawKey(key)) {
      moved = store(key, *clear) && moved;
    }
  }
  return moved;
}

std::optional<std::string> SignInSettingsVault::value(const std::string& key) {
  auto values = load();
  if (values) {
    auto found = values->find(key);
    if (found != values->end() && found->is_string()) {
      return found->get<std::string>();
    }
  }
  auto legacy = settings_.stringForRawKey(key);
  if (legacy && values) {
    store(key, *legacy);
  }
  return legacy;
}

}  // namespace kz
