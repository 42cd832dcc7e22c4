/*
 * Hands menu items straight to the toolbar's quality selection, without popping up a menu, and
 * checks the kept step, the item's label and the button's title. Device 7 is made ready and active
 * first, because a choice counts only for the active device while it is not disconnected for
 * idleness.
 */
#include "player_part_fixture.h"

#include "platform/notification_center.h"
#include "player/player_toolbar.h"
#include "player/window_active_manager.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

class PlayerToolbarPartTest : public testing::PlayerPartFixture {
 protected:
  PlayerToolbarPartTest() {
    testing::addReadyDevice(h, "7");
    active.setActiveDevice(7);
  }
  // The item is given nothing but a title, so the title alone decides the step. The loop then runs
  // so that queued work is done before the checks.
  void choose(const std::string& shownTitle) {
    platform::ui::MenuItem item(shownTitle);
    toolbar.selectQuality(item);
    h.loop.runUntilIdle();
  }

  platform::NotificationCenter notifications;
  WindowActiveManager active{notifications};
  PlayerToolbar toolbar{{.window = *window,
                         .shownDevice = shownDevice,
                         .viewModel = viewModel,
                         .idle = idle,
                         .device = device,
                         .activeManager = active,
                         .pageMessages = nullptr,
                         .application = &application,
                         .lifetime = lifetime()}};
};

TEST_F(PlayerToolbarPartTest, AChosenQualityIsKeptAndShownAndAnUnknownTitleIsTheLowestStep) {
  const auto item = toolbar.toolbarItemForIdentifier(PlayerToolbar::kQualityItemIdentifier);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->label(), "高清");

  // 高清 is left out because it is the starting step and choosing it would prove nothing. "Ultra"
  // matches no step and ends at p360, shown as 流畅 and not under the title it came with.
  const std::pair<const char*, VideoQuality> cases[] = {
      {"超清", VideoQuality::p1080}, {"标清", VideoQuality::p480}, {"Ultra", VideoQuality::p360}};
  for (const auto& [title, quality] : cases) {
    choose(title);
    EXPECT_EQ(shownDevice.selectedVideoQuality, quality) << title;
    EXPECT_EQ(item->label(), title == std::string("Ultra") ? "流畅" : title);
    EXPECT_EQ(toolbar.qualityBtn()->title(), item->label());
  }
}

TEST_F(PlayerToolbarPartTest, NoQualityChangeOutsideTheActiveDeviceOrWhileDisconnectedForIdleness) {
  toolbar.toolbarItemForIdentifier(PlayerToolbar::kQualityItemIdentifier);
  // Each half shuts the gate for one reason only: first another device is active while the
  // connection is up, then device 7 is active but idle-disconnected. Both must leave the starting
  // step, p720, in place.
  active.setActiveDevice(8);
  choose("超清");
  active.setActiveDevice(7);
  idle.disconnected = true;
  choose("超清");
  EXPECT_EQ(shownDevice.selectedVideoQuality, VideoQuality::p720);
  EXPECT_EQ(viewModel.currentQuality, "高清");
}

}  // namespace
}  // namespace kz
