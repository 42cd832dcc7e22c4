/*
 * Stands in for the real uploader in tests: upload requests pile up in a list together with their
 * callbacks, and none ends until the test settles it by index. Credential refreshes are counted
 * and their completions posted to the loop, so they run once the test drives it.
 */
#pragma once

#include "api/file_uploader.h"
#include "support/fake_run_loop.h"

#include <optional>
#include <string>
#include <vector>

namespace kz::testing {

// An uploader whose object-storage uploads end when the test says so; a credential refresh ends on the next turn
// of the loop.
class ScriptedUploader final : public UserFileUploading {
 public:
  struct Upload {
    std::string fileName;
    std::string filePath;
    Progress progress;
    FileCompletion completion;
    std::optional<std::string> knownMD5Hex;
  };

  explicit ScriptedUploader(FakeRunLoop& loop) : loop_(loop) {}

  void updateAuthCredentialIfNeeded(platform::OnceCallback<void()> completion) override {
    ++credentialRefreshes;
    loop_.post(std::move(completion));
  }
  void uploadFile(const std::string& fileName, const std::string& filePath,
                  const std::optional<std::string>& knownMD5Hex, Progress progress,
                  FileCompletion completion) override {
    uploads.push_back({fileName, filePath, std::move(progress), std::move(completion), knownMD5Hex});
  }

  // Indexes follow the order of the uploadFile() calls, from 0, and at() throws for one not
  // requested yet. A settled entry stays in the list, so later indexes do not shift.
  void succeed(size_t index, const std::string& url) {
    uploads.at(index).completion.run(uploads.at(index).filePath, std::nullopt, url, true);
  }
  void fail(size_t index, std::optional<platform::Error> error) {
    uploads.at(index).completion.run(uploads.at(index).filePath, error, "", false);
  }

  int credentialRefreshes = 0;
  std::vector<Upload> uploads;

 private:
  // Held by reference, so the loop must outlive the uploader.
  FakeRunLoop& loop_;
};

}  // namespace kz::testing
