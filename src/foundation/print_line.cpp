/*
 * Hands the printed line on unchanged and adds nothing to it.
 */
#include "foundation/print_line.h"

#include "foundation/kz_log.h"

namespace kz {

void printToStandardOutput(const std::string& line) { logPrintedLine(line); }

}  // namespace kz
