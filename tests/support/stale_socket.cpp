/*
 * Binds a Unix socket, listens on it and closes it without unlinking, which leaves the socket file
 * behind.
 */
#include "support/stale_socket.h"

#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kz::testing {

void leaveStaleSocket(const std::filesystem::path& path) {
  const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address goes through the open folder descriptor, so the folder's length does not count:
  // descriptor 5 and name a.sock give /proc/self/fd/5/a.sock. The folder must stay open until
  // bind() is done.
  const std::string reached = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
  std::strncpy(address.sun_path, reached.c_str(), sizeof address.sun_path - 1);
  // The size check precedes bind(), as a name cut by strncpy would put the socket elsewhere.
  const bool bound = folder >= 0 && socket >= 0 && reached.size() < sizeof address.sun_path &&
                     ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(socket, 1) == 0;
  if (socket >= 0) ::close(socket);
  if (folder >= 0) ::close(folder);
  if (!bound) throw std::runtime_error("cannot leave a socket at " + path.string());
}

}  // namespace kz::testing
