// A system header that no list of refused names thought of: outside the platform layer the check must refuse it.
#include <dirent.h>

bool folderOpens(const char* path) {
  DIR* folder = ::opendir(path);
  return folder != nullptr && ::closedir(folder) == 0;
}
