#pragma once

#include "foundation/log_types.h"

#include <string>

namespace kz {

// The application's one logging entry point: the shared logger's writer of the level, with the tag.
void KZLog(const std::string& message, LogTag tag, LogLevel level);

}  // namespace kz
