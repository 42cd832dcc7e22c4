/*
 * Turns key mappings and the mouse configuration into the JSON text of a Windows plan. Each item
 * becomes one entry, the mouse entries follow, and all of them go into the single
 * "keyboardMappings" array. Positions and the pad radius are scaled from normalized values to
 * whole units on the way. The first value that can't be written ends the export with an error, so
 * no partial text is returned.
 */
#include "keymapping/plan_export.h"

#include "keymapping/key_mapping_files.h"
#include "platform/json_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kz {

namespace {

using nlohmann::json;

platform::Error unwritableValue(const std::string& what) {
  return platform::Error(kPlanExportErrorDomain, 1, "The plan holds a value that can't be written: " + what);
}

// Whole logic units, or an error when the value has no integer form.
platform::Result<std::int64_t> logicUnits(double normalized, const char* what) {
  // Rounded before the range test, so that the value tested is the one converted.
  const double logic = std::round(normalized * kLogicUnitsPerPicture);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The bounds differ on purpose: -2^63 fits a 64-bit integer, 2^63 does not. NaN and infinity are
  // refused too, since converting any of these would be undefined.
  if (!std::isfinite(logic) || logic >= kLimit || logic < -kLimit) {
    return unwritableValue(what);
  }
  return static_cast<std::int64_t>(logic);
}

// Drops the hyphens and lowers the letters: "AB-12" becomes "ab12". The cast to unsigned char is
// needed because tolower is undefined for most negative values.
std::string compactUcid(const std::string& id) {
  std::string ucid;
  for (char character : id) {
    if (character != '-') {
      ucid.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(character))));
    }
  }
  return ucid;
}

// Keys every entry of a package file carries; the reader ignores them.
void addHintKeys(json& data) {
  data["moreDescription"] = "";
  data["extraData"] = "";
  data["hintVisible"] = true;
  data["hintOffset"] = {{"x", 0}, {"y", 0}};
}

// 0 means no key, both for a direction without a binding and for a binding without a Windows code.
WindowsKeyCode boundKey(const KeyMappingItem& item, KeyMappingDirection direction) {
  auto found = item.directionBindings.find(direction);
  return found == item.directionBindings.end() ? 0 : found->second.windowsKey.value_or(0);
}

// A pad is written even when none of its directions has a key; the four keys are then 0. A missing
// radius takes the default before scaling.
platform::Result<std::optional<json>> discEntry(const KeyMappingItem& item) {
  auto origin = logicPointJSON(item.normalizedPoint);
  if (!origin) {
    return origin.error();
  }
  auto radius = logicUnits(item.moveRadius.value_or(kDefaultMoveRadius), "radius");
  if (!radius) {
    return radius.error();
  }
  json data = {{"type", 0},
               {"origin", *origin},
               {"radius", *radius},
               {"leftKey", boundKey(item, KeyMappingDirection::left)},
               {"upKey", boundKey(item, KeyMappingDirection::up)},
               {"rightKey", boundKey(item, KeyMappingDirection::right)},
               {"downKey", boundKey(item, KeyMappingDirection::down)},
               {"description", item.actionDescription.value_or("")}};
  addHintKeys(data);
  return std::optional<json>(json{{"ucid", compactUcid(item.id)}, {"class", "ClassKeyboardDisc"}, {"data", data}});
}

platform::Result<std::optional<json>> pointEntry(const KeyMappingItem& item) {
  // No Windows key means there is nothing to write: the empty optional tells the caller to skip
  // the item, which is not an error.
  if (!item.windowsKey) {
    return std::optional<json>();
  }
  auto point = logicPointJSON(item.normalizedPoint);
  if (!point) {
    return point.error();
  }
  json data = {{"key", *item.windowsKey},
               {"secondKey", item.secondWindowsKey.value_or(0)},
               {"point", *point},
               {"type", 0},
               {"downDuration", 0},
               {"upDuration", 0},
               {"downDurationEx", 0},
               {"upDurationEx", 0},
               {"description", item.actionDescription.value_or("")}};
  addHintKeys(data);
  return std::optional<json>(json{{"ucid", compactUcid(item.id)}, {"class", "ClassKeyboardPoint"}, {"data", data}});
}

}  // namespace

platform::Result<json> logicPointJSON(const NormalizedPoint& point) {
  auto x = logicUnits(point.x, "position");
  auto y = logicUnits(point.y, "position");
  // One bad coordinate refuses the whole point; the error names the position, not the axis.
  if (!x || !y) {
    return unwritableValue("position");
  }
  return json{{"x", *x}, {"y", *y}};
}

// Three outcomes: an error ends the export, an empty optional skips the item, and otherwise there
// is an entry to add.
platform::Result<std::optional<json>> windowsMappingEntry(const KeyMappingItem& item) {
  return item.type == KeyMappingType::move ? discEntry(item) : pointEntry(item);
}

// The trigger comes before the drag, each only when configured, so an empty configuration gives an
// empty list. These entries carry no "ucid".
platform::Result<std::vector<json>> windowsMouseEntries(const ImportedMouseConfiguration& configuration) {
  std::vector<json> entries;
  if (configuration.triggerPoint) {
    auto point = logicPointJSON(*configuration.triggerPoint);
    if (!point) {
      return point.error();
    }
    json data = {{"point", *point}, {"description", ""}};
    addHintKeys(data);
    entries.push_back(json{{"class", "ClassMouseTrigger"}, {"data", data}});
  }
  if (const auto& drag = configuration.drag) {
    auto origin = logicPointJSON(drag->normalizedPoint);
    if (!origin) {
      return origin.error();
    }
    // JSON has no number for NaN or infinity, so they are refused here. The sensitivities are
    // written as they are, without scaling.
    if (!std::isfinite(drag->sensitivityX) || !std::isfinite(drag->sensitivityY)) {
      return unwritableValue("sensitivity");
    }
    json data = {{"key", drag->windowsKey},
                 {"mode", static_cast<int>(drag->mode)},
                 {"origin", *origin},
                 {"sensitivityex_x", drag->sensitivityX},
                 {"sensitivityex_y", drag->sensitivityY},
                 {"description", ""}};
    addHintKeys(data);
    entries.push_back(json{{"class", "ClassMouseDrag"}, {"data", data}});
  }
  return entries;
}

platform::Result<std::string> exportWindowsPlanJSON(const std::vector<KeyMappingItem>& items,
                                                    const ImportedMouseConfiguration& mouseConfiguration) {
  // Created as an array explicitly, because a default json value is null and a plan without
  // entries should hold [].
  json entries = json::array();
  for (const auto& item : items) {
    auto entry = windowsMappingEntry(item);
    if (!entry) {
      return entry.error();
    }
    // The first test asked for an error; this one asks whether the item has an entry at all.
    if (*entry) {
      entries.push_back(std::move(**entry));
    }
  }
  auto mouseEntries = windowsMouseEntries(mouseConfiguration);
  if (!mouseEntries) {
    return mouseEntries.error();
  }
  for (auto& entry : *mouseEntries) {
    entries.push_back(std::move(entry));
  }
  json document = {{"keyboardMappings", std::move(entries)}};
  // Descriptions come from plan files and the user: invalid UTF-8 is replaced rather than failing the save.
  return platform::jsonText(document, 2);
}

}  // namespace kz
