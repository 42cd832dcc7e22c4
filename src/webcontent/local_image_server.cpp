#include "webcontent/local_image_server.h"

#include "foundation/kz_log.h"
#include "platform/files.h"
#include "platform/system_limits.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <utility>

namespace kz {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWebContentPrefix = "/web-content/";
constexpr const char* kAllowMethods = "Access-Control-Allow-Methods: GET, HEAD, OPTIONS";
constexpr const char* kAllowHeaders = "Access-Control-Allow-Headers: *";

std::vector<std::string> splitDroppingEmpty(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > start) {
      pieces.emplace_back(text.substr(start, end - start));
    }
    start = end + separator.size();
  }
  return pieces;
}

std::string lowercased(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fails on a "%" without two hexadecimal digits and on a result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    result.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!platform::isValidUtf8(result)) {
    return std::nullopt;
  }
  return result;
}

// Keeps the characters a URL path may hold as they are (letters, digits and "-._~!$&'()*+,;=:@") and writes every
// other byte as %XX. Pieces never hold "/", which the caller places between them.
std::string percentEncodedPathPiece(std::string_view piece) {
  static constexpr std::string_view kAllowedMarks = "-._~!$&'()*+,;=:@";
  std::string result;
  for (char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      result.push_back(c);
    } else if (kAllowedMarks.find(c) != std::string_view::npos) {
      result.push_back(c);
    } else {
      result += fmt::format("%{:02X}", byte);
    }
  }
  return result;
}

std::string reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

bool meansMissing(int error) {
  return error == ENOENT || error == ENOTDIR || error == EXDEV || error == ELOOP || error == ENAMETOOLONG;
}

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

enum class FileProblem { none, missing, unreadable };

// Opens the file at the relative path below the web root. Only a regular file is served, judged on the open
// descriptor (opened without waiting): a named pipe or a device would otherwise block the server's queue, and a
// check by name could be raced by a swap.
FileProblem openFileBelow(int rootFd, const fs::path& webRoot, const std::string& relative,
                          std::optional<platform::FileBody>& file) {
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

// The shortest text that reads back as the same double, always with a decimal point or an exponent ("0.0", "1.5",
// "1e-05").
std::string shortestDecimal(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) {
    text += ".0";
  }
  return text;
}

}  // namespace

// MARK: - Helpers

std::vector<std::uint16_t> candidatePorts(const std::optional<std::string>& stored,
                                          const std::vector<std::uint16_t>& fallbackPorts) {
  std::vector<std::uint16_t> ports;
  if (stored) {
    std::string_view digits = *stored;
    if (!digits.empty() && digits.front() == '+') {
      digits.remove_prefix(1);
    }
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Port 0 would bind any free port while every link named port 0, launch after launch.
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && port != 0) {
      ports.push_back(port);
    }
  }
  for (std::uint16_t port : fallbackPorts) {
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
      ports.push_back(port);
    }
  }
  return ports;
}

std::string mimeTypeForExtension(const std::string& extension) {
  static const std::map<std::string, std::string> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"js", "application/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
  };
  auto found = kTypes.find(lowercased(extension));
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

std::string sniffImageMimeType(std::string_view data) {
  if (data.size() < 12) {
    return "application/octet-stream";
  }
  if (data.substr(0, 3) == "GIF") {
    return "image/gif";
  }
  if (data.substr(0, 3) == "\xFF\xD8\xFF") {
    return "image/jpeg";
  }
  if (data.substr(0, 4) == "\x89PNG") {
    return "image/png";
  }
  if (data.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  if (data.substr(0, 2) == "BM") {
    return "image/bmp";
  }
  return "application/octet-stream";
}

// MARK: - Lifecycle

struct LocalImageServer::Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names; the first of a repeated header wins

  bool isHead() const { return method == "HEAD"; }
  std::optional<std::string> header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
};

