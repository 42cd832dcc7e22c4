// A foundation file that makes a system call itself: the layering check must refuse it.
#include <string>
#include <unistd.h>

int processNumber() { return static_cast<int>(::getpid()); }
