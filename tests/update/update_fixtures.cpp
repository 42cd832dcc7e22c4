/*
 * Builds what the update tests run on: packages zipped in memory, an installed app folder, a fake
 * package database, and an UpdateManager whose requests go to a server in the test process. A test
 * turns entries into bytes with zipBytes, serves them, and hands runUpdate an offer that carries
 * their hash. The manager's callbacks then fill states, terminations and helperLaunches, which the
 * tests read afterwards. These records outlive a call of installClient, which replaces the manager
 * but does not clear them.
 */
#include "update/update_fixtures.h"

#include "platform/crypto.h"
#include "platform/folders.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kz::testing {
namespace {

// The write callback of libarchive; target is the string given to archive_write_open. Returning
// the full length tells the library that nothing is left to write again.
la_ssize_t appendBytes(archive*, void* target, const void* buffer, size_t length) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace

std::string zipBytes(const std::vector<PackageEntry>& entries) {
  std::string bytes;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_open(writer, &bytes, nullptr, appendBytes, nullptr);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    // A trailing slash makes an entry a folder, whatever its link target or mode says:
    // "KZCloud.app/" becomes a directory with 0755.
    const bool folder = item.path.ends_with("/");
    const bool link = !item.linkTarget.empty();
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : link ? AE_IFLNK : AE_IFREG);
    archive_entry_set_perm(entry, folder ? 0755 : item.mode);
    if (link) {
      archive_entry_set_symlink(entry, item.linkTarget.c_str());
    }
    // The size goes into the header, so it is set before the header is written; folders and links
    // carry no data.
    archive_entry_set_size(entry, folder || link ? 0 : static_cast<la_int64_t>(item.contents.size()));
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // string cannot do.
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    if (!folder && !item.contents.empty()) {
      archive_write_data(writer, item.contents.data(), item.contents.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory through appendBytes, so bytes is a complete archive
  // only after this.
  archive_write_close(writer);
  archive_write_free(writer);
  return bytes;
}

std::string bundleMetadata(const std::string& identifier, const std::string& version, const std::string& executable) {
  // A braced list of pairs that each start with a string becomes a JSON object. Equal arguments
  // give equal text, so a test can compare an installed Info.json with a fresh call.
  return nlohmann::json{{AppBundle::kIdentifierKey, identifier},
                        {AppBundle::kShortVersionKey, version},
                        {AppBundle::kExecutableKey, executable}}
      .dump();
}

// The version is written to both Info.json and resources/version.txt, so a test can tell from
// either which package was installed.
std::vector<PackageEntry> appEntries(const std::string& identifier, const std::string& version,
                                     const std::string& executableContents) {
  return {{"KZCloud.app/", "", 0755},
          {"KZCloud.app/Info.json", bundleMetadata(identifier, version)},
          {"KZCloud.app/kzcloud-desktop", executableContents, 0755},
          {"KZCloud.app/resources/", "", 0755},
          {"KZCloud.app/resources/version.txt", version},
          {"KZCloud.app/resources/web-process-extensions/", "", 0755},
          {std::string("KZCloud.app/resources/web-process-extensions/") + platform::kWebProcessExtensionModule,
           "module"}};
}

// A file that is missing or cannot be opened reads as an empty string, just like an empty file.
std::string readText(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

void writeText(const fs::path& file, const std::string& text, fs::perms permissions) {
  fs::create_directories(file.parent_path());
  // The unnamed stream closes at the end of this statement, so the text is on file before the
  // permissions change, even to read-only ones.
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, permissions);
}

std::string sha256Hex(const std::string& bytes) { return platform::hexLower(platform::sha256(bytes)); }

int endedProcessID() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  // Until it is waited for, an ended child stays a zombie and its ID still names a process.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

fs::path fakePackageDatabase(const fs::path& folder, const std::vector<fs::path>& listed) {
  writeText(folder / "status", "Package: kzcloud-desktop\nStatus: install ok installed\nVersion: 1.0.0.1-1\n"
                               "Architecture: amd64\nMaintainer: KZCloud <desktop@kzcloud.invalid>\n"
                               "Description: the client\n\n");
  std::string list = "/.\n";
  for (const auto& path : listed) {
    fs::path above;
    // A package's file list names the parent folders too: /opt/kz adds "/opt" and then "/opt/kz".
    // relative_path drops the leading slash, which is put back when a line is written.
    for (const auto& part : path.parent_path().relative_path()) {
      above /= part;
      list += "/" + above.string() + "\n";
    }
    list += path.string() + "\n";
  }
  writeText(folder / "info" / "kzcloud-desktop.list", list);
  return folder;
}

// Connections to port 443 of kHost go to the server's loopback port, while the certificate is
// still checked against the host name. The server and certificate must exist before http, which
// takes the port and file from them.
UpdateManagerTest::UpdateManagerTest()
    : http(loop, platform::HttpClient::Options{
                     .connectTo = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server.port())},
                     .caFile = certificate.certificateFile()}) {
  // By default a launch is recorded and reported as successful, and no process starts.
  launcher = [this](const fs::path& executable, const std::vector<std::string>& arguments) -> platform::Result<void> {
    helperLaunches.emplace_back(executable, arguments);
    return {};
  };
  installClient("com.kzcloud.desktop", "2.0.9");
}

