#include "update/package_manager_query.h"
#include "update/update_fixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kz::testing {
namespace {

// Root's app folders under the system prefix are the package manager's, but not those in its local/ folder, the
// administrator's own; elsewhere only those the package database lists; a folder root does not own never is.
TEST(PackageManagerQueryTest, RootsFoldersUnderTheSystemPrefixOrListedInTheDatabase) {
  if (::getuid() != 0) {
    GTEST_SKIP() << "the folders must be root's, as a package manager makes them";
  }
  TempHome home;
  const fs::path listed = home.root() / "opt" / "kz" / "lib" / "kzcloud-desktop";
  home.variables()["DPKG_ADMINDIR"] = fakePackageDatabase(home.root() / "dpkg", {listed}).string();
  home.exportToProcess();
  const PackageManagerQuery query{.systemPrefix = home.root() / "usr"};
  struct Case {
    fs::path folder;
    bool managed;
  };
  const std::vector<Case> cases = {
      {home.root() / "usr" / "lib" / "kzcloud-desktop", true},
      {home.root() / "usr" / "local" / "lib" / "kzcloud-desktop", false},
      {listed, true},
      {home.root() / "opt" / "other" / "lib" / "kzcloud-desktop", false},
      {home.root() / "usr" / "lib" / "a user's" / "kzcloud-desktop", false},
      {home.root() / "usr" / "lib" / "missing", false},
  };
  for (const auto& item : cases) {
    if (item.folder.filename() != "missing") {
      fs::create_directories(item.folder);
    }
  }
  ASSERT_EQ(::chown(cases[4].folder.c_str(), 65534, 65534), 0);
  for (const auto& item : cases) {
    EXPECT_EQ(query.owns(item.folder), item.managed) << item.folder;
  }
  // Without the query program no database lists anything.
  EXPECT_FALSE((PackageManagerQuery{.systemPrefix = home.root() / "usr", .dpkgQuery = home.root() / "no-dpkg"}
                    .owns(listed)));
}

}  // namespace
}  // namespace kz::testing
