// The platform layer is where system calls belong: the layering check must let this one pass.
#include <sys/stat.h>
#include <unistd.h>

int processNumber() { return static_cast<int>(::getpid()); }
