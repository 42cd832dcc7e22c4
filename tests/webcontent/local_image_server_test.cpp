/*
 * Exercises the local HTTP server over real loopback sockets: port choice, the screenshot, status
 * and package routes, Host and Origin checks, and behaviour when connections or descriptors run
 * short. The fixture supplies a temporary home, settings, a network thread and a fake loop that
 * also acts as the server's clock; a test starts the server, sends raw request text and compares
 * the parsed answer. Printed lines arrive through a callback into a mutex-guarded list, and the
 * callback posts to the loop to wake a waiting test. The last part runs the test program again as
 * a child process with a lowered descriptor limit, tied to its parent by two pipes.
 */
#include "webcontent/local_image_server.h"

#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/loopback_client.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <future>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kz {
namespace {

namespace fs = std::filesystem;
using testing::HttpAnswer;
using testing::parseHttpAnswer;

// The explicit length of 8 takes the signature as bytes. With 2040 more the image has 2048 bytes,
// which the tests expect as Content-Length 2048 and as "2 KB" in the printed line.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2040, 'p');

// Creates the parent folders first, since an output stream does not create them and would fail
// without a word.
void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A request target and the answer it must get.
struct RouteCase {
  std::string target;
  std::string statusLine;
  std::string body;
};

// A server in a temporary home, with its own free ports, whose printed lines the test can read.
class LocalImageServerTest : public ::testing::Test {
 protected:
  LocalImageServerTest() { webRoot = home.folders().documents() / "KZYWebContent"; }

  // The web root is passed as a function that reads the member when called, so a test can change
  // webRoot while the server runs. The callbacks capture this, so the server must not outlive the
  // fixture.
  std::unique_ptr<LocalImageServer> makeServer(std::vector<std::uint16_t> fallbackPorts) {
    return std::make_unique<LocalImageServer>(
        settings, [this] { return webRoot; }, loop, network, [this](const std::string& line) { print(line); },
        std::move(fallbackPorts));
  }

  // The default argument is evaluated at each call, so each start without ports gets a newly
  // chosen free one. An assertion that fails in here leaves this helper, not the calling test.
  void startServer(std::vector<std::uint16_t> fallbackPorts = {testing::freeLoopbackPort()}) {
    server = makeServer(std::move(fallbackPorts));
    start(*server);
    ASSERT_EQ(settings.string(SettingsKey::screenshotHttpPort), std::to_string(server->port()));
  }

  // The completion only posts to the loop, so the flag is set by the loop that runUntil is running
  // and needs no lock.
  void start(LocalImageServer& target) {
    bool started = false;
    target.start([this, &started] { loop.post([&started] { started = true; }); });
    ASSERT_TRUE(loop.runUntil([&started] { return started; }));
  }

  void print(const std::string& text) {
    {
      std::lock_guard lock(linesMutex);
      // Splits the text at newlines and keeps empty pieces: "a\nb" gives "a" and "b", "a\n" gives
      // "a" and "", and an empty text gives one empty line, because start may equal the size.
      // Without a further newline, find returns npos and min cuts it to the end of the text.
      for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
      }
    }
    loop.post([] {});  // wakes a test waiting for the line
  }
  // A request's lines are printed with the others of a short moment, so they arrive a little after its answer.
  bool printedSoon(const std::string& line) {
    return loop.runUntil([&] { return printed(line); });
  }
  // Compares whole lines; for a line whose ending varies, countPrinted matches the beginning
  // instead.
  bool printed(const std::string& line) {
    std::lock_guard lock(linesMutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  size_t countPrinted(const std::string& prefix) {
    std::lock_guard lock(linesMutex);
    // rfind with position 0 can match only at the start of the line, so this is a starts-with
    // test.
    return std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
  }

  // Needs a server that has been created. The port is part of the name because the server refuses
  // a Host header without it.
  std::string host() const { return "localhost:" + std::to_string(server->port()); }
  // Each extra header must bring its own line end; the final CRLF is the empty line that closes
  // the header block.
  std::string request(const std::string& method, const std::string& target, const std::string& extraHeaders = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extraHeaders + "\r\n";
  }
  // Returns once the exchange is over, which the server's "Connection: close" brings about, so
  // consecutive calls use separate connections.
  HttpAnswer get(const std::string& target, const std::string& method = "GET", const std::string& extraHeaders = "") {
    return parseHttpAnswer(testing::exchange(server->port(), request(method, target, extraHeaders)));
  }

  void expectPlainAnswer(const RouteCase& c) {
    auto answer = get(c.target);
    EXPECT_EQ(answer.statusLine, c.statusLine) << c.target;
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8") << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
  }

  // Members are destroyed in reverse order, so the server goes first, while the network thread,
  // line list, settings and loop that it uses still exist.
  testing::TempHome home;
  testing::FakeRunLoop loop;
  platform::UserDefaults defaults{platform::UserDefaults::suiteFile(home.folders(), "standard")};
  SettingsManager settings{defaults};
  fs::path webRoot;
  std::mutex linesMutex;
  std::vector<std::string> lines;
  platform::NetworkThread network;
  std::unique_ptr<LocalImageServer> server;
};

TEST(CandidatePorts, StoredPortFirstThenTheRangeEachOnce) {
  const std::vector<std::uint16_t> range = LocalImageServer::defaultPorts();
  // Both ends belong to the range: 9989 to 10000 are 12 ports.
  ASSERT_EQ(range.size(), 12u);
  EXPECT_EQ(range.front(), 9989);
  EXPECT_EQ(range.back(), 10000);
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::uint16_t> first;
  };
  // A stored value counts only if the whole text is a port number: "70000" is above 65535, "99 "
  // has a trailing space, and "0" is refused, while a leading plus sign is accepted.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                         {"", std::nullopt},
                                         {"abc", std::nullopt},
                                         {"70000", std::nullopt},
                                         {"-5", std::nullopt},
                                         {"0", std::nullopt},
                                         {"99 ", std::nullopt},
                                         {"8080", 8080},
                                         {"+8080", 8080},
                                         {"9995", 9995}}) {
    const auto ports = candidatePorts(c.stored, range);
    std::vector<std::uint16_t> expected;
    if (c.first) {
      expected.push_back(*c.first);
    }
    for (auto port : range) {
      // An empty optional is unequal to any port, so without a usable stored value the whole range
      // stays. With 9995 stored, it moves to the front and the list keeps 12 entries; with 8080
      // there are 13.
      if (port != c.first) {
        expected.push_back(port);
      }
    }
    EXPECT_EQ(ports, expected) << c.stored.value_or("(none)");
  }
}

