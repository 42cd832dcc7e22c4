// Runs the local server alone on a port, serving a web root, until it is sent SIGINT or SIGTERM, so that a load
// generator can be pointed at it (benchmarks/local_server_vs_nginx.sh).
//   local_server_host <web root> <port>
#include "foundation/settings_manager.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "support/temp_home.h"
#include "webcontent/local_image_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <web root> <port>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path webRoot = std::filesystem::absolute(argv[1]);
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts, so all of them inherit it

  kz::testing::TempHome home;  // the settings store, away from the real home
  kz::platform::UserDefaults defaults{kz::platform::UserDefaults::suiteFile(home.folders(), "standard")};
  kz::SettingsManager settings{defaults};
  kz::platform::NetworkThread network;
  kz::LocalImageServer server(settings, [webRoot] { return webRoot; }, kz::platform::SystemClock::instance(), network,
                              kz::printToStandardOutput, {port});
  std::promise<void> started;
  server.start([&started] { started.set_value(); });
  started.get_future().wait();
  std::fprintf(stderr, "listening on %u\n", server.port());

  int received = 0;
  sigwait(&stopSignals, &received);
  server.stop();
  return 0;
}
