#include "foundation/print_line.h"

#include "foundation/file_logger.h"

namespace kz {

// Shares the logger's lock on standard output, so plain lines and log lines never mix.
void printToStandardOutput(const std::string& line) { writeLineToStandardOutput(line); }

}  // namespace kz