TEST(MimeTypes, ByExtensionAndBySniffing) {
  // Extensions match without regard to case, and those not known, such as "htm" or an empty one,
  // fall back to the generic binary type.
  for (const auto& [extension, type] : std::vector<std::pair<std::string, std::string>>{
           {"html", "text/html; charset=utf-8"},
           {"HTML", "text/html; charset=utf-8"},
           {"htm", "application/octet-stream"},
           {"js", "application/javascript; charset=utf-8"},
           {"map", "application/json; charset=utf-8"},
           {"woff2", "font/woff2"},
           {"", "application/octet-stream"}}) {
    EXPECT_EQ(mimeTypeForExtension(extension), type) << extension;
  }
  // Zero bytes that lengthen the short signatures, since data that is too short is not judged: the
  // PNG signature with two more bytes, 10 in all, gets the generic type below.
  const std::string padding(16, '\0');
  for (const auto& [data, type] : std::vector<std::pair<std::string, std::string>>{
           {"GIF89a" + padding, "image/gif"},
           {"\xFF\xD8\xFF" + padding, "image/jpeg"},
           {kPng, "image/png"},
           {"RIFF\x10\x01\x01\x01WEBPVP8 " + padding, "image/webp"},
           {"BM" + padding, "image/bmp"},
           {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "application/octet-stream"},  // too short to judge
           {"plain text here!", "application/octet-stream"}}) {
    EXPECT_EQ(sniffImageMimeType(data), type) << data.substr(0, 4);
  }
}

TEST_F(LocalImageServerTest, ListensOnTheStoredPortFirstAndWritesTheBoundPortBack) {
  const auto stored = testing::freeLoopbackPort();
  // The plus sign shows that the stored text is parsed and then replaced by the plain number of
  // the port in use.
  settings.set("+" + std::to_string(stored), SettingsKey::screenshotHttpPort);
  server = makeServer({testing::freeLoopbackPort()});
  start(*server);
  EXPECT_EQ(server->port(), stored);
  EXPECT_EQ(settings.string(SettingsKey::screenshotHttpPort), std::to_string(stored));
  EXPECT_TRUE(printed("✅ 本地图片服务器已启动: http://localhost:" + std::to_string(stored)));

  // Already listening: the completion runs at once and nothing else starts.
  bool completed = false;
  server->start([&completed] { completed = true; });
  // Checked without running the loop, so the completion must have been called from inside start().
  EXPECT_TRUE(completed);
  EXPECT_EQ(countPrinted("✅ 本地图片服务器已启动"), 1u);
}

TEST_F(LocalImageServerTest, PortInUseMovesOnToTheNextCandidate) {
  // Holds its port for the length of the test, so binding the stored port fails and the fallback
  // is tried.
  testing::HeldPort taken;
  settings.set(std::to_string(taken.port()), SettingsKey::screenshotHttpPort);
  const auto next = testing::freeLoopbackPort();
  server = makeServer({next});
  start(*server);
  EXPECT_EQ(server->port(), next);
  EXPECT_EQ(settings.string(SettingsKey::screenshotHttpPort), std::to_string(next));
  // Only the beginning is compared because the system's error text follows it.
  EXPECT_EQ(countPrinted("❌ 端口 " + std::to_string(taken.port()) + " 启动失败: "), 1u);
  EXPECT_EQ(parseHttpAnswer(testing::exchange(next, request("GET", "/status"))).statusLine, "HTTP/1.1 200 OK");
}

TEST_F(LocalImageServerTest, EveryPortTakenStillCompletesWithoutListening) {
  testing::HeldPort first;
  testing::HeldPort second;
  settings.set(std::to_string(first.port()), SettingsKey::screenshotHttpPort);
  server = makeServer({second.port()});
  start(*server);
  EXPECT_TRUE(printed("❌ 未找到可用的本地图片端口"));
  // With nothing bound, port() still names the last candidate tried, so it is no sign that the
  // server listens. The stored setting keeps its old value because only a bound port is written
  // back.
  EXPECT_EQ(server->port(), second.port());
  EXPECT_EQ(settings.string(SettingsKey::screenshotHttpPort), std::to_string(first.port()));
}

