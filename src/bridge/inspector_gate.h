#pragma once

#include "foundation/notification_names.h"
#include "foundation/settings_manager.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string_view>

namespace kz {

enum class SwitchWord { on, off, neither };

// A setting or application value read as a switch: trimmed, lower-cased and compared with fixed words.
SwitchWord parseSwitchWord(std::string_view text);

// Decides whether the web inspector and the page's context menu are on. The application's own value must allow
// it; then the two debug settings decide. Asked afresh each time, so a changed setting counts at once.
class InspectorGate {
 public:
  // The application's value of the inspector key: nothing when absent; any JSON value otherwise (only text counts).
  using ApplicationValue = std::function<std::optional<nlohmann::json>()>;

  InspectorGate(ApplicationValue applicationValue, const SettingsManager& settings);

  bool isInspectorAllowedByBundle() const;
  bool isWebDebugModeEnabled() const;

  // The application's value from the build settings.
  static ApplicationValue buildSettingValue();

 private:
  ApplicationValue applicationValue_;
  const SettingsManager& settings_;
};

}  // namespace kz
