/*
 * Maps a setting to its stored name by using the enumerator's number as an index into a fixed
 * table. The table must follow the declaration order of SettingsKey exactly, because the lookup
 * has no other link between the two: a swapped pair would silently read and write each other's
 * entries.
 */
#include "foundation/settings_key.h"

#include <array>

namespace kz {

// The returned view points at a string literal, so it stays valid for the whole run.
std::string_view keyString(SettingsKey key) {
  static constexpr std::array<std::string_view, kSettingsKeyCount> kKeys = {
      "summarized-mode",
      "close-panel",
      "mac-address",
      "pc-id",
      "cloudphone-size",
      "window-pixi",
      "cloudphone-pix",
      "cloudphone-refresh",
      "used-deivce-application",
      "showWindow-shortcut-key",
      "switch-prev-dev-shortcut-key",
      "switch-next-dev-shortcut-key",
      "cloundphone-position-centre",
      "main-window-scale",
      "cloundphone-direction",
      "can-open-camera",
      "can-open-microphone",
      "preview-auto-refresh",
      "sync-ctl-close-other-devices",
      "sync-time",
      "use-shortkey",
      "use-httpserver-get-prev-pic",
      "screenshotHttpPort",
      "save-shoot-dir",
      "cloundphone-rotate",
      "windows-version",
      "web-version",
      "NVERSION",
      "client-version",
      "pc-channelid",
      "pc-pchannelid",
      "toolbar-order",
      "close-webview-debug-mode",
      "webview-debug-mode",
      "frontend-new-login-info",
      "frontend-new-login-list",
      "kzsdk-login-info",
      "login-usertoken",
      "account-user_token",
      "frontend-sys-locale",
      "frontend-sys-locale-cloud-phone",
      "default_system_language",
      "frontend-fixFoldOpen",
      "frontend-arrange-cloundphone",
      "batch-cloundphone-position-sort",
      "frontend-message-readState-map",
      "frontend-pcDirection",
      "batch-preview-refreshDelay",
      "reduce-bitrate-mode",
      "cloudphone-muted",
  };
  // The index is not checked, so the key must be a declared enumerator: pcId is 3 and gives
  // "pc-id".
  return kKeys[static_cast<size_t>(key)];
}

}  // namespace kz
