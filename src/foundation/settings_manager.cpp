#include "foundation/settings_manager.h"

#include "foundation/kz_log.h"

namespace kz {

namespace {

// The page's language setting: its reads and writes are logged.
constexpr const char* kLocaleKey = "frontend-sys-locale";

bool suiteCanBeOpened(const std::string& suite) {
  return !suite.empty() && suite != platform::kBundleIdentifier && suite != "NSGlobalDomain";
}

}  // namespace

SettingsManager::SettingsManager(platform::UserDefaults& defaults) : defaults_(defaults) {}

SettingsManager::SettingsManager(platform::UserDefaults& defaults, std::string suiteName, platform::Folders folders)
    : defaults_(defaults), suiteName_(std::move(suiteName)), folders_(std::move(folders)) {}

void SettingsManager::set(const std::optional<std::string>& value, SettingsKey key) {
  write(std::string(keyString(key)), value);
}

void SettingsManager::setString(const std::optional<std::string>& value, const std::string& key) {
  write(key, value);
  if (key == kLocaleKey) {
    KZLog("多语言Set " + value.value_or("-"), LogTag::settings, LogLevel::info);
  }
}

std::optional<std::string> SettingsManager::string(SettingsKey key) const { return read(std::string(keyString(key))); }

std::optional<std::string> SettingsManager::stringForRawKey(const std::string& key) const {
  auto value = read(key);
  if (key == kLocaleKey) {
    KZLog("多语言Get " + value.value_or("-"), LogTag::settings, LogLevel::info);
  }
  return value;
}

std::vector<std::string> SettingsManager::rawKeys() const {
  std::vector<std::string> keys;
  withDefaults([&](platform::UserDefaults& defaults) {
    for (const auto& entry : defaults.dictionary()) {
      keys.push_back(entry.first);
    }
  });
  return keys;
}

void SettingsManager::withDefaults(const std::function<void(platform::UserDefaults&)>& use) const {
  if (suiteName_ && suiteCanBeOpened(*suiteName_)) {
    platform::UserDefaults suite(platform::UserDefaults::suiteFile(*folders_, *suiteName_), defaults_.clock());
    use(suite);
    return;
  }
  use(defaults_);
}

// UserDefaults writes every change through to its file, which is the flush each write asks for.
void SettingsManager::write(const std::string& key, const std::optional<std::string>& value) {
  // A refused change (an unreadable file) is reported by the defaults themselves; the callers have no answer to give.
  withDefaults([&](platform::UserDefaults& defaults) { (void)defaults.set(key, value); });
}

std::optional<std::string> SettingsManager::read(const std::string& key) const {
  std::optional<std::string> value;
  withDefaults([&](platform::UserDefaults& defaults) { value = defaults.string(key); });
  return value;
}

}  // namespace kz
