#pragma once

#include "platform/preferred_languages.h"

#include <optional>
#include <string>
#include <vector>

namespace kz {

// The language code of the user's first preferred language ("zh" for "zh-Hans-CN"); "en" when there is none.
std::string preferredLanguageCode(const std::vector<std::string>& preferred = platform::preferredLanguages());

// The region of the user's first preferred language ("CN" for "zh-Hans-CN"); none when it names no region.
std::optional<std::string> preferredRegionCode(
    const std::vector<std::string>& preferred = platform::preferredLanguages());

}  // namespace kz
