#pragma once

#include "platform/folders.h"

#include <string>
#include <vector>

namespace kz::platform {

// The user's preferred languages, most preferred first, as language tags ("zh-CN"): the entries of LANGUAGE, then
// LC_ALL, LC_MESSAGES and LANG, without encodings, modifiers, repeats or the "C" and "POSIX" locales.
std::vector<std::string> preferredLanguages(const EnvironmentLookup& environment = processEnvironment());

}  // namespace kz::platform
