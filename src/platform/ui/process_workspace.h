#pragma once

#include "platform/process.h"
#include "platform/ui/services.h"

#include <functional>
#include <string>
#include <vector>

namespace kz::platform::ui {

// The desktop's own handlers, reached without a shell: web and file addresses through "xdg-open <url>" (an argv
// process); files revealed through the file manager's D-Bus ShowItems method (org.freedesktop.FileManager1), and
// when no file manager answers, their folder opened with xdg-open. Only http, https and file URLs are opened.
class ProcessWorkspace final : public Workspace {
 public:
  using Spawn = std::function<Result<pid_t>(const ProcessRequest&)>;
  // Asks the file manager to show the files (file URLs); `done` tells whether one did.
  using ShowItems = std::function<void(const std::vector<std::string>& fileURLs, std::function<void(bool)> done)>;

  ProcessWorkspace();
  // With the process start and the D-Bus call replaced (tests).
  ProcessWorkspace(Spawn spawn, ShowItems showItems);

  bool openURL(const std::string& url) override;
  void activateFileViewerSelecting(const std::vector<std::filesystem::path>& files) override;

 private:
  Spawn spawn_;
  ShowItems showItems_;
};

// A file URL for an absolute path, percent-encoding every byte outside the unreserved set and "/".
std::string fileURL(const std::filesystem::path& path);
// True for an http or https URL without control characters: the only addresses handed to the browser.
bool isOpenableURL(const std::string& url);
// The full path of a program found in PATH, or none.
std::optional<std::filesystem::path> findProgramInPath(const std::string& name);

}  // namespace kz::platform::ui