size_t LocalImageServer::connectionCapFor(std::uint64_t descriptorLimit) {
  return static_cast<size_t>(std::clamp<std::uint64_t>(descriptorLimit / 4, kMinConnections, kMaxConnections));
}

std::vector<std::uint16_t> LocalImageServer::defaultPorts() {
  std::vector<std::uint16_t> ports;
  for (std::uint16_t port = 9989; port <= 10000; ++port) {
    ports.push_back(port);
  }
  return ports;
}

LocalImageServer::LocalImageServer(SettingsManager& settings, WebRootLookup webRoot, const platform::Clock& clock,
                                   PrintLine print, std::vector<std::uint16_t> fallbackPorts)
    : settings_(settings),
      webRoot_(std::move(webRoot)),
      clock_(clock),
      print_(std::move(print)),
      fallbackPorts_(std::move(fallbackPorts)) {}

LocalImageServer::~LocalImageServer() {
  stopListening();
  queue_.sync([this] {
    for (const auto& open : connections_) {
      open.connection->cancel();
    }
    connections_.clear();
    connectionIndex_.clear();
    closeWebRoot();
  });
  printPendingLines(*pendingLines_, print_, true);  // what waited for its batch still reaches the output
}

void LocalImageServer::start(platform::OnceCallback<void()> completion) {
  auto attempt = std::make_shared<StartAttempt>();
  {
    std::lock_guard lock(listenerLock_);
    if (!listener_) {
      attempt->generation = ++generation_;
    }
  }
  if (attempt->generation == 0) {
    if (completion) {
      completion.run();
    }
    return;
  }
  if (auto limits = platform::SystemLimits::real().openFileLimits(); limits.ok()) {
    connectionCap_.store(connectionCapFor(limits.value().soft));
  }
  attempt->ports = candidatePorts(settings_.string(SettingsKey::screenshotHttpPort), fallbackPorts_);
  attempt->completion = std::move(completion);
  tryPort(attempt, 0);
}

bool LocalImageServer::isCurrent(const StartAttempt& attempt) const {
  std::lock_guard lock(listenerLock_);
  return attempt.generation == generation_;
}

void LocalImageServer::tryPort(const std::shared_ptr<StartAttempt>& attempt, size_t index) {
  if (!isCurrent(*attempt)) {
    return;  // stopped meanwhile
  }
  if (index >= attempt->ports.size()) {
    print_("❌ 未找到可用的本地图片端口");
    if (attempt->completion) {
      attempt->completion.run();
    }
    return;
  }
  const std::uint16_t port = attempt->ports[index];
  port_.store(port);
  auto created = platform::TcpListener::create(port);
  if (!created.ok()) {
    print_(fmt::format("❌ 无法创建端口 {}: {}", port, created.error().localizedDescription()));
    tryPort(attempt, index + 1);
    return;
  }
  std::shared_ptr<platform::TcpListener> listener = std::move(created).value();
  {
    std::lock_guard lock(listenerLock_);
    if (attempt->generation != generation_) {
      return;
    }
    listener_ = listener;
  }
  std::weak_ptr<platform::TcpListener> weakListener = listener;
  listener->setNewConnectionHandler([this](std::shared_ptr<platform::TcpConnection> connection) {
    accept(connection);
  });
  listener->setDescriptorShortageHandler([this] { return closeOldestIdleConnection(); });
  listener->setStateUpdateHandler(
      [this, attempt, index, weakListener](platform::ListenerState state, const std::optional<platform::Error>& error) {
        if (auto listener = weakListener.lock()) {
          onListenerState(attempt, index, listener, state, error);
        }
      });
  listener->start(queue_);
}

