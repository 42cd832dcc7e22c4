#pragma once

#include "platform/file_handles.h"
#include "platform/net.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kz {

// The folder that "/web-content/" serves: the one holding every installed web package version. Asked anew for
// every request and every link, from the server's queue as well as from callers' threads.
using WebRootLookup = std::function<std::filesystem::path()>;

inline constexpr std::string_view kWebContentPrefix = "/web-content/";

// The files beneath the web root, opened for the server's answers, and the links to them.
class WebRootFiles {
 public:
  enum class FileProblem { none, missing, unreadable };

  explicit WebRootFiles(WebRootLookup webRoot);
  ~WebRootFiles();
  WebRootFiles(const WebRootFiles&) = delete;
  WebRootFiles& operator=(const WebRootFiles&) = delete;

  // Opens the regular file at the path relative to the web root (never outside it) into `file`. The server's
  // queue only.
  FileProblem open(const std::string& relative, std::optional<platform::FileBody>& file);
  // Lets go of the open web root. The server's queue only.
  void close();

  // What follows "/web-content/" in the link of a file inside the web root (a "#fragment" is kept), or nothing.
  // Any thread.
  std::optional<std::string> linkPath(const std::string& localPath) const;

 private:
  // The web root's folder, opened once and kept while the lookup names the same path; anew reopens it.
  const platform::OpenFolder& openWebRoot(const std::filesystem::path& root, bool anew);

  WebRootLookup webRoot_;
  // The open web root, with the path it was opened at; queue only.
  platform::OpenFolder openRoot_;
};

}  // namespace kz