TEST_F(LocalImageServerTest, ScreenshotRouteServesStoredImagesWithoutCaching) {
  startServer();
  const std::string link = server->storeImage(kPng, "dev 1");
  // The link carries the id as given, with its space; the requests below send it as %20, and the
  // server decodes it before the lookup.
  EXPECT_EQ(link, "http://localhost:" + std::to_string(server->port()) + "/screenshot?deviceId=dev 1");
  EXPECT_TRUE(printed("✅ 图片已存储，本地链接: " + link));

  const std::vector<std::string> expectedHeaders = {
      "Content-Type: image/png",
      "Content-Length: 2048",
      "Cache-Control: no-store, no-cache, must-revalidate, max-age=0",
      "Pragma: no-cache",
      "Expires: 0",
      "Connection: close",
      "Access-Control-Allow-Methods: GET, HEAD, OPTIONS",
      "Access-Control-Allow-Headers: *"};
  auto answer = get("/screenshot?deviceId=dev%201&t=5");
  EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
  // The whole list is compared, so a change in order or an additional header fails here too.
  EXPECT_EQ(answer.headerLines, expectedHeaders);
  EXPECT_EQ(answer.body, kPng);
  EXPECT_TRUE(printedSoon("✅ 从内存缓存返回图片: dev 1 (2 KB)"));

  // HEAD repeats the headers of GET, including the length 2048, but sends no body.
  auto head = get("/screenshot?deviceId=dev%201", "HEAD");
  EXPECT_EQ(head.headerLines, expectedHeaders);
  EXPECT_EQ(head.body, "");

  // An unknown id gives 404. A missing parameter, one without a value and one with an invalid
  // escape such as %zz are treated alike, as no id at all.
  for (const RouteCase& c : std::vector<RouteCase>{
           {"/screenshot?deviceId=never", "HTTP/1.1 404 Not Found", "Image not found"},
           {"/screenshot", "HTTP/1.1 400 Bad Request", "Missing image ID"},
           {"/screenshot?deviceId", "HTTP/1.1 400 Bad Request", "Missing image ID"},
           {"/screenshot?id=dev", "HTTP/1.1 400 Bad Request", "Missing image ID"},
           {"/screenshot?deviceId=%zz", "HTTP/1.1 400 Bad Request", "Missing image ID"}}) {
    expectPlainAnswer(c);
  }

  server->storeImage("RIFF\x10\x01\x01\x01WEBPVP8 tiny", "webp");
  EXPECT_EQ(get("/screenshot?deviceId=webp").header("Content-Type"), "image/webp");
  // Ten bytes are too few to recognise a format, so the image is still served, with the generic
  // type.
  server->storeImage("0123456789", "short");
  EXPECT_EQ(get("/screenshot?deviceId=short").header("Content-Type"), "application/octet-stream");
}

TEST_F(LocalImageServerTest, StatusDocumentCountsTheCache) {
  startServer();
  const std::string port = std::to_string(server->port());
  // The document is compared as text, so its indentation, key order and the single decimal of the
  // size are part of what is checked.
  const std::string empty = "{\n    \"status\": \"running\",\n    \"port\": " + port +
                            ",\n    \"cached_images\": 0,\n    \"total_size_mb\": 0.0\n}";
  for (const char* path : {"/status", "/"}) {
    auto answer = get(path);
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.headerLines,
              (std::vector<std::string>{"Content-Type: application/json; charset=utf-8",
                                        "Content-Length: " + std::to_string(empty.size()), "Connection: close",
                                        "Access-Control-Allow-Methods: GET, HEAD, OPTIONS",
                                        "Access-Control-Allow-Headers: *"}));
    EXPECT_EQ(answer.body, empty);
  }
  // 1 MB and 0.5 MB add up to the 1.5 expected below.
  server->storeImage(std::string(1024 * 1024, 'a'), "a");
  server->storeImage(std::string(512 * 1024, 'b'), "b");
  EXPECT_NE(get("/status", "HEAD").body.find("\"cached_images\": 2,\n    \"total_size_mb\": 1.5\n}"),
            std::string::npos);
}

