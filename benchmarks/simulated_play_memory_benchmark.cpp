// Resident memory of 100 devices playing through the simulated framework at 720 × 1280, each in its own player
// view, with the communicator in between as in the running client. The "resident_MB" counter is the process's
// resident set once every device shows its first frame.

#include "kzclient/simulated_framework.h"
#include "support/play_test_support.h"
#include "support/resident_memory.h"

#include <benchmark/benchmark.h>

namespace kz {
namespace {

constexpr int kDevices = 100;

void BM_HundredSimulatedDevicesPlaying(benchmark::State& state) {
  for (auto _ : state) {
    testing::FakeRunLoop loop;
    testing::ScriptedFramework callLog;
    testing::FakeResourceMonitor resources{callLog};
    testing::RecordingBreadcrumbs breadcrumbs;
    SimulatedFramework framework(loop);
    auto communicator =
        CloudPhoneCommunicator::create({framework, loop, resources, breadcrumbs, [](const std::string&) {}});
    communicator->configClient(ClientInitOptions{std::nullopt, ClientInitOptions::Area::domestic},
                               std::make_shared<testing::FakeIdentityProvider>("42", "token"));

    DeviceRealTimeOptions options;
    options.displaySize = {720, 1280};
    auto handler = std::make_shared<testing::PlayHandler>();
    std::vector<std::shared_ptr<platform::ui::View>> windows;
    for (int id = 0; id < kDevices; ++id) {
      const std::string deviceID = std::to_string(id);
      communicator->registerDevice(deviceID, std::nullopt, std::nullopt, std::nullopt);
      windows.push_back(std::make_shared<platform::ui::View>(platform::ui::Rect::make(0, 0, 360, 640)));
      communicator->startRealTimePlay(deviceID, options, handler, handler, windows.back());
    }
    // The pump creates eight devices at a time; a minute of simulated time is plenty for all of them.
    auto showing = [&] {
      int count = 0;
      for (int id = 0; id < kDevices; ++id) {
        auto player = communicator->playerView(std::to_string(id));
        count += player && player->renderView()->currentFrame() ? 1 : 0;
      }
      return count;
    };
    for (int second = 0; second < 60 && showing() < kDevices; ++second) {
      loop.advance(platform::seconds(1));
    }
    if (showing() != kDevices) {
      state.SkipWithError("not every device shows a frame");
      return;
    }
    state.counters["resident_MB"] = testing::residentMegabytes();
    communicator->destory();
  }
}
BENCHMARK(BM_HundredSimulatedDevicesPlaying)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kz