void LocalImageServer::onListenerState(const std::shared_ptr<StartAttempt>& attempt, size_t index,
                                       const std::shared_ptr<platform::TcpListener>& listener,
                                       platform::ListenerState state, const std::optional<platform::Error>& error) {
  if (state != platform::ListenerState::ready && state != platform::ListenerState::failed) {
    return;
  }
  {
    std::lock_guard lock(listenerLock_);
    if (listener_ != listener) {
      return;  // stopped, or a newer start
    }
    if (state == platform::ListenerState::failed) {
      listener_.reset();
    }
  }
  const std::uint16_t port = attempt->ports[index];
  if (state == platform::ListenerState::ready) {
    settings_.set(std::to_string(port), SettingsKey::screenshotHttpPort);
    print_(fmt::format("✅ 本地图片服务器已启动: http://{}:{}", kHost, port));
    if (attempt->completion) {
      attempt->completion.run();
    }
    return;
  }
  print_(fmt::format("❌ 端口 {} 启动失败: {}，切换端口", port,
                     error ? error->localizedDescription() : std::string("unknown")));
  listener->cancel();
  queue_.async([this, attempt, index] { tryPort(attempt, index + 1); });
}

void LocalImageServer::stopListening() {
  std::shared_ptr<platform::TcpListener> listener;
  {
    std::lock_guard lock(listenerLock_);
    ++generation_;
    listener = std::move(listener_);
    listener_.reset();
  }
  if (listener) {
    listener->cancel();
  }
}

void LocalImageServer::stop() {
  stopListening();
  {
    std::lock_guard lock(cacheLock_);
    imageCache_.clear();
  }
  print_("⚠️ 服务器已停止，缓存已清空");
}

// MARK: - Links

std::string LocalImageServer::storeImage(std::string imageData, const std::string& deviceId) {
  {
    std::lock_guard lock(cacheLock_);
    imageCache_[deviceId] = std::move(imageData);
  }
  std::string url = imageURL(deviceId, false);
  print_("✅ 图片已存储，本地链接: " + url);
  return url;
}

