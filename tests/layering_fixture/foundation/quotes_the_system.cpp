// A system header in quotes is still a system header: the layering check must refuse it.
#include "unistd.h"

int processNumber() { return static_cast<int>(::getpid()); }
