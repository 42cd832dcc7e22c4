#pragma once

#include <string>

namespace kz::platform {

// Writes the line to the system's log (the journal, or syslog where it runs) as a notice of this program.
void writeSystemLogLine(const std::string& line);

}  // namespace kz::platform
