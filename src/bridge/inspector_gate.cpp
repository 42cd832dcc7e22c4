/*
 * Reads free text as on, off or neither and combines three such readings into one answer about web
 * debugging. The application's value is a precondition; after it the closing setting outranks the
 * enabling one. Nothing is cached, so each question reads its sources again.
 */
#include "bridge/inspector_gate.h"

#include "platform/build_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace kz {

// " Enabled " is cut and lowered to "enabled" and gives on; blank text or an unlisted word such as
// "2" gives neither, which each caller weighs in its own way.
SwitchWord parseSwitchWord(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kOn = {"true", "1", "yes", "on", "enable", "enabled"};
  static constexpr std::array<std::string_view, 6> kOff = {"false", "0", "no", "off", "disable", "disabled"};
  auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  std::string word(text);
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::find(kOn.begin(), kOn.end(), word) != kOn.end()) {
    return SwitchWord::on;
  }
  if (std::find(kOff.begin(), kOff.end(), word) != kOff.end()) {
    return SwitchWord::off;
  }
  return SwitchWord::neither;
}

InspectorGate::InspectorGate(ApplicationValue applicationValue, const SettingsManager& settings)
    : applicationValue_(std::move(applicationValue)), settings_(settings) {}

bool InspectorGate::isInspectorAllowedByBundle() const {
  auto value = applicationValue_ ? applicationValue_() : std::nullopt;
  // A JSON true or 1 does not count, and neither refuses just as off does.
  return value && value->is_string() && parseSwitchWord(value->get_ref<const std::string&>()) == SwitchWord::on;
}

bool InspectorGate::isWebDebugModeEnabled() const {
  if (!isInspectorAllowedByBundle()) {
    return false;
  }
  // The sense is inverted: "1" closes debugging, while "0" opens it without webviewDebugMode being
  // read. An absent or unreadable value falls through to that setting.
  if (auto close = settings_.string(SettingsKey::closeWebviewDebugMode)) {
    switch (parseSwitchWord(*close)) {
      case SwitchWord::on: return false;
      case SwitchWord::off: return true;
      case SwitchWord::neither: break;
    }
  }
  auto debug = settings_.string(SettingsKey::webviewDebugMode);
  // Only an explicit off word refuses here, so an absent or misspelt setting leaves debugging on.
  return !debug || parseSwitchWord(*debug) != SwitchWord::off;
}

InspectorGate::ApplicationValue InspectorGate::buildSettingValue() {
  return []() -> std::optional<nlohmann::json> {
    auto word = platform::BuildSettings::webInspectorEnabled();
    return word ? std::optional<nlohmann::json>(*word) : std::nullopt;
  };
}

}  // namespace kz
