#pragma once

#include <functional>
#include <string>

namespace kz {

// Where a component prints its plain diagnostic lines (standard output in the running client); tests capture them.
using PrintLine = std::function<void(const std::string& line)>;

// Writes the line and a line break to standard output, one whole line at a time.
void printToStandardOutput(const std::string& line);

}  // namespace kz
