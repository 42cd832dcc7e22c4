#pragma once

#include <filesystem>

namespace kz {

namespace fs = std::filesystem;

// Whether a package manager put an app folder where it is. Such an install is the package manager's to update, for
// every user, root included: replacing its files behind the package manager's back leaves its database describing
// files that are no longer there.
struct PackageManagerQuery {
  // Where the system's packages install; its local/ folder is the administrator's own, not a package manager's.
  fs::path systemPrefix = "/usr";
  // Asked whether its database lists the folder ("-S <folder>"); it honours DPKG_ADMINDIR for another database.
  fs::path dpkgQuery = "/usr/bin/dpkg-query";

  // Only a folder root owns can be a package manager's: one under the system prefix outside local/, or one the package
  // database lists.
  bool owns(const fs::path& appFolder) const;
};

}  // namespace kz