TEST_F(LocalImageServerTest, PreflightMethodsAndUnknownPaths) {
  startServer();
  // Compares the raw answer, so the header order and the empty body are checked as well. The path
  // does not exist, which shows that OPTIONS is answered before any route lookup.
  EXPECT_EQ(testing::exchange(server->port(), request("OPTIONS", "/anything")),
            "HTTP/1.1 204 Unknown\r\nContent-Length: 0\r\nConnection: close\r\n"
            "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\nAccess-Control-Allow-Headers: *\r\n\r\n");

  auto post = get("/status", "POST");
  EXPECT_EQ(post.statusLine, "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(post.header("Content-Length"), "18");
  EXPECT_EQ(post.body, "Method Not Allowed");

  auto unknown = get("/favicon.ico");
  EXPECT_EQ(unknown.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(unknown.body, "Not Found");
}

TEST_F(LocalImageServerTest, WebContentRouteServesPackageFilesOnly) {
  startServer();
  const fs::path version = webRoot / "1.2.3";
  writeFile(version / "pc" / "index.html", "<html></html>");
  writeFile(version / "pc" / "app.js.map", "{}");
  writeFile(version / "pc" / "my file.bin", "bin");
  writeFile(home.root() / "secret.txt", "secret");
  // The first two links lead out of the web root, as a file and as a folder, and must be refused.
  // The third stays inside the package and must work.
  fs::create_symlink(home.root() / "secret.txt", version / "pc" / "link.txt");
  fs::create_symlink(home.root(), version / "pc" / "outside");
  fs::create_symlink("app.js.map", version / "pc" / "latest.js");

  auto page = get("/web-content/1.2.3/pc/index.html?v=7");
  EXPECT_EQ(page.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(page.body, "<html></html>");
  EXPECT_EQ(get("/web-content/1.2.3/pc/app.js.map").header("Content-Type"), "application/json; charset=utf-8");
  // The content type follows the requested name, latest.js, while the body comes from the file the
  // link points to, app.js.map.
  auto linked = get("/web-content/1.2.3/pc/latest.js");
  EXPECT_EQ(linked.header("Content-Type"), "application/javascript; charset=utf-8");
  EXPECT_EQ(linked.body, "{}");
  auto spaced = get("/web-content/1.2.3/pc/my%20file.bin");
  EXPECT_EQ(spaced.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(spaced.body, "bin");
  auto head = get("/web-content/1.2.3/pc/index.html", "HEAD");
  EXPECT_EQ(head.header("Content-Length"), "13");
  EXPECT_EQ(head.body, "");

  // Paths that leave the root, whether written plainly, escaped or through a link, get the same
  // 404 as a missing file, so the answer does not tell that something exists there. A folder gives
  // 500. Invalid escapes, bytes that are not UTF-8 and control characters give 400: %C2%85 decodes
  // to the control character U+0085, while %C2%A0 is a no-break space and merely names no file.
  for (const RouteCase& c : std::vector<RouteCase>{
           {"/web-content/", "HTTP/1.1 404 Not Found", "Not Found"},
           {"/web-content/1.2.3/pc/missing.js", "HTTP/1.1 404 Not Found", "Not Found"},
           {"/web-content/../../secret.txt", "HTTP/1.1 404 Not Found", "Not Found"},
           {"/web-content/1.2.3/%2e%2e/%2e%2e/%2e%2e/secret.txt", "HTTP/1.1 404 Not Found", "Not Found"},
           {"/web-content//etc/passwd", "HTTP/1.1 404 Not Found", "Not Found"},
           {"/web-content/1.2.3/pc/link.txt", "HTTP/1.1 404 Not Found", "Not Found"},
           {"/web-content/1.2.3/pc/outside/secret.txt", "HTTP/1.1 404 Not Found", "Not Found"},
           {"/web-content/1.2.3/pc", "HTTP/1.1 500 Internal Server Error", "Failed to read file"},
           {"/web-content/1.2.3/%zz", "HTTP/1.1 400 Bad Request", "Bad Request"},
           {"/web-content/1.2.3/%ff", "HTTP/1.1 400 Bad Request", "Bad Request"},
           // A control character ends no name early: neither is the script served as HTML nor the page as an image.
           {"/web-content/1.2.3/pc/app.js.map%00.html", "HTTP/1.1 400 Bad Request", "Bad Request"},
           {"/web-content/1.2.3/pc/index.html%00.png", "HTTP/1.1 400 Bad Request", "Bad Request"},
           {"/web-content/1.2.3/pc/index.html%0A", "HTTP/1.1 400 Bad Request", "Bad Request"},
           {"/web-content/1.2.3/pc/index.html%7F", "HTTP/1.1 400 Bad Request", "Bad Request"},
           {"/web-content/1.2.3/pc/index.html%C2%85", "HTTP/1.1 400 Bad Request", "Bad Request"},
           {"/web-content/1.2.3/pc/index.html%C2%A0", "HTTP/1.1 404 Not Found", "Not Found"}}) {
    expectPlainAnswer(c);
  }
}

// The root is looked up for every request: a root folder replaced at its path, or one at another path, is served.
TEST_F(LocalImageServerTest, WebContentFollowsTheWebRootAsItChanges) {
  startServer();
  writeFile(webRoot / "1.0" / "pc" / "app.js", "old");
  EXPECT_EQ(get("/web-content/1.0/pc/app.js").body, "old");
  fs::remove_all(webRoot);
  writeFile(webRoot / "1.0" / "pc" / "app.js", "new");
  EXPECT_EQ(get("/web-content/1.0/pc/app.js").body, "new");
  // Changing the member is enough, because the server asks the fixture's function for the root;
  // the preceding get() has already received its answer.
  webRoot = home.root() / "elsewhere";
  writeFile(webRoot / "1.0" / "pc" / "app.js", "moved");
  EXPECT_EQ(get("/web-content/1.0/pc/app.js").body, "moved");
}

TEST_F(LocalImageServerTest, AnswersOnlyRequestsNamingThisServer) {
  startServer();
  const std::string port = std::to_string(server->port());
  // The name may be localhost or either loopback address, in any letter case, but the port must be
  // present and equal. "localhost:1" followed by the port is a different number, so it is refused,
  // as is a request without a Host line.
  for (const auto& [hostLine, answered] : std::vector<std::pair<std::string, bool>>{
           {"Host: localhost:" + port, true},
           {"host: LOCALHOST:" + port, true},
           {"Host: 127.0.0.1:" + port, true},
           {"Host: [::1]:" + port, true},
           {"Host: attacker.example:" + port, false},
           {"Host: localhost", false},
           {"Host: localhost:1" + port, false},
           {"X-Other: 1", false}}) {
    // The request is written by hand because request() would add a correct Host line of its own.
    auto answer =
        parseHttpAnswer(testing::exchange(server->port(), "GET /status HTTP/1.1\r\n" + hostLine + "\r\n\r\n"));
    EXPECT_EQ(answer.statusLine, answered ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") << hostLine;
  }
}

// "null" is the origin of any sandboxed frame of any web site, so it gets no grant.
TEST_F(LocalImageServerTest, CrossOriginReadsOnlyForTheFrontEnd) {
  startServer();
  server->storeImage(kPng, "7");
  const std::string own = "http://127.0.0.1:" + std::to_string(server->port());
  for (const auto& [origin, allowed] : std::vector<std::pair<std::string, std::string>>{
           {"null", ""}, {own, own}, {"https://web.example", ""}, {"http://localhost:1", ""}}) {
    for (const char* target : {"/status", "/screenshot?deviceId=7", "/nothing"}) {
      auto answer = get(target, "GET", "Origin: " + origin + "\r\n");
      EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), allowed) << origin << " " << target;
      // Separates a header that is absent from one that is present but empty, and the loop
      // includes a 404 path so that error answers are covered too.
      EXPECT_EQ(answer.hasHeader("Access-Control-Allow-Origin"), !allowed.empty()) << origin << " " << target;
    }
    auto preflight = get("/status", "OPTIONS", "Origin: " + origin + "\r\n");
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), allowed) << origin;
  }
}

// Connects to [::1] on the port and exchanges the request, or gives nothing when the system has no IPv6 loopback.
std::optional<std::string> exchangeOverIPv6(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  // If the socket could not be created, connect is skipped and errno still holds the socket call's
  // error.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // errno is read before close, which may overwrite it. Any other error returns an empty answer,
    // so the test fails instead of being skipped.
    const bool unavailable = errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT || errno == ENETUNREACH;
    if (fd >= 0) ::close(fd);
    if (unavailable) return std::nullopt;
    return std::string();
  }
  // Ten seconds for each receive, so a server that does not answer fails the test instead of
  // blocking it.
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // Reads until the server closes the connection, an error occurs or the time limit passes, and
  // returns whatever arrived by then.
  for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, count);
  ::close(fd);
  return answer;
}

