// A source that runs a program the package does not depend on: the dependency check must name it.
#include "platform/process.h"

namespace kz {

void packSnapshots() { (void)platform::runProcess({"/usr/bin/zip", {"-r", "snapshots.zip", "snapshots"}, {}, {}}); }

}  // namespace kz
