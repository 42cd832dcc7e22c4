#pragma once

#include "platform/http.h"
#include "support/fake_run_loop.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"
#include "support/test_certificate.h"
#include "update/app_bundle.h"
#include "update/update_manager.h"
#include "update/update_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz::testing {

namespace fs = std::filesystem;

struct PackageEntry {
  std::string path;  // a folder ends in "/"
  std::string contents;
  int mode = 0644;
  std::string linkTarget;  // a symbolic link to this instead of a file
};

// A zip archive with exactly these entries.
std::string zipBytes(const std::vector<PackageEntry>& entries);
// The metadata file of an install folder.
std::string bundleMetadata(const std::string& identifier, const std::string& version,
                           const std::string& executable = "kzcloud-desktop");
// An app folder "<name>.app" holding its metadata, the executable, a resource naming the version and the web process
// extension.
std::vector<PackageEntry> appEntries(const std::string& identifier, const std::string& version,
                                     const std::string& executableContents = "#!/bin/sh\n");
std::string readText(const fs::path& file);
void writeText(const fs::path& file, const std::string& text, fs::perms permissions = fs::perms(0644));
std::string sha256Hex(const std::string& bytes);
// The ID of a process that has ended.
int endedProcessID();
// A package database of dpkg's shape in the folder, in which one installed package lists the paths (and the folders
// above them): what DPKG_ADMINDIR points dpkg-query at instead of the system's.
fs::path fakePackageDatabase(const fs::path& folder, const std::vector<fs::path>& listed);

// A temporary home with an installed client at version 2.0.9, a loopback https server that the HTTP layer reaches
// for "https://download.kzcloud.test", and an update manager over them whose helper launch and quit are recorded.
class UpdateManagerTest : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "download.kzcloud.test";
  static constexpr const char* kPackageUrl = "https://download.kzcloud.test/client/kzcloud.kzpkg";

  UpdateManagerTest();
  ~UpdateManagerTest() override;

  fs::path installFolder() const { return home.root() / "Apps" / "KZCloud.app"; }
  fs::path updates() const { return manager().updatesFolder(); }
  UpdateManager& manager() const { return *manager_; }
  // Builds the manager now, for a running client whose install folder has this metadata.
  void installClient(const std::string& identifier, const std::string& version);
  UpdateInfo offer(const std::string& version, const std::string& body) const;
  // Starts the update and runs the loop until the run has ended (restarting or failed).
  void runUpdate(const UpdateInfo& info);
  bool hasAttachedFolders() const;
  std::vector<fs::path> taskFiles() const;
  // Downloaded packages, whole or in part, in the Updates folder.
  std::vector<fs::path> packagesInUpdates() const;
  const UpdateState& lastState() const { return states.back(); }

  TempHome home;
  FakeRunLoop loop;
  TestCertificate certificate{home.root(), {kHost}};
  LoopbackHttpServer server{certificate.tls()};
  platform::HttpClient http;
  // Caps far below the real ones, so a bomb stays small.
  ArchiveUpdatePackage package{home.folders(), UpdatePackageLimits{.maxUnpackedBytes = 1 << 20, .maxEntries = 100}};
  std::vector<std::pair<fs::path, std::vector<std::string>>> helperLaunches;
  // Replaces the recording launcher.
  UpdateManager::HelperLauncher launcher;
  int helperProcessID = 4242;
  int terminations = 0;
  std::vector<UpdateState> states;
  std::unique_ptr<UpdateManager> manager_;
};

}  // namespace kz::testing
