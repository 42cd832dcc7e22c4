#include "app/application.h"
#include "platform/glib_main_loop.h"
#include "platform/process.h"
#include "update/update_helper.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
  // A self-update's helper run does its work and ends before anything else of the client starts.
  if (kz::UpdateHelper::runIfNeeded(argc, argv)) {
    return 0;
  }
  kz::platform::ignoreBrokenPipes();
  kz::platform::GlibMainLoop loop;
  kz::platform::MainQueue::install(&loop);

  kz::Application application(loop, [](const std::string& line) { std::cout << line << std::endl; });
  for (int signalNumber : {SIGINT, SIGTERM}) {
    loop.onSignal(signalNumber, [&loop] { loop.quit(); });
  }
  loop.post([&application] { application.start(); });
  loop.run();
  application.shutdown();
  kz::platform::MainQueue::install(nullptr);
  return 0;
}
