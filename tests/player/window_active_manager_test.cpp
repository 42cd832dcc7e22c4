/*
 * Checks how the active device follows the key window and when it can be cleared. Making a window
 * key is announced through the notification centre that the application and the manager share, and
 * the manager then takes the device ID from a player window or ignores another kind.
 */
#include "player/player_window_controller.h"
#include "player/window_active_manager.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using platform::ui::Rect;
using platform::ui::Window;

// Stands in for a player window with nothing but a real window and a fixed device ID, so no device
// or playback is needed.
class FakePlayerWindow final : public platform::ui::WindowController, public PlayerWindowController {
 public:
  explicit FakePlayerWindow(std::int64_t deviceID)
      : WindowController(Window::make(Rect::make(0, 0, 100, 100), platform::ui::kWindowStyleTitled)),
        deviceID_(deviceID) {}
  std::int64_t deviceID() const override { return deviceID_; }
  void close() override { WindowController::close(); }
  void refreshInputSyncToolbarItem() override {}

 private:
  std::int64_t deviceID_;
};

class ActiveDevice : public ::testing::Test {
 protected:
  testing::FakeRunLoop loop;
  platform::ui::HeadlessWindowHost host;
  platform::NotificationCenter notifications;
  // The host and the notification centre are declared above because the application is built from
  // them and has to be destroyed before them.
  platform::ui::Application application{host, &notifications};
  testing::CapturedLog log;
  WindowActiveManager manager{notifications};
};

TEST_F(ActiveDevice, KeyPlayerWindowsActivateTheirDeviceAndOtherWindowsLeaveItAlone) {
  FakePlayerWindow first(11);
  FakePlayerWindow second(22);
  // Starts from the other device, so the change to 11 below can come only from the window becoming
  // key.
  manager.setActiveDevice(22);
  EXPECT_TRUE(manager.isActive(22));
  EXPECT_FALSE(manager.isActive(11));

  first.window()->makeKeyAndOrderFront();
  EXPECT_EQ(manager.activeDeviceID(), 11);
  EXPECT_TRUE(log.hasLineEndingWith("✅ 当前活动设备: 11"));
  EXPECT_TRUE(log.hasLineEndingWith("🔄 自动切换到设备: 11"));

  auto web = Window::make(Rect::make(0, 0, 100, 100), platform::ui::kWindowStyleTitled);
  web->makeKeyAndOrderFront();
  EXPECT_EQ(manager.activeDeviceID(), 11);
}

TEST_F(ActiveDevice, OnlyTheActiveDeviceIsCleared) {
  manager.clearActiveDevice(5);
  manager.setActiveDevice(7);
  // Drops the line logged by activating 7, so the refused clear of 5 can be shown to log nothing.
  log.clear();

  manager.clearActiveDevice(5);
  EXPECT_EQ(manager.activeDeviceID(), 7);
  EXPECT_TRUE(log.lines().empty());

  manager.clearActiveDevice(7);
  EXPECT_EQ(manager.activeDeviceID(), std::nullopt);
  EXPECT_FALSE(manager.isActive(7));
  EXPECT_THAT(log.lines(), ::testing::ElementsAre(::testing::EndsWith("⚠️ 清除活动设备: 7")));
}

}  // namespace
}  // namespace kz