std::string LocalImageServer::imageURL(const std::string& deviceId, bool withTimestamp) const {
  std::string url = fmt::format("http://{}:{}/screenshot?deviceId={}", kHost, port_.load(), deviceId);
  if (withTimestamp) {
    const auto sinceEpoch = clock_.wallNow().time_since_epoch();
    url += fmt::format("&t={}", std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
  }
  return url;
}

std::optional<std::string> LocalImageServer::webContentURL(const std::string& localPath) const {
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
  return fmt::format("http://{}:{}{}{}{}", kHost, port_.load(), kWebContentPrefix, joined, suffix);
}

// MARK: - Connections

void LocalImageServer::accept(const std::shared_ptr<platform::TcpConnection>& connection) {
  closeStaleConnections();
  connections_.push_back({connection, clock_.now()});
  connectionIndex_[connection.get()] = std::prev(connections_.end());
  connection->start(queue_);
  readRequest(connection, std::make_shared<std::string>());
}

// Reads until the header block is complete, the peer is done or the size limit is reached, so that a client that
// writes its request in pieces is still answered from its headers.
void LocalImageServer::readRequest(const std::shared_ptr<platform::TcpConnection>& connection,
                                   std::shared_ptr<std::string> buffer) {
  connection->receive(kMaxRequestBytes - buffer->size(), [this, connection, buffer](std::string data, bool isComplete,
                                                                                     std::optional<platform::Error>
                                                                                         error) {
    buffer->append(data);
    if (buffer->empty() || (error && !isComplete)) {
      finish(connection);  // nothing to answer, or nobody left to answer
      return;
    }
    const bool headersEnded = buffer->find("\r\n\r\n") != std::string::npos;
    if (!isComplete && !headersEnded && buffer->size() < kMaxRequestBytes) {
      readRequest(connection, buffer);
      return;
    }
    if (auto found = connectionIndex_.find(connection.get()); found != connectionIndex_.end()) {
      found->second->answering = true;
    }
    Answer answer = respond(*buffer);
    auto done = [this, connection](std::optional<platform::Error>) { finish(connection); };
    if (answer.file) {
      connection->send(std::move(answer.head), std::move(*answer.file), std::move(done));
    } else {
      connection->send(std::move(answer.head) + answer.body, std::move(done));
    }
  });
}

void LocalImageServer::closeStaleConnections() {
  const platform::TimePoint deadline = clock_.now() - kConnectionTimeout;
  while (!connections_.empty() &&
         (connections_.size() >= connectionCap_.load() || connections_.front().accepted <= deadline)) {
    const auto oldest = connections_.front().connection;
    finish(oldest);
  }
}

// Out of descriptors: the oldest connection still waiting for its request makes room for the new one.
bool LocalImageServer::closeOldestIdleConnection() {
  const auto idle = std::find_if(connections_.begin(), connections_.end(),
                                 [](const OpenConnection& open) { return !open.answering; });
  if (idle == connections_.end()) {
    return false;
  }
  const auto oldest = idle->connection;
  finish(oldest);
  return true;
}

void LocalImageServer::finish(const std::shared_ptr<platform::TcpConnection>& connection) {
  connection->cancel();
  auto found = connectionIndex_.find(connection.get());
  if (found != connectionIndex_.end()) {
    connections_.erase(found->second);
    connectionIndex_.erase(found);
  }
}

// MARK: - Requests

// The lines of the requests served in one go leave in one write: a write per line, to a terminal or a pipe whose
// reader wakes for each, would cost more than serving the request.
void LocalImageServer::printFromQueue(std::string line) {
  bool firstOfBatch = false;
  {
    std::lock_guard lock(pendingLines_->lock);
    auto& text = pendingLines_->text;
    if (!text.empty()) {
      text += '\n';
    }
    text += line;
    firstOfBatch = !std::exchange(pendingLines_->flushDue, true);
  }
  if (firstOfBatch) {
    platform::runOnNetworkThreadAfter(kLineBatchDelay, [weak = std::weak_ptr(pendingLines_), print = print_] {
      if (auto pending = weak.lock()) printPendingLines(*pending, print);
    });
  }
}

void LocalImageServer::printPendingLines(PendingLines& pending, const PrintLine& print, bool closing) {
  std::lock_guard lock(pending.lock);
  if (pending.closed) {
    return;
  }
  pending.closed = closing;
  pending.flushDue = false;
  if (!pending.text.empty()) {
    print(std::exchange(pending.text, std::string()));
  }
}

LocalImageServer::Answer LocalImageServer::respond(std::string_view requestBytes) {
  Request request;
  if (!platform::isValidUtf8(requestBytes)) {
    return sendResponse(request, 400, "Bad Request");
  }
  const auto lines = splitDroppingEmpty(requestBytes, "\r\n");
  if (lines.empty()) {
    return sendResponse(request, 400, "Bad Request");
  }
  const auto words = splitDroppingEmpty(lines.front(), " ");
  if (words.size() < 2) {
    return sendResponse(request, 400, "Bad Request");
  }
  request.method = words[0];
  request.target = words[1];
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon != std::string::npos) {
      request.headers.emplace(lowercased(trimmed(std::string_view(lines[i]).substr(0, colon))),
                              std::string(trimmed(std::string_view(lines[i]).substr(colon + 1))));
    }
  }
  printFromQueue("📥 收到请求: " + request.method + " " + request.target);

  // A web page elsewhere can point a name it controls at 127.0.0.1; its requests then carry that name as Host.
  if (!hostIsThisServer(request)) {
    return sendResponse(request, 400, "Bad Request");
  }
  if (request.method == "OPTIONS") {
    return emptyResponse(request, 204);
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return sendResponse(request, 405, "Method Not Allowed");
  }
  const std::string& path = request.target;
  if (path.rfind("/screenshot", 0) == 0) {
    return screenshotAnswer(request);
  }
  if (path.rfind(kWebContentPrefix, 0) == 0) {
    return webContentAnswer(request);
  }
  if (path == "/" || path == "/status") {
    return statusAnswer(request);
  }
  return sendResponse(request, 404, "Not Found");
}

