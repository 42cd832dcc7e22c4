/*
 * Looks up each deployment setting by passing a variable name and its compiled-in default to
 * value(), which prefers the environment. Nothing is cached, so a variable changed while the
 * process runs shows up at the next call. The getters return their own copies of the text.
 */
#include "platform/build_settings.h"

#include "platform/build_settings_defaults.h"

#include <cstdlib>

namespace kz::platform {

std::string BuildSettings::value(const char* name, const char* builtIn) {
  const char* override = std::getenv(name);
  // Only an unset variable falls back to the default. One set to an empty string still overrides
  // it, which lets a run blank out a built-in value.
  return override != nullptr ? std::string(override) : std::string(builtIn);
}

std::string BuildSettings::apiBaseUrl() { return value("KZ_API_BASE_URL", build_defaults::kApiBaseUrl); }
std::string BuildSettings::webPackageDefaultUrl() {
  return value("KZ_WEB_PACKAGE_DEFAULT_URL", build_defaults::kWebPackageDefaultUrl);
}
std::string BuildSettings::keyMappingPackageUrl() {
  return value("KZ_KEYMAPPING_PACKAGE_URL", build_defaults::kKeyMappingPackageUrl);
}
std::string BuildSettings::uploadAppConstant() {
  return value("KZ_UPLOAD_APP_CONSTANT", build_defaults::kUploadAppConstant);
}
std::string BuildSettings::errorReportingDsn() {
  return value("KZ_ERROR_REPORTING_DSN", build_defaults::kErrorReportingDsn);
}
std::string BuildSettings::storageKeyPrefix() {
  return value("KZ_STORAGE_KEY_PREFIX", build_defaults::kStorageKeyPrefix);
}
std::string BuildSettings::storageKeySuffix() {
  return value("KZ_STORAGE_KEY_SUFFIX", build_defaults::kStorageKeySuffix);
}
std::string BuildSettings::storageFallbackService() {
  return value("KZ_STORAGE_FALLBACK_SERVICE", build_defaults::kStorageFallbackService);
}
std::string BuildSettings::webCryptoPassphrase() {
  return value("KZ_WEB_CRYPTO_PASSPHRASE", build_defaults::kWebCryptoPassphrase);
}
std::optional<std::string> BuildSettings::webInspectorEnabled() {
  std::string word = value("KZ_WEB_INSPECTOR_ENABLED", build_defaults::kWebInspectorEnabled);
  // An empty word counts as no word at all, whether it comes from the build or the environment.
  // Setting the variable to nothing therefore gives nullopt even when the build has a word
  // compiled in.
  return word.empty() ? std::nullopt : std::optional<std::string>(std::move(word));
}
std::string BuildSettings::appVersion() { return value("KZ_APP_VERSION", build_defaults::kAppVersion); }
std::string BuildSettings::buildNumber() { return value("KZ_BUILD_NUMBER", build_defaults::kBuildNumber); }

}  // namespace kz::platform
