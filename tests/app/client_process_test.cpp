#include "support/client_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

namespace kz {
namespace {

// Runs the real client with a temporary home until its start line, then stops it with the signal.
testing::ClientRun runClientUntilStartedThenSignal(testing::TempHome& home, int signalNumber) {
  return testing::runClientUntil(home, signalNumber, [](const std::string& output) {
    return output.find("started\n") != std::string::npos;
  });
}

TEST(ClientProcess, StaysUpUntilSignalledThenExitsCleanly) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    testing::TempHome home;
    auto run = runClientUntilStartedThenSignal(home, signalNumber);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("started\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("kzcloud-desktop stopped\n"), std::string::npos) << run.output;
  }
}

TEST(ClientProcess, FirstLineIsTheLoggersStartLine) {
  testing::TempHome home;
  auto run = runClientUntilStartedThenSignal(home, SIGTERM);
  const std::string firstLine = run.output.substr(0, run.output.find('\n'));
  EXPECT_TRUE(std::regex_match(
      firstLine,
      std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[INFO\]\[APP\] file_logger\.cpp:\d+ FileLogger initialized - Level: DEBUG, File: OFF)")))
      << run.output;
}

TEST(ClientProcess, FirstStartInstallsTheBuiltInWebPackage) {
  testing::TempHome home;
  auto run = runClientUntilStartedThenSignal(home, SIGTERM);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(home.root() / "Documents/KZYWebContent/0.6.87/pc/index.html")) << run.output;
}

// The main window's web view is made in the same turn as the host line, so it would show in the output before the
// signal's turn ends the run.
TEST(ClientProcess, WithoutADisplayTheBridgeHasNoPage) {
  testing::TempHome home;
  auto run = testing::runClientUntil(home, SIGTERM, [](const std::string& output) {
    return output.find("UI host: ") != std::string::npos;
  });
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("(no display)\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("WKWebView"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("加载本地文件"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace kz
