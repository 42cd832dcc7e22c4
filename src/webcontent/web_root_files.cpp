/*
 * Opens files below the web root for the server and builds links to them. Opening asks the lookup
 * for the root, reuses the open folder while the path is unchanged and reopens it once when a file
 * seems missing. Links are worked out from path text and the lookup alone, without the open
 * folder, which belongs to the server's queue.
 */
#include "webcontent/web_root_files.h"

#include "foundation/kz_log.h"
#include "platform/files.h"
#include "webcontent/local_server_request.h"

#include <cerrno>

namespace kz {

namespace fs = std::filesystem;

namespace {

// Codes outside this list, such as EACCES, count as unreadable.
bool meansMissing(int error) {
  return error == ENOENT || error == ENOTDIR || error == EXDEV || error == ELOOP || error == ENAMETOOLONG;
}

// Only a regular file is served: a named pipe or a device would otherwise block the server's queue.
WebRootFiles::FileProblem openFileBelow(const platform::OpenFolder& root, const std::string& relative,
                                        std::optional<platform::FileBody>& file) {
  using FileProblem = WebRootFiles::FileProblem;
  auto opened = root.openRegularFile(relative);
  if (!opened) {
    return meansMissing(opened.error().code) ? FileProblem::missing : FileProblem::unreadable;
  }
  file.emplace(std::move(opened).value());
  return FileProblem::none;
}

}  // namespace

WebRootFiles::WebRootFiles(WebRootLookup webRoot) : webRoot_(std::move(webRoot)) {}

WebRootFiles::~WebRootFiles() = default;

WebRootFiles::FileProblem WebRootFiles::open(const std::string& relative, std::optional<platform::FileBody>& file) {
  const fs::path root = webRoot_();
  // Must be worked out before openWebRoot changes openRoot_. A folder opened just now is not tried
  // a second time.
  const bool reused = openRoot_.isOpen() && root == openRoot_.path();
  FileProblem problem = openFileBelow(openWebRoot(root, false), relative, file);
  if (problem == FileProblem::missing && reused) {
    // The folder at that path may have been replaced since it was opened.
    problem = openFileBelow(openWebRoot(root, true), relative, file);
  }
  return problem;
}

const platform::OpenFolder& WebRootFiles::openWebRoot(const fs::path& root, bool anew) {
  if (anew || !openRoot_.isOpen() || root != openRoot_.path()) {
    openRoot_ = platform::OpenFolder(root);
  }
  return openRoot_;
}

void WebRootFiles::close() { openRoot_ = platform::OpenFolder(); }

std::optional<std::string> WebRootFiles::linkPath(const std::string& localPath) const {
  const size_t hash = localPath.find('#');
  const std::string filePath = localPath.substr(0, hash);
  std::string suffix;
  if (hash != std::string::npos) {
    // Only the first fragment is kept: "a.html#x#y" gives "#x".
    const size_t nextHash = localPath.find('#', hash + 1);
    suffix = "#" + localPath.substr(hash + 1, nextHash == std::string::npos ? std::string::npos : nextHash - hash - 1);
  }
  const std::string file = fs::absolute(filePath).lexically_normal().string();
  std::string root = fs::absolute(webRoot_()).lexically_normal().string();
  // The closing slash keeps "/data/web2/a" from passing as a file inside "/data/web".
  if (root.empty() || root.back() != '/') {
    root += "/";
  }
  if (file.compare(0, root.size(), root) != 0) {
    KZLog("⚠️ 本地 web 文件不在服务目录内: " + file, LogTag::web, LogLevel::warning);
    return std::nullopt;
  }
  std::string joined;
  // Pieces are encoded one by one so that the slashes between them stay separators.
  for (const std::string& piece : splitDroppingEmpty(std::string_view(file).substr(root.size()), "/")) {
    joined += (joined.empty() ? "" : "/") + percentEncodedPathPiece(piece);
  }
  return joined + suffix;
}

}  // namespace kz
