/*
 * Checks the router's answers to raw request bytes and the lines it prints on the way. get()
 * builds a request around a given Host and returns the answer's head; printedText() closes the
 * batch and reads what was printed, so it belongs at the end of a test. The port is shared with
 * the router, and a test moves it by assigning to it.
 */
#include "webcontent/local_server_router.h"

#include "support/temp_home.h"
#include "webcontent/preview_image_cache.h"
#include "webcontent/request_line_batch.h"
#include "webcontent/web_root_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace kz {
namespace {

// A router over its collaborators, answering bytes without a socket; the printed lines are read after closing
// their batch.
class LocalServerRouterTest : public ::testing::Test {
 protected:
  std::string get(const std::string& target, const std::string& hostPort, const std::string& method = "GET") {
    return router.respond(method + " " + target + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n").head;
  }
  std::string printedText() {
    // Closing prints the waiting lines through the callback below, which takes printedLock, so the
    // lock must be taken after this call or the two could deadlock.
    lines.close();
    std::lock_guard guard(printedLock);
    return printed;
  }

  testing::TempHome home;
  std::atomic<std::uint16_t> port{4242};
  PreviewImageCache images;
  WebRootFiles files{[this] { return home.root(); }};
  std::mutex printedLock;
  std::string printed;
  platform::NetworkThread network;
  RequestLineBatch lines{[this](const std::string& text) {
                           std::lock_guard guard(printedLock);
                           printed += text + "\n";
                         },
                         network};
  // Declared last, so it is destroyed first, before the port, caches and batch it was built over.
  LocalServerRouter router{port, images, files, lines};
};

// The Host must name the port the server listens on now, which moves as ports are tried.
TEST_F(LocalServerRouterTest, HostMustNameTheCurrentPort) {
  EXPECT_EQ(get("/status", "LOCALHOST:4242").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(get("/status", "[::1]:4242").substr(0, 15), "HTTP/1.1 200 OK");
  // The same Host that was accepted above is now refused: the port is read at each request, not
  // once at construction.
  port = 4243;
  EXPECT_EQ(get("/status", "localhost:4242").substr(0, 24), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(get("/status", "127.0.0.1:4243").substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(LocalServerRouterTest, AnImageAnswerPrintsItsStepsInOrderAndHeadKeepsTheLength) {
  // 3000 bytes are 2.93 KB and print as 2 KB, since the size is cut and not rounded.
  images.store(std::string(3000, 'x'), "7");
  const LocalServerAnswer head = router.respond("HEAD /screenshot?deviceId=7 HTTP/1.1\r\nHost: localhost:4242\r\n\r\n");
  EXPECT_NE(head.head.find("Content-Length: 3000\r\n"), std::string::npos);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(printedText(),
            "📥 收到请求: HEAD /screenshot?deviceId=7\n🔍 请求图片 ID: 7\n✅ 从内存缓存返回图片: 7 (2 KB)\n"
            "http 发送响应 sendImageResponse\n");
}

}  // namespace
}  // namespace kz
