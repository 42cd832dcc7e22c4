#pragma once

#include <functional>
#include <string>

namespace kz {

// Where a component prints its plain diagnostic lines (standard output in the running client); tests capture them.
using PrintLine = std::function<void(const std::string& line)>;

// Prints the line through the application log (logPrintedLine), which writes to standard output in the running
// client: the log level decides whether it shows.
void printToStandardOutput(const std::string& line);

}  // namespace kz
