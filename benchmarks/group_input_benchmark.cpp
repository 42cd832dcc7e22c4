// One mouse drag event on the main device of a group of 100 devices, mirrored at once to the 99 others, with the
// scripted framework answering at once.

#include "device/play_test_support.h"

#include <benchmark/benchmark.h>

namespace kz {
namespace {

void BM_MirrorOneDragEventToAGroupOf100(benchmark::State& state) {
  testing::CommunicatorHarness h;
  h.configure();
  std::vector<std::string> members;
  for (int i = 0; i < 100; ++i) {
    members.push_back(std::to_string(i));
    testing::addReadyDevice(h, members.back());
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

  double x = 10;
  for (auto _ : state) {
    x = x > 350 ? 10 : x + 1;
    touchView->mouseDragged(platform::ui::MouseEvent{{x, 300}});
    state.PauseTiming();
    // The scripted framework keeps every call; forget them so memory stays flat.
    h.framework.clearCalls();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MirrorOneDragEventToAGroupOf100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kz
