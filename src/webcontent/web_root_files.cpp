#include "webcontent/web_root_files.h"

#include "foundation/kz_log.h"
#include "platform/files.h"
#include "webcontent/local_server_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kz {

namespace fs = std::filesystem;

namespace {

bool meansMissing(int error) {
  return error == ENOENT || error == ENOTDIR || error == EXDEV || error == ELOOP || error == ENAMETOOLONG;
}

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Opens the file at the relative path below the web root. Only a regular file is served, judged on the open
// descriptor (opened without waiting): a named pipe or a device would otherwise block the server's queue, and a
// check by name could be raced by a swap.
WebRootFiles::FileProblem openFileBelow(int rootFd, const fs::path& webRoot, const std::string& relative,
                                        std::optional<platform::FileBody>& file) {
  using FileProblem = WebRootFiles::FileProblem;
  const int fd = relative.empty() ? -ENOENT : platform::openBeneath(rootFd, webRoot, relative, kOpenFlags);
  if (fd < 0) {
    return meansMissing(-fd) ? FileProblem::missing : FileProblem::unreadable;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return FileProblem::unreadable;
  }
  file.emplace(fd, static_cast<std::uint64_t>(status.st_size));
  return FileProblem::none;
}

}  // namespace

WebRootFiles::WebRootFiles(WebRootLookup webRoot) : webRoot_(std::move(webRoot)) {}

WebRootFiles::~WebRootFiles() { close(); }

WebRootFiles::FileProblem WebRootFiles::open(const std::string& relative, std::optional<platform::FileBody>& file) {
  const fs::path root = webRoot_();
  const bool reused = openRootFd_ >= 0 && root == openRootPath_;
  FileProblem problem = openFileBelow(openWebRoot(root, false), root, relative, file);
  if (problem == FileProblem::missing && reused) {
    // The folder at that path may have been replaced since it was opened.
    problem = openFileBelow(openWebRoot(root, true), root, relative, file);
  }
  return problem;
}

int WebRootFiles::openWebRoot(const fs::path& root, bool anew) {
  if (anew || openRootFd_ < 0 || root != openRootPath_) {
    close();
    openRootFd_ = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    openRootPath_ = root;
  }
  return openRootFd_;
}

void WebRootFiles::close() {
  if (openRootFd_ >= 0) {
    ::close(openRootFd_);
    openRootFd_ = -1;
  }
}

std::optional<std::string> WebRootFiles::linkPath(const std::string& localPath) const {
  const size_t hash = localPath.find('#');
  const std::string filePath = localPath.substr(0, hash);
  std::string suffix;
  if (hash != std::string::npos) {
    const size_t nextHash = localPath.find('#', hash + 1);
    suffix = "#" + localPath.substr(hash + 1, nextHash == std::string::npos ? std::string::npos : nextHash - hash - 1);
  }
  const std::string file = fs::absolute(filePath).lexically_normal().string();
  std::string root = fs::absolute(webRoot_()).lexically_normal().string();
  if (root.empty() || root.back() != '/') {
    root += "/";
  }
  if (file.compare(0, root.size(), root) != 0) {
    KZLog("⚠️ 本地 web 文件不在服务目录内: " + file, LogTag::web, LogLevel::warning);
    return std::nullopt;
  }
  std::string joined;
  for (const std::string& piece : splitDroppingEmpty(std::string_view(file).substr(root.size()), "/")) {
    joined += (joined.empty() ? "" : "/") + percentEncodedPathPiece(piece);
  }
  return joined + suffix;
}

}  // namespace kz
