#include "player/window_manager.h"
#include "support/communicator_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using testing::CommunicatorHarness;

// A player window that unregisters itself when closed, as the real one does from its close handling.
class FakeWindow final : public PlayerWindowController {
 public:
  FakeWindow(std::int64_t deviceID, WindowManager& registry, std::vector<std::string>& events)
      : deviceID_(deviceID), registry_(registry), events_(events) {}
  std::int64_t deviceID() const override { return deviceID_; }
  void close() override {
    events_.push_back("close " + std::to_string(deviceID_));
    registry_.unregisterWindow(*this);
  }
  void refreshInputSyncToolbarItem() override { events_.push_back("refresh " + std::to_string(deviceID_)); }

 private:
  std::int64_t deviceID_;
  WindowManager& registry_;
  std::vector<std::string>& events_;
};

class WindowRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    h.configure();
    for (std::int64_t id : {3, 1, 2}) {
      registry.registerWindow(std::make_shared<FakeWindow>(id, registry, events));
    }
  }

  CommunicatorHarness h;
  WindowManager registry{*h.communicator};
  std::vector<std::string> events;
};

TEST_F(WindowRegistry, CloseAllStopsPlayAndClosesEachWindowInRegistrationOrder) {
  registry.closeAll();
  EXPECT_THAT(events, ElementsAre("close 3", "close 1", "close 2"));
  EXPECT_EQ(h.linesContaining("stopRealTimePlay(deviceID:)").size(), 3u);
  EXPECT_EQ(h.printed.back(), "CloudPhoneCommunicator.stopRealTimePlay(deviceID:)设备渲染代理不存在");
  EXPECT_TRUE(registry.windows().empty());
}

TEST_F(WindowRegistry, ToolbarsAreRefreshedInListOrderAndTheItemFollowsTheGroup) {
  registry.refreshInputSyncToolbarItems();
  EXPECT_THAT(events, ElementsAre("refresh 3", "refresh 1", "refresh 2"));

  EXPECT_EQ(inputSyncToolbarItemLook(1, *h.communicator), std::nullopt);
  h.peer.inputSyncMainDeviceID() = "1";
  h.peer.isInputSyncEnabled() = true;
  EXPECT_EQ(inputSyncToolbarItemLook(1, *h.communicator),
            (InputSyncToolbarItemLook{"暂停同步", "pause.fill", InputSyncToolbarItemLook::Tint::orange}));
  EXPECT_EQ(inputSyncToolbarItemLook(11, *h.communicator), std::nullopt);
  h.peer.isInputSyncEnabled() = false;
  EXPECT_EQ(inputSyncToolbarItemLook(1, *h.communicator),
            (InputSyncToolbarItemLook{"启动同步", "play.fill", InputSyncToolbarItemLook::Tint::green}));
}

}  // namespace
}  // namespace kz
