#pragma once

namespace kz::testing {

// How many runnable tasks share each core (the last minute's load average over the cores): a machine at twice its
// cores' load gives each of a test's processes half the time, so a wait that only a hang reaches grows with it.
double loadPerCore();

// A bound in whole units (milliseconds, seconds) an idle machine needs, stretched by the load when the machine is
// busier than one task per core.
int scaledByTheLoad(int idleBound);

}  // namespace kz::testing
