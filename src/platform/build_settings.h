#pragma once

#include <optional>
#include <string>

namespace kz::platform {

// Deployment values compiled in by the build; an environment variable of the same name overrides each one at run
// time (development and tests).
struct BuildSettings {
  static std::string apiBaseUrl();             // KZ_API_BASE_URL
  static std::string webPackageDefaultUrl();   // KZ_WEB_PACKAGE_DEFAULT_URL
  static std::string keyMappingPackageUrl();   // KZ_KEYMAPPING_PACKAGE_URL
  static std::string uploadAppConstant();      // KZ_UPLOAD_APP_CONSTANT
  static std::string errorReportingDsn();      // KZ_ERROR_REPORTING_DSN
  static std::string storageKeyPrefix();       // KZ_STORAGE_KEY_PREFIX
  static std::string storageKeySuffix();       // KZ_STORAGE_KEY_SUFFIX
  static std::string storageFallbackService(); // KZ_STORAGE_FALLBACK_SERVICE
  static std::string webCryptoPassphrase();    // KZ_WEB_CRYPTO_PASSPHRASE
  // KZ_WEB_INSPECTOR_ENABLED: the application's own word on the web inspector; nothing when the build sets none.
  static std::optional<std::string> webInspectorEnabled();
  static std::string appVersion();             // KZ_APP_VERSION
  static std::string buildNumber();            // KZ_BUILD_NUMBER

  // The named setting: the environment's value when set, else the built-in default.
  static std::string value(const char* name, const char* builtIn);
};

}  // namespace kz::platform