TEST_F(LocalImageServerTest, ListensOnTheIPv6LoopbackToo) {
  startServer();
  const std::string port = std::to_string(server->port());
  const auto answer = exchangeOverIPv6(server->port(), "GET /status HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n");
  if (!answer) GTEST_SKIP() << "no IPv6 loopback";
  EXPECT_EQ(parseHttpAnswer(*answer).statusLine, "HTTP/1.1 200 OK");
}

// Raises the soft descriptor limit to what a test needs for the guard's life, as far as the hard limit allows, and
// puts the old limit back at its end: a login's default soft limit (1024) is below what some tests open.
class RaisedOpenFileLimit {
 public:
  // Ends either with raised() true or with a reason for the caller to print when it skips. The
  // constructor does not throw for a failed limit call, so the caller must check raised().
  explicit RaisedOpenFileLimit(rlim_t needed) {
    if (::getrlimit(RLIMIT_NOFILE, &original_) != 0) {
      reason_ = "getrlimit failed errno=" + std::to_string(errno);
      return;
    }
    // Enough already: nothing is changed, so changed_ stays false and the destructor leaves the
    // limit alone.
    if (original_.rlim_cur != RLIM_INFINITY && original_.rlim_cur >= needed) {
      raised_ = true;
      return;
    }
    // A soft limit cannot go above the hard one, and raising the hard one takes privileges, so
    // this case is reported instead of tried.
    if (original_.rlim_max != RLIM_INFINITY && original_.rlim_max < needed) {
      reason_ = "needs " + std::to_string(needed) + " descriptors; the hard limit is " +
                std::to_string(original_.rlim_max);
      return;
    }
    // Starting from a copy keeps the hard limit as it is; only the soft value is replaced.
    rlimit wanted = original_;
    wanted.rlim_cur = needed;
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
      reason_ = "setrlimit to " + std::to_string(needed) + " failed errno=" + std::to_string(errno);
      return;
    }
    changed_ = true;
    raised_ = true;
  }
  ~RaisedOpenFileLimit() {
    // Restores only after a successful change; otherwise original_ may not even have been filled.
    if (changed_) ::setrlimit(RLIMIT_NOFILE, &original_);
  }
  // A copy would put the old limit back a second time, possibly while the other guard is still
  // needed.
  RaisedOpenFileLimit(const RaisedOpenFileLimit&) = delete;
  RaisedOpenFileLimit& operator=(const RaisedOpenFileLimit&) = delete;

  bool raised() const { return raised_; }
  const std::string& reason() const { return reason_; }

 private:
  rlimit original_{};
  bool changed_ = false;
  bool raised_ = false;
  std::string reason_;
};

