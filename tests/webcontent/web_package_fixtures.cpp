/*
 * Supplies the archives, folders and fake downloads that the web content tests run on. writeZip
 * turns entry descriptions into an archive through libarchive, and the file helpers build version
 * folders. The fake downloader shares a record of each transfer with the handle it returns:
 * dropping the handle marks the record cancelled, and reporting on it afterwards fails the test.
 * WebContentTest prepares the built-in package at once but builds the manager on first use, so a
 * test can rearrange disk, settings and locations beforehand.
 */
#include "webcontent/web_package_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kz::testing {

// gtest's ASSERT macros need a void function, and a failing one leaves only this function, not the
// calling test.
void writeZip(const fs::path& zip, const std::vector<ZipEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  ASSERT_EQ(archive_write_open_filename(writer, zip.c_str()), ARCHIVE_OK);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    // A fixed time keeps the archive independent of the clock.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (item.kind) {
      case ZipEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size belongs to the header, so it has to be set before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.contents.size()));
        break;
      case ZipEntry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ZipEntry::Kind::link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        // The target is stored through the entry itself, so a link needs no data written after its
        // header.
        archive_entry_set_symlink(entry, item.contents.c_str());
        break;
    }
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    if (item.kind == ZipEntry::Kind::file && !item.contents.empty()) {
      archive_write_data(writer, item.contents.data(), item.contents.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

std::string readFile(const fs::path& file) {
  // A file that cannot be opened yields an empty string, so callers cannot tell missing from
  // empty.
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

void writeFile(const fs::path& file, const std::string& contents) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the contents can be read back as
  // soon as this returns. An existing file is overwritten.
  std::ofstream(file, std::ios::binary) << contents;
}

std::vector<ZipEntry> packageWithPage(const std::string& pageText) {
  return {{.path = "pc/", .kind = ZipEntry::Kind::folder},
          {.path = "pc/index.html", .contents = pageText},
          {.path = "pc/app.js", .contents = "console.log('ready');\n"}};
}

void installVersion(const fs::path& webRoot, const std::string& version) {
  writeFile(webRoot / version / "pc" / "index.html", version);
}

namespace {

class FakeTransfer final : public WebPackageTransfer {
 public:
  explicit FakeTransfer(std::shared_ptr<FakeWebPackageDownloader::Transfer> transfer) : transfer_(std::move(transfer)) {}
  // Destroying the handle is the only cancel signal, and it also sets the flag when the handle is
  // dropped after the transfer has finished.
  ~FakeTransfer() override { transfer_->cancelled = true; }

 private:
  std::shared_ptr<FakeWebPackageDownloader::Transfer> transfer_;
};

}  // namespace

std::unique_ptr<WebPackageTransfer> FakeWebPackageDownloader::download(const WebPackageRequest& request,
                                                                       WebPackageTransferCallbacks callbacks) {
  // The list keeps the record alive after the handle is gone, so a test can still inspect a
  // cancelled transfer.
  transfers_.push_back(std::make_shared<Transfer>(Transfer{request, std::move(callbacks), false}));
  return std::make_unique<FakeTransfer>(transfers_.back());
}

void FakeWebPackageDownloader::progress(std::int64_t written, std::int64_t expected) {
  ASSERT_FALSE(latest().cancelled);
  latest().callbacks.onProgress(written, expected);
}

void FakeWebPackageDownloader::respond(int status, const std::string& body, const std::string& mimeType) {
  ASSERT_FALSE(latest().cancelled);
  // The body must be on disk before onFinished runs, since the receiver may read the file right
  // there. It is written for any status, errors included.
  writeFile(latest().request.destination, body);
  latest().callbacks.onFinished(WebPackageResponse{.httpStatus = status, .mimeType = mimeType});
}

void FakeWebPackageDownloader::fail(const platform::Error& error) {
  ASSERT_FALSE(latest().cancelled);
  // A failure uses the same callback as a response, carrying an error in its place.
  latest().callbacks.onFinished(error);
}

WebContentTest::WebContentTest()
    : defaults(home.root() / "defaults.json"), settings(defaults), resources(home.root() / "resources") {
  writeFile(resources / "pc" / "index.html", kBundledPage);
  const platform::Folders folders = home.folders();
  // Both documents paths are the same by default, so a test of the move out of the container has
  // to set sandboxDocuments itself.
  locations = {.documents = documents(),
               .sandboxDocuments = documents(),
               .resources = resources,
               .temporaryFolder = [folders] { return folders.ensureTemporaryFolder(); }};
}

WebContentManager& WebContentTest::manager() {
  if (!manager_) {
    manager_ = std::make_unique<WebContentManager>(loop, settings, locations, downloader);
  }
  return *manager_;
}

void WebContentTest::restartManager() {
  manager_.reset();
  // Work the old manager left in the loop runs after its destruction and before the new one
  // exists, so it cannot mix with the new start.
  loop.runUntilIdle();
  manager();
}

}  // namespace kz::testing
