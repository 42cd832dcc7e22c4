#include "platform/user_defaults.h"
#include "support/client_process.h"
#include "support/loopback_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <regex>
#include <string>

namespace kz {
namespace {

// The running client serves its status document on the port it announces, and stops serving when it exits.
TEST(LocalServerProcess, ClientServesStatusWhileRunningAndStopsTheServerAtExit) {
  testing::TempHome home;
  // A port known to be free, so the test does not depend on who holds 9989 to 10000 on this machine.
  const auto freePort = testing::freeLoopbackPort();
  ASSERT_TRUE(platform::UserDefaults(platform::UserDefaults::suiteFile(home.folders(), platform::kBundleIdentifier))
                  .set("screenshotHttpPort", std::to_string(freePort)));
  const std::regex readyLine(R"(✅ 本地图片服务器已启动: http://localhost:(\d+)\n)");
  std::optional<std::uint16_t> port;
  std::string status;
  auto run = testing::runClientUntil(home, SIGTERM, [&](const std::string& output) {
    std::smatch match;
    if (!std::regex_search(output, match, readyLine)) {
      return output.find("❌ 未找到可用的本地图片端口") != std::string::npos;
    }
    port = static_cast<std::uint16_t>(std::stoi(match[1]));
    const std::string host = "localhost:" + match[1].str();
    status = testing::exchange(*port, "GET /status HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    return true;
  });
  ASSERT_TRUE(port.has_value()) << run.output;
  EXPECT_EQ(*port, freePort);
  auto answer = testing::parseHttpAnswer(status);
  EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << status;
  EXPECT_NE(answer.body.find("\"port\": " + std::to_string(*port) + ","), std::string::npos) << answer.body;
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("⚠️ 服务器已停止，缓存已清空\n"), std::string::npos) << run.output;
  EXPECT_FALSE(testing::LoopbackClient(*port).connected());
}

}  // namespace
}  // namespace kz