// Idle connections beyond the limit and a named pipe in the package cannot keep the status from being answered.
TEST_F(LocalImageServerTest, IdleConnectionsAndANamedPipeDoNotBlockTheServer) {
  constexpr int kIdleConnections = 2000;
  // The clients' ends, the server's (at most its cap) and a margin for the test's own files and threads.
  const RaisedOpenFileLimit limit(kIdleConnections + LocalImageServer::kMaxConnections + 256);
  // A machine with a low hard limit cannot hold this many connections, which says nothing about
  // the server, so the test is skipped.
  if (!limit.raised()) GTEST_SKIP() << limit.reason();
  // Started after the raise, so the server's cap follows the raised limit as it does in the client.
  startServer();
  writeFile(webRoot / "1.2.3" / "pc" / "index.html", "<html></html>");
  // Opening a named pipe for reading normally waits for a writer, and none comes here. A server
  // that waited would not reach the status request below.
  ASSERT_EQ(::mkfifo((webRoot / "1.2.3" / "pc" / "pipe.js").c_str(), 0600), 0);
  // Owning the clients here keeps their connections open and silent until the test ends.
  std::vector<std::unique_ptr<testing::LoopbackClient>> idle;
  for (int i = 0; i < kIdleConnections; ++i) {
    idle.push_back(std::make_unique<testing::LoopbackClient>(server->port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  EXPECT_EQ(get("/web-content/1.2.3/pc/pipe.js").statusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(get("/status").statusLine, "HTTP/1.1 200 OK");
  // The oldest idle connections were closed to make room.
  EXPECT_EQ(idle.front()->readToEnd(), "");
}

TEST_F(LocalImageServerTest, ConnectionsOpenPastTheTimeOutCloseWhenTheNextArrives) {
  startServer();
  testing::LoopbackClient silent(server->port());
  ASSERT_TRUE(silent.connected());
  EXPECT_EQ(get("/status").statusLine, "HTTP/1.1 200 OK");  // the silent one is still young: it stays
  // Moves the fake clock, not real time. The silent connection is closed when the next one
  // arrives, so the request below is what triggers it.
  loop.advance(LocalImageServer::kConnectionTimeout);
  EXPECT_EQ(get("/status").statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(silent.readToEnd(), "");
}

// Out of descriptors, a waiting connection is answered once some are free again.
TEST_F(LocalImageServerTest, RecoversFromRunningOutOfDescriptors) {
  startServer();
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  std::vector<int> fillers;
  rlimit lowered = original;
  // A low limit keeps the number of fillers small. The server is already running, so this tests a
  // failing accept and not the choice of its connection cap.
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  ::close(fillers.back());  // one left for the client; the server's accept finds none
  fillers.pop_back();
  // The client and the server share this process, so the client's socket uses up the one free
  // descriptor. The connection still succeeds, because the kernel completes it in the listen queue
  // before the server accepts it.
  testing::LoopbackClient client(server->port());
  const bool connected = client.connected() && client.sendAll(request("GET", "/status"));
  // Without a descriptor the server cannot take the connection; this gives its accept the time to fail.
  pollfd watched{client.fd(), POLLIN, 0};
  const int readable = ::poll(&watched, 1, 200);
  // The fillers are closed and the limit is restored before the first assertion, so a failure does
  // not leave the later tests without descriptors.
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_TRUE(connected);
  EXPECT_EQ(readable, 0);
  // The answer arrives on the same connection that could not be accepted before; the client did
  // not have to connect again.
  EXPECT_EQ(parseHttpAnswer(client.readToEnd()).statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(get("/status").statusLine, "HTTP/1.1 200 OK");
}

TEST_F(LocalImageServerTest, BadSplitAndOversizedRequests) {
  startServer();
  // Bytes that are not text, an empty header block, and a request line without target and version.
  for (const std::string& bad : {std::string("\xff\xfe GET / HTTP/1.1\r\n\r\n"), std::string("\r\n\r\n"),
                                 std::string("GET\r\nHost: " + host() + "\r\n\r\n")}) {
    EXPECT_EQ(parseHttpAnswer(testing::exchange(server->port(), bad)).statusLine, "HTTP/1.1 400 Bad Request");
  }

  // Written in two pieces: the answer waits for the end of the header block.
  testing::LoopbackClient split(server->port());
  // The first piece ends a line but not the header block, so the server must not answer yet; the
  // Host line comes only with the second.
  ASSERT_TRUE(split.sendAll("GET /status HTTP/1.1\r\n"));
  ASSERT_TRUE(split.sendAll("Host: " + host() + "\r\n\r\n"));
  EXPECT_EQ(parseHttpAnswer(split.readToEnd()).statusLine, "HTTP/1.1 200 OK");

  // Far past the size the server reads: it answers from what it read, and the answer arrives whole.
  const std::string huge = request("GET", "/status", "X-Padding: " + std::string(200000, 'x') + "\r\n");
  auto answer = parseHttpAnswer(testing::exchange(server->port(), huge));
  EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
  // Closing a TCP socket with unread input can reset the connection and lose the answer, so the
  // body is checked against its announced length.
  EXPECT_EQ(answer.body.size(), std::stoul(answer.header("Content-Length")));

  // A client that connects and leaves without a word gets nothing, and the server carries on.
  {
    testing::LoopbackClient silent(server->port());
    silent.finishSending();
    EXPECT_EQ(silent.readToEnd(), "");
  }
  EXPECT_EQ(get("/status").statusLine, "HTTP/1.1 200 OK");
}

TEST_F(LocalImageServerTest, LinksForImagesAndPackageFiles) {
  startServer();
  const std::string base = "http://localhost:" + std::to_string(server->port());
  // Fixes the wall clock, so the t parameter, milliseconds since the epoch, has a known value. The
  // second argument decides whether t is added.
  loop.setWallNow(platform::WallTime(std::chrono::milliseconds(1700000000123)));
  EXPECT_EQ(server->imageURL("42", true), base + "/screenshot?deviceId=42&t=1700000000123");
  EXPECT_EQ(server->imageURL("42", false), base + "/screenshot?deviceId=42");

  const std::string entry = (webRoot / "1.2.3" / "pc" / "index.html").string();
  // The part from "#" on belongs to the page and not to the file path, so it is passed on
  // unchanged, while the space in the next path is escaped as %20.
  EXPECT_EQ(server->webContentURL(entry + "#/home"), base + "/web-content/1.2.3/pc/index.html#/home");
  EXPECT_EQ(server->webContentURL((webRoot / "1.2.3" / "pc" / "my page.html").string()),
            base + "/web-content/1.2.3/pc/my%20page.html");
  testing::CapturedLog log;
  // The two ".." steps lead to the folder above the web root. The path is resolved before it is
  // judged, and the warning names the resolved form.
  EXPECT_EQ(server->webContentURL((webRoot / "1.2.3" / ".." / ".." / "other.html").string()), std::nullopt);
  const std::string outside = (webRoot.parent_path() / "other.html").string();
  EXPECT_TRUE(log.hasLineEndingWith("⚠️ 本地 web 文件不在服务目录内: " + outside));
  // This path begins with the same characters as the web root but lies in a sibling folder, so
  // comparing plain string prefixes would wrongly accept it.
  EXPECT_EQ(server->webContentURL(webRoot.string() + "-sibling/index.html"), std::nullopt);
}

TEST_F(LocalImageServerTest, StopEmptiesTheCacheAndStartBeginsAgainWithTheStoredPort) {
  startServer();
  const auto port = server->port();
  server->storeImage(kPng, "1");
  server->stop();
  EXPECT_TRUE(printed("⚠️ 服务器已停止，缓存已清空"));
  EXPECT_FALSE(testing::LoopbackClient(port).connected());

  // The same port is expected because the first start wrote it to the settings, and the stored
  // port is tried first.
  start(*server);
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(get("/screenshot?deviceId=1").statusLine, "HTTP/1.1 404 Not Found");
}

}  // namespace
}  // namespace kz

namespace kz {
namespace {

TEST(ConnectionCap, AQuarterOfTheDescriptorLimitWithinBounds) {
  // A quarter of the limit: 300 gives 75 and 1024 gives 256. For 40 the quarter is 10, which the
  // lower bound replaces, and 10240 yields the upper bound.
  const std::vector<std::pair<std::uint64_t, size_t>> cases = {
      {0, LocalImageServer::kMinConnections}, {40, LocalImageServer::kMinConnections}, {300, 75}, {1024, 256},
      {10240, LocalImageServer::kMaxConnections},
  };
  for (const auto& [limit, cap] : cases) {
    EXPECT_EQ(LocalImageServer::connectionCapFor(limit), cap) << limit;
  }
}

// The lowered limit must hold for the server alone, so it runs in a process of its own: this test program again,
// started with the role variable, serving until the parent closes its standard input.
constexpr const char* kLimitedServerRole = "KZ_TEST_LIMITED_SERVER";
constexpr const char* kLimitedServerPort = "KZ_TEST_LIMITED_SERVER_PORT";
constexpr const char* kLimitedServerFillers = "KZ_TEST_LIMITED_SERVER_FILLERS";
// By the quarter rule this allows 75 connections, far fewer than the 600 the parent opens.
constexpr rlim_t kLoweredLimit = 300;
// The number on which the child reports that it listens; the parent places the pipe there before
// the program is replaced.
constexpr int kReadyDescriptor = 3;

// Runs the server at the lowered limit; with fillers, the rest of the process takes all but a few descriptors, so
// that accepting fails before the connection cap is reached.
void serveAtLoweredLimit() {
  testing::TempHome home;
  platform::UserDefaults defaults{platform::UserDefaults::suiteFile(home.folders(), "standard")};
  SettingsManager settings{defaults};
  // The parent sets this variable and the fillers one for the child; without them getenv would
  // give null, so this function is for the child alone.
  const auto port = static_cast<std::uint16_t>(std::stoi(std::getenv(kLimitedServerPort)));
  platform::NetworkThread network;
  // The child has no fake loop, so the server gets the system clock, and a promise takes the
  // completion.
  LocalImageServer server(
      settings, [&home] { return home.root(); }, platform::SystemClock::instance(), network,
      [](const std::string&) {}, {port});
  std::promise<void> started;
  server.start([&started] { started.set_value(); });
  // The server must be listening before the fillers take the descriptors it needs for that.
  started.get_future().wait();
  std::vector<int> fillers;
  if (std::string(std::getenv(kLimitedServerFillers)) == "1") {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    // Gives four descriptors back, so a few connections can be accepted before accepting starts to
    // fail.
    for (int i = 0; i < 4 && !fillers.empty(); ++i) {
      ::close(fillers.back());
      fillers.pop_back();
    }
  }
  // One byte tells the parent that the server listens and, if asked for, that the descriptors are
  // taken.
  [[maybe_unused]] const ssize_t ready = ::write(kReadyDescriptor, "r", 1);
  char scratch = 0;
  // Blocks until the parent closes its end of the pipe, when read returns 0. This also happens if
  // the parent dies, so the child does not stay behind.
  while (::read(STDIN_FILENO, &scratch, 1) > 0) {
  }
  for (int fd : fillers) ::close(fd);
}

// The caller owns both descriptors and the process: it closes hold to end the child and ready when
// done, then waits for the pid. A pid of -1 means that nothing was started.
struct LimitedServer {
  pid_t pid = -1;
  int hold = -1;   // the child serves until this closes
  int ready = -1;  // readable once the child listens
};

LimitedServer spawnLimitedServer(std::uint16_t port, bool fillers) {
  int hold[2];
  int ready[2];
  // Close-on-exec matters most for the write end of hold: if the child kept a copy of it, its
  // standard input would not end when the parent closes its own.
  if (::pipe2(hold, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) return {};
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Limits the child to the test that is running, which then sees the role variable and serves
  // instead of testing.
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::string> environment = {std::string(kLimitedServerRole) + "=1",
                                          std::string(kLimitedServerPort) + "=" + std::to_string(port),
                                          std::string(kLimitedServerFillers) + "=" + (fillers ? "1" : "0")};
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  // The pointers lead into the strings of environment, so they are collected after the last one is
  // added; a growing vector would move the strings.
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The strings and arrays are prepared before this point, because allocating memory after fork in
  // a threaded process can deadlock.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after fork in a threaded process, until the program is replaced.
    rlimit lowered{kLoweredLimit, kLoweredLimit};
    // Soft and hard limits are both lowered and survive the exec. The copies made by dup2 do not
    // inherit close-on-exec, so these three descriptors stay open in the new program. Status 127
    // marks a failed setup.
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0 || ::dup2(hold[0], STDIN_FILENO) < 0 ||
        ::dup2(devNull, STDOUT_FILENO) < 0 || ::dup2(ready[1], kReadyDescriptor) < 0) {
      ::_exit(127);
    }
    ::execve(self.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(devNull);
  ::close(hold[0]);
  ::close(ready[1]);
  // The parent has closed its copies of the child's ends, so if the child dies early, ready
  // reports the end of the pipe instead of staying silent.
  return {pid, hold[1], ready[0]};
}

// True when the descriptor became readable within the time.
bool readableWithin(int fd, int milliseconds) {
  pollfd watched{fd, POLLIN, 0};
  // A closed connection or pipe also counts as readable, so callers follow up with a read to tell
  // an answer from an end. A time-out gives 0 and an error -1, both false.
  return ::poll(&watched, 1, milliseconds) == 1;
}

// At a limit of 300 descriptors, 600 idle connections cannot keep "/status" from being answered within a second:
// the connection cap follows the limit, and when the rest of the process has taken the descriptors, accepting
// closes the oldest idle connection.
TEST(LocalServerDescriptorLimit, StatusIsAnsweredPastSixHundredIdleConnections) {
  // This branch runs in the child. _exit leaves at once, so the child does not go on into the
  // parent's part of the test.
  if (std::getenv(kLimitedServerRole) != nullptr) {
    serveAtLoweredLimit();
    ::_exit(0);
  }
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // 600 client sockets need a limit above 600; 1024 leaves room for the pipes and the program's
  // own files.
  if (own.rlim_max < 1024) GTEST_SKIP() << "this process cannot open 600 connections";
  const rlimit original = own;
  // Keeps a soft limit that is already higher.
  own.rlim_cur = std::max<rlim_t>(own.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  for (const bool fillers : {false, true}) {
    SCOPED_TRACE(fillers ? "descriptors taken elsewhere" : "cap from the limit");
    const std::uint16_t port = testing::freeLoopbackPort();
    LimitedServer child = spawnLimitedServer(port, fillers);
    ASSERT_GT(child.pid, 0);
    // Waits up to ten seconds for the child's byte, since connecting before it listens would be
    // refused.
    ASSERT_TRUE(readableWithin(child.ready, 10000));
    std::vector<std::unique_ptr<testing::LoopbackClient>> idle;
    for (int i = 0; i < 600; ++i) {
      idle.push_back(std::make_unique<testing::LoopbackClient>(port));
      ASSERT_TRUE(idle.back()->connected()) << i;
    }
    testing::LoopbackClient status(port);
    ASSERT_TRUE(status.connected());
    ASSERT_TRUE(status.sendAll("GET /status HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n"));
    // The one-second limit is the point of the test; the read that follows checks what the answer
    // says.
    EXPECT_TRUE(readableWithin(status.fd(), 1000));
    EXPECT_EQ(parseHttpAnswer(status.readToEnd()).statusLine, "HTTP/1.1 200 OK");
    // The oldest idle connections were closed to make room.
    EXPECT_TRUE(readableWithin(idle.front()->fd(), 1000));
    // Readable and yet empty means that the server closed this connection without sending
    // anything.
    EXPECT_EQ(idle.front()->readToEnd(), "");
    // Releases the 600 sockets before the second round opens its own.
    idle.clear();
    ::close(child.hold);
    ::close(child.ready);
    // Closing hold let the child's read loop end, so it should exit by itself with 0. A signal or
    // another status, such as 127 from a failed setup, fails here.
    int exitStatus = -1;
    ASSERT_EQ(::waitpid(child.pid, &exitStatus, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
  }
  ::setrlimit(RLIMIT_NOFILE, &original);
}

}  // namespace
}  // namespace kz
