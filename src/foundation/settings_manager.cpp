#include "foundation/settings_manager.h"

#include "foundation/kz_log.h"

#include <atomic>
#include <cassert>

namespace kz {

namespace {
std::atomic<SettingsManager*> installedManager{nullptr};
constexpr const char* kLocaleKey = "frontend-sys-locale";
}  // namespace

SettingsManager::SettingsManager(platform::UserDefaults& defaults) : defaults_(defaults) {}

void SettingsManager::set(const std::optional<std::string>& value, SettingsKey key) {
  defaults_.set(std::string(keyString(key)), value);
}

void SettingsManager::setString(const std::optional<std::string>& value, const std::string& key) {
  defaults_.set(key, value);
  if (key == kLocaleKey) {
    KZLog("多语言Set " + value.value_or("-"), LogTag::settings, LogLevel::info);
  }
}

std::optional<std::string> SettingsManager::string(SettingsKey key) const {
  return defaults_.string(std::string(keyString(key)));
}

std::optional<std::string> SettingsManager::stringForRawKey(const std::string& key) const {
  auto value = defaults_.string(key);
  if (key == kLocaleKey) {
    KZLog("多语言Get " + value.value_or("-"), LogTag::settings, LogLevel::info);
  }
  return value;
}

SettingsManager& SettingsManager::shared() {
  SettingsManager* manager = installedManager.load();
  assert(manager != nullptr && "SettingsManager::shared() before the application installed one");
  return *manager;
}

void SettingsManager::install(SettingsManager* manager) { installedManager.store(manager); }

}  // namespace kz