UpdateManagerTest::~UpdateManagerTest() = default;

void UpdateManagerTest::installClient(const std::string& identifier, const std::string& version) {
  // The old manager goes first, before the install it was made for is deleted.
  manager_.reset();
  fs::remove_all(installFolder());
  writeText(installFolder() / "Info.json", bundleMetadata(identifier, version));
  writeText(installFolder() / "kzcloud-desktop", "#!/bin/sh\n", fs::perms(0755));
  writeText(installFolder() / "resources" / platform::kWebProcessExtensionsFolder / platform::kWebProcessExtensionModule,
            "module");
  const fs::path executable = installFolder() / "kzcloud-desktop";
  manager_ = std::make_unique<UpdateManager>(UpdateManager::Collaborators{
      .mainQueue = loop,
      .http = http,
      .package = package,
      .folders = home.folders(),
      .runningClient = RunningClient{RunningClient::bundleAround(executable), executable, helperProcessID},
      .launchHelper = [this](const fs::path& executable, const std::vector<std::string>& arguments) {
        // launcher is looked up at each launch, so a test may replace it after the manager is
        // made.
        return launcher(executable, arguments);
      },
      .terminate = [this] { ++terminations; },
  });
  manager_->setStateHandler([this](const UpdateState& state) { states.push_back(state); });
}

UpdateInfo UpdateManagerTest::offer(const std::string& version, const std::string& body) const {
  return UpdateInfo{version, std::nullopt, kPackageUrl, sha256Hex(body), false, std::nullopt};
}

// Neither states nor terminations is reset here. With a count left from an earlier run, the wait
// could end before this run's quit, so clear both between runs.
void UpdateManagerTest::runUpdate(const UpdateInfo& info) {
  manager().startUpdate(info);
  // A restart also waits for the quit: the worker posts it just after it stops running, so under a slow (sanitized)
  // build the loop can see the run end before the quit is posted.
  ASSERT_TRUE(loop.runUntil([this] {
    return !manager().isRunning() && !states.empty() &&
           (lastState().kind == UpdateState::Kind::failed ||
            (lastState().kind == UpdateState::Kind::restarting && terminations > 0));
  }));
  loop.runUntilIdle();
}

bool UpdateManagerTest::hasAttachedFolders() const {
  const fs::path temporary = home.root() / "run" / platform::kBundleIdentifier;
  // With an error code, a missing folder gives an empty range instead of an exception, so the
  // answer is false.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(temporary, ignored)) {
    if (entry.path().filename().string().starts_with(ArchiveUpdatePackage::kFolderPrefix)) {
      return true;
    }
  }
  return false;
}

std::vector<fs::path> UpdateManagerTest::taskFiles() const {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(updates(), ignored)) {
    if (entry.path().filename().string().starts_with("task-")) {
      files.push_back(entry.path());
    }
  }
  return files;
}

std::vector<fs::path> UpdateManagerTest::packagesInUpdates() const {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(updates(), ignored)) {
    // Matches anywhere in the name, not just the extension, so a partial download such as
    // "update-1.kzpkg.download.partial" counts too.
    if (entry.path().filename().string().find(".kzpkg") != std::string::npos) {
      files.push_back(entry.path());
    }
  }
  return files;
}

}  // namespace kz::testing
