/*
 * Checks that WindowManagerRegistry offers a WindowManager's windows as handles, so that opening,
 * switching, arranging and closing through the registry shows in the manager's own list. Handles
 * and windows keep the same order, which is why the test can match them by position.
 */
#include "bridge/handlers/window_manager_registry.h"
#include "support/player_window_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;

class WindowManagerRegistryTest : public testing::PlayerWindowFixture {
 protected:
  std::vector<std::int64_t> handleIDs() const {
    std::vector<std::int64_t> ids;
    for (const auto& handle : registry.windows()) {
      ids.push_back(handle->deviceID());
    }
    return ids;
  }

  // Settings lookups find nothing, and windows are opened by the fixture. The registry is built on
  // this manager and so must follow it.
  WindowManager manager{{*h.communicator, [](SettingsKey) { return std::nullopt; },
                         [this](std::int64_t id, const std::string& name) { return open(id, name); }}};
  WindowManagerRegistry registry{manager};
};

TEST_F(WindowManagerRegistryTest, HandlesReachTheRegisteredWindows) {
  auto first = registry.openWindow(1, "one");
  auto second = registry.openWindow(2, "two");
  EXPECT_THAT(handleIDs(), ElementsAre(1, 2));
  EXPECT_TRUE(registry.bringToFront(1));
  EXPECT_TRUE(manager.windows()[0]->window()->isKeyWindow());

  // The window is reused: the device in the first slot changes from 1 to 3 and the order stays.
  first->switchCloudPhone(3, "three");
  EXPECT_EQ(manager.windows()[0]->deviceID(), 3);
  EXPECT_EQ(manager.windows()[0]->window()->title(), "three");
  EXPECT_THAT(handleIDs(), ElementsAre(3, 2));

  // Arranging moves the registry's own windows; a handle from elsewhere is left out.
  struct Foreign final : PlayerWindowHandle {
    std::int64_t deviceID() const override { return 9; }
    void switchCloudPhone(std::int64_t, const std::string&) override {}
    void refreshInputSyncToolbarItem() override {}
  };
  registry.arrange({std::make_shared<Foreign>(), second, first});
  const auto visible = platform::ui::currentScreens().main().visibleFrame;
  const auto secondFrame = manager.windows()[1]->window()->frame();
  // The vertical axis points up, so the top left corner is maxY less the height. The foreign
  // handle takes no slot: second sits in the corner and first directly to its right.
  EXPECT_EQ(secondFrame.origin, (platform::ui::Point{visible.minX(), visible.maxY() - secondFrame.size.height}));
  EXPECT_EQ(manager.windows()[0]->window()->frame().origin.x, visible.minX() + secondFrame.size.width);

  registry.closeOtherWindows(2);
  EXPECT_THAT(handleIDs(), ElementsAre(2));
  registry.closeWindows({2});
  EXPECT_TRUE(registry.windows().empty());
}

}  // namespace
}  // namespace kz
