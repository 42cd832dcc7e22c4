/*
 * Hands one line to syslog under a fixed "%s" format, so percent signs in it stay literal.
 */
#include "platform/system_log.h"

#include <syslog.h>

namespace kz::platform {

void writeSystemLogLine(const std::string& line) { ::syslog(LOG_NOTICE, "%s", line.c_str()); }

}  // namespace kz::platform
