// One mouse drag event on the main device of a group of 100 devices, mirrored at once to the 99 others, with the
// scripted framework answering at once. Beside it, in the same run, the baseline: the same touch move sent straight
// to the 100 devices. The "ratio" counter is the mirrored event's cost over the baseline's.

#include "support/play_test_support.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace kz {
namespace {

constexpr int kGroupSize = 100;

using Clock = std::chrono::steady_clock;

void BM_MirrorOneDragEventToAGroupOf100(benchmark::State& state) {
  testing::CommunicatorHarness h;
  h.configure();
  std::vector<std::string> members;
  std::vector<KZDevicePtr> devices;
  for (int i = 0; i < kGroupSize; ++i) {
    members.push_back(std::to_string(i));
    devices.push_back(testing::addReadyDevice(h, members.back()));
  }
  if (!h.communicator->enableInputSync("0", members)) {
    state.SkipWithError("the group was refused");
    return;
  }
  h.loop.runUntilIdle();

  // The main device plays, so the drag comes the whole road: touch view, forwarder, sendInput, mirror.
  auto container = std::make_shared<platform::ui::View>(platform::ui::Rect::make(0, 0, 360, 640));
  auto handler = std::make_shared<testing::PlayHandler>();
  h.communicator->startRealTimePlay("0", {}, handler, handler, container);
  h.loop.runUntilIdle();
  container->layoutSubtreeIfNeeded();
  auto touchView = h.communicator->playerView("0")->touchView();
  touchView->mouseDown(platform::ui::MouseEvent{{10, 10}});

  Clock::duration mirrored{};
  Clock::duration bare{};
  double x = 10;
  for (auto _ : state) {
    x = x > 350 ? 10 : x + 1;
    const auto start = Clock::now();
    touchView->mouseDragged(platform::ui::MouseEvent{{x, 300}});
    mirrored += Clock::now() - start;

    state.PauseTiming();
    // The scripted framework keeps every call; forget them so memory stays flat.
    h.framework.clearCalls();
    const std::vector<KZTouchObc> touches{KZTouchObc{0, x, 300}};
    const auto bareStart = Clock::now();
    for (const auto& device : devices) {
      device->touchMove(touches);
    }
    bare += Clock::now() - bareStart;
    h.framework.clearCalls();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  const auto microseconds = [&](Clock::duration total) {
    return std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(state.iterations());
  };
  state.counters["bare_us"] = microseconds(bare);
  state.counters["ratio"] = microseconds(mirrored) / microseconds(bare);
}
BENCHMARK(BM_MirrorOneDragEventToAGroupOf100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kz
