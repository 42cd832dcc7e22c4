#include "bridge/handlers/sign_in_settings_vault.h"

#include "bridge/encrypted_object_file.h"

#include <array>
#include <string_view>

namespace kz {

namespace {

constexpr std::array<std::string_view, 3> kSignInKeys = {"kzsdk-login-info", "account-user_token",
                                                         "login-usertoken"};

}  // namespace

SignInSettingsVault::SignInSettingsVault(SecureStorageManager& storage, SettingsManager& settings,
                                         PrintLine printLine)
    : storage_(storage), settings_(settings), printLine_(std::move(printLine)) {}

bool SignInSettingsVault::holds(const std::string& key) {
  for (std::string_view name : kSignInKeys) {
    if (key == name) {
      return true;
    }
  }
  return false;
}

std::optional<nlohmann::json> SignInSettingsVault::load() { return loadEncryptedObject(storage_, kFileName); }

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