bool LocalImageServer::hostIsThisServer(const Request& request) const {
  const auto host = request.header("host");
  if (!host) {
    return false;
  }
  const std::string given = lowercased(*host);
  const std::uint16_t port = port_.load();
  for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
    if (given == fmt::format("{}:{}", name, port)) {
      return true;
    }
  }
  return false;
}

// Only pages served by this server itself may read answers across origins. Not "null": pages from files have it,
// but so has any sandboxed frame of any web site, which could then read the previews of guessed devices. The front
// end's image loads need no grant. Other origins get no allow header, so a browser keeps the answer from them.
std::optional<std::string> LocalImageServer::allowedOrigin(const Request& request) const {
  const auto origin = request.header("origin");
  if (!origin) {
    return std::nullopt;
  }
  const std::uint16_t port = port_.load();
  for (const std::string& allowed : {fmt::format("http://localhost:{}", port),
                                     fmt::format("http://127.0.0.1:{}", port), fmt::format("http://[::1]:{}", port)}) {
    if (*origin == allowed) {
      return allowed;
    }
  }
  return std::nullopt;
}

LocalImageServer::Answer LocalImageServer::screenshotAnswer(const Request& request) {
  std::optional<std::string> deviceId;
  bool parsed = true;
  const size_t questionMark = request.target.find('?');
  if (questionMark != std::string::npos) {
    std::string_view query = std::string_view(request.target).substr(questionMark + 1);
    query = query.substr(0, query.find('#'));
    for (const std::string& item : splitDroppingEmpty(query, "&")) {
      const size_t equals = item.find('=');
      const auto name = percentDecoded(std::string_view(item).substr(0, equals));
      const auto value = equals == std::string::npos ? std::optional<std::string>()
                                                     : percentDecoded(std::string_view(item).substr(equals + 1));
      if (!name || (equals != std::string::npos && !value)) {
        parsed = false;
        break;
      }
      if (*name == "deviceId") {
        deviceId = value;
        break;
      }
    }
  }
  if (!parsed || !deviceId) {
    return sendResponse(request, 400, "Missing image ID");
  }
  printFromQueue("🔍 请求图片 ID: " + *deviceId);
  std::optional<std::string> image;
  {
    std::lock_guard lock(cacheLock_);
    auto found = imageCache_.find(*deviceId);
    if (found != imageCache_.end()) {
      image = found->second;
    }
  }
  if (!image) {
    printFromQueue("❌ 图片不存在: " + *deviceId);
    return sendResponse(request, 404, "Image not found");
  }
  printFromQueue(fmt::format("✅ 从内存缓存返回图片: {} ({} KB)", *deviceId, image->size() / 1024));
  return sendImageResponse(request, *image);
}

int LocalImageServer::openWebRoot(const fs::path& root, bool anew) {
  if (anew || openRootFd_ < 0 || root != openRootPath_) {
    closeWebRoot();
    openRootFd_ = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    openRootPath_ = root;
  }
  return openRootFd_;
}

void LocalImageServer::closeWebRoot() {
  if (openRootFd_ >= 0) {
    ::close(openRootFd_);
    openRootFd_ = -1;
  }
}

