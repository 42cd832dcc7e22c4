#pragma once

#include <string>

namespace kz::platform {

enum class UuidCase { lower, upper };

// A random (version 4) UUID in its 36-character text form.
std::string randomUuid(UuidCase letterCase = UuidCase::lower);

// Whether the text is a UUID in its 36-character form (either letter case).
bool isUuidText(const std::string& text);

}  // namespace kz::platform
