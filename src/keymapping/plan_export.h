#pragma once

#include "keymapping/key_mapping_model.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kz {

inline constexpr const char* kPlanExportErrorDomain = "KeyMappingPlanExport";

// The window's mappings and mouse part as the bytes of a ".kmp" plan file: pretty-printed, keys sorted, with the
// extra keys that package files carry. Reading the bytes back gives the same plan. A value that has no logic-unit
// form (not finite, or too large) is an error; nothing is written then.
platform::Result<std::string> exportWindowsPlanJSON(const std::vector<KeyMappingItem>& items,
                                                    const ImportedMouseConfiguration& mouseConfiguration);

// {"x": X, "y": Y} in whole logic units, halves rounded away from zero.
platform::Result<nlohmann::json> logicPointJSON(const NormalizedPoint& point);
// One plan entry, or nothing for a tap item without a key.
platform::Result<std::optional<nlohmann::json>> windowsMappingEntry(const KeyMappingItem& item);
// The trigger entry, then the drag entry, each only when set.
platform::Result<std::vector<nlohmann::json>> windowsMouseEntries(const ImportedMouseConfiguration& configuration);

}  // namespace kz