LocalImageServer::Answer LocalImageServer::webContentAnswer(const Request& request) {
  const auto decoded = percentDecoded(request.target);
  if (!decoded) {
    return sendResponse(request, 400, "Bad Request");
  }
  std::string relative = decoded->substr(kWebContentPrefix.size());
  if (const auto pieces = splitDroppingEmpty(relative, "?"); !pieces.empty()) {
    relative = pieces.front();
  }
  const fs::path root = webRoot_();
  const bool reused = openRootFd_ >= 0 && root == openRootPath_;
  std::optional<platform::FileBody> file;
  FileProblem problem = openFileBelow(openWebRoot(root, false), root, relative, file);
  if (problem == FileProblem::missing && reused) {
    // The folder at that path may have been replaced since it was opened.
    problem = openFileBelow(openWebRoot(root, true), root, relative, file);
  }
  switch (problem) {
    case FileProblem::missing:
      return sendResponse(request, 404, "Not Found");
    case FileProblem::unreadable:
      return sendResponse(request, 500, "Failed to read file");
    case FileProblem::none:
      break;
  }
  // The type follows the name asked for: a link inside the package may point at a file named otherwise.
  std::string extension = fs::path(relative).extension().string();
  if (!extension.empty()) {
    extension.erase(0, 1);
  }
  const std::uint64_t length = file->length();
  return Answer{fileHead(request, length, mimeTypeForExtension(extension)), {},
                request.isHead() ? std::nullopt : std::move(file)};
}

std::string LocalImageServer::statusAnswer(const Request& request) {
  size_t count = 0;
  size_t totalBytes = 0;
  {
    std::lock_guard lock(cacheLock_);
    count = imageCache_.size();
    for (const auto& [deviceId, image] : imageCache_) {
      totalBytes += image.size();
    }
  }
  const double totalMegabytes = static_cast<double>(totalBytes) / 1024.0 / 1024.0;
  const std::string json = fmt::format(
      "{{\n    \"status\": \"running\",\n    \"port\": {},\n    \"cached_images\": {},\n"
      "    \"total_size_mb\": {}\n}}",
      port_.load(), count, shortestDecimal(totalMegabytes));
  return sendJSONResponse(request, json);
}

// MARK: - Responses

namespace {

std::string statusLine(int status) { return fmt::format("HTTP/1.1 {} {}\r\n", status, reasonPhrase(status)); }

std::string originLine(const std::optional<std::string>& origin) {
  return origin ? "Access-Control-Allow-Origin: " + *origin + "\r\n" : std::string();
}

}  // namespace

std::string LocalImageServer::sendResponse(const Request& request, int status, const std::string& message) {
  printFromQueue("http 发送响应 sendResponse");
  return statusLine(status) + "Content-Type: text/plain; charset=utf-8\r\n" +
         fmt::format("Content-Length: {}\r\n", message.size()) + "Connection: close\r\n" +
         originLine(allowedOrigin(request)) + "\r\n" + message;
}

std::string LocalImageServer::sendJSONResponse(const Request& request, const std::string& json) {
  printFromQueue("http 发送响应 sendJSONResponse");
  return statusLine(200) + "Content-Type: application/json; charset=utf-8\r\n" +
         fmt::format("Content-Length: {}\r\n", json.size()) + "Connection: close\r\n" +
         originLine(allowedOrigin(request)) + kAllowMethods + "\r\n" + kAllowHeaders + "\r\n\r\n" + json;
}

LocalImageServer::Answer LocalImageServer::sendImageResponse(const Request& request, const std::string& data) {
  printFromQueue("http 发送响应 sendImageResponse");
  return Answer{fileHead(request, data.size(), sniffImageMimeType(data)), request.isHead() ? std::string() : data};
}

std::string LocalImageServer::fileHead(const Request& request, std::uint64_t length, const std::string& mimeType) {
  return statusLine(200) + "Content-Type: " + mimeType + "\r\n" + fmt::format("Content-Length: {}\r\n", length) +
         "Cache-Control: no-store, no-cache, must-revalidate, max-age=0\r\n" + "Pragma: no-cache\r\n" +
         "Expires: 0\r\n" + "Connection: close\r\n" + originLine(allowedOrigin(request)) + kAllowMethods + "\r\n" +
         kAllowHeaders + "\r\n\r\n";
}

std::string LocalImageServer::emptyResponse(const Request& request, int status) {
  return statusLine(status) + "Content-Length: 0\r\n" + "Connection: close\r\n" +
         originLine(allowedOrigin(request)) + kAllowMethods + "\r\n" + kAllowHeaders + "\r\n\r\n";
}

}  // namespace kz
