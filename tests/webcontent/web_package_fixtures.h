#pragma once

#include "foundation/settings_manager.h"
#include "platform/user_defaults.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"
#include "webcontent/web_content_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kz::testing {

namespace fs = std::filesystem;

struct ZipEntry {
  enum class Kind { file, folder, link };
  std::string path;
  std::string contents;  // the link target for a link
  Kind kind = Kind::file;
};

// Writes a zip archive with exactly these entries, names as given (also "../x" or "/x", which no zip tool writes).
void writeZip(const fs::path& zip, const std::vector<ZipEntry>& entries);
std::string readFile(const fs::path& file);
void writeFile(const fs::path& file, const std::string& contents);
// A package whose entry page holds the text.
std::vector<ZipEntry> packageWithPage(const std::string& pageText);
// A web root version folder with an entry page holding the version's name.
void installVersion(const fs::path& webRoot, const std::string& version);

// Stands in for the HTTP layer: records each transfer and finishes it when the test says so, on the test's thread.
class FakeWebPackageDownloader final : public WebPackageDownloader {
 public:
  struct Transfer {
    WebPackageRequest request;
    WebPackageTransferCallbacks callbacks;
    bool cancelled = false;
  };

  std::unique_ptr<WebPackageTransfer> download(const WebPackageRequest& request,
                                               WebPackageTransferCallbacks callbacks) override;

  size_t transferCount() const { return transfers_.size(); }
  Transfer& latest() { return *transfers_.back(); }
  void progress(std::int64_t written, std::int64_t expected);
  // Writes the body to the latest transfer's destination and finishes it with the status.
  void respond(int status, const std::string& body, const std::string& mimeType = "application/zip");
  void fail(const platform::Error& error);

 private:
  std::vector<std::shared_ptr<Transfer>> transfers_;
};

// A temporary home with the settings store, a fake run loop, resources holding a built-in package and a fake
// downloader; manager() builds the manager on them.
class WebContentTest : public ::testing::Test {
 protected:
  WebContentTest();

  fs::path documents() const { return home.root() / "Documents"; }
  fs::path webRoot() const { return documents() / "KZYWebContent"; }
  WebContentManager& manager();
  void restartManager();
  // The built-in package's entry page text.
  static constexpr const char* kBundledPage = "<html>bundled</html>";

  TempHome home;
  FakeRunLoop loop;
  platform::UserDefaults defaults;
  SettingsManager settings;
  fs::path resources;
  WebContentLocations locations;
  std::shared_ptr<FakeWebPackageDownloader> downloader = std::make_shared<FakeWebPackageDownloader>();
  std::unique_ptr<WebContentManager> manager_;
};

}  // namespace kz::testing
