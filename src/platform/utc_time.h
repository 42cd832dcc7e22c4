#pragma once

#include "platform/clock.h"

#include <string>

namespace kz::platform {

// The wall time as UTC text, in strftime notation ("%Y-%m-%dT%H:%M:%SZ"). fmt formats a system_clock time in the
// local zone, which is wrong for every line the client writes as UTC; this goes through gmtime instead. Fractions of
// a second are dropped.
std::string utcText(WallTime time, const char* format);

}  // namespace kz::platform
