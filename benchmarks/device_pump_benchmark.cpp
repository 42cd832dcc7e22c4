// The cost of the batch pump itself: 100 devices registered and brought up, the scripted framework answering every
// request at once and making each device ready on the next main-queue turn.

#include "support/communicator_harness.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace kz {
namespace {

constexpr int kDevices = 100;

void BM_RegisterAndBringUpDevices(benchmark::State& state) {
  std::vector<CloudPhoneCommunicator::RegistrationEntry> entries;
  for (int id = 1; id <= kDevices; ++id) {
    entries.emplace_back(std::to_string(id), std::nullopt);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto harness = std::make_unique<testing::CommunicatorHarness>();
    harness->framework.setReadyOnNextTurn(true);
    harness->configure();
    int granted = 0;
    state.ResumeTiming();

    harness->communicator->registerDevices(entries, std::nullopt, std::nullopt);
    harness->loop.runUntilIdle();
    for (const auto& [deviceID, options] : entries) {
      harness->communicator->withDeviceLease(
          deviceID, [&granted](KZDevicePtr device, FrameworkError, CloudPhoneCommunicator::ReleaseCallback) {
            granted += device ? 1 : 0;
          });
    }
    harness->loop.runUntilIdle();

    state.PauseTiming();
    if (granted != kDevices) {
      state.SkipWithError("not every device came up");
    }
    harness.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_RegisterAndBringUpDevices)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kz
