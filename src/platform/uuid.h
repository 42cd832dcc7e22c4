#pragma once

#include <string>

namespace kz::platform {

enum class UuidCase { lower, upper };

// A random (version 4) UUID in its 36-character text form.
std::string randomUuid(UuidCase letterCase = UuidCase::lower);

}  // namespace kz::platform
