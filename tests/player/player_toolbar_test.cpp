/*
 * Opens whole player windows on a headless host and works their toolbars, mostly through button
 * clicks and popped-up menus, then checks the toolbar items, window state, device calls and page
 * messages. Opening a window with `open` makes its device the active one, so the order of opening
 * decides whose quality and pin controls respond. The sync item depends instead on the group state
 * held by the scripted peer, which a window reads when it is made and again when its sync item is
 * refreshed.
 */
#include "support/play_test_support.h"
#include "support/player_window_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using platform::ui::Button;
using platform::ui::Color;
using platform::ui::ControlState;
using platform::ui::HeadlessWindowHost;

// Keeps every message in order instead of delivering it. The completion is dropped without being
// called, so a test cannot rely on anything that would follow it.
class RecordingPage final : public Native2WebMessageSending {
 public:
  void send(const Native2WebMessage& message, Completion) override { sent.push_back(message); }
  std::vector<Native2WebMessage> sent;
};

class PlayerToolbar : public testing::PlayerWindowFixture {
 protected:
  // Makes a window that reports to `page`, has no stored settings and discards its printed lines.
  // The window gets the address of a fixture member, which outlives windows held in a test body.
  std::shared_ptr<AspectRatioWindowController> openWithPage(std::int64_t deviceID) {
    return AspectRatioWindowController::create(
        {*h.communicator, active, h.loop, notifications, [](SettingsKey) { return std::nullopt; },
         [](const std::string&) {}, [](const std::string&) {}, KZ_SOURCE_RESOURCES_DIR, &page},
        deviceID, "phone");
  }
  static std::vector<std::string> itemIdentifiers(const AspectRatioWindowController& window) {
    std::vector<std::string> identifiers;
    for (const auto& item : window.window()->toolbar()->items()) {
      identifiers.push_back(item->itemIdentifier());
    }
    return identifiers;
  }
  // Gives null when the toolbar has no pin item or when the item's view is not a button.
  static std::shared_ptr<Button> pinButton(const AspectRatioWindowController& window) {
    // The `kz::` qualifier is needed: inside this fixture the plain name means the fixture itself,
    // which hides the toolbar class.
    auto item = window.window()->toolbar()->item(kz::PlayerToolbar::kPinItemIdentifier);
    return item ? std::dynamic_pointer_cast<Button>(item->view()) : nullptr;
  }
  // The quality menu as the user sees it when the quality button is clicked.
  std::shared_ptr<platform::ui::Menu> popUpQualityMenu(AspectRatioWindowController& window) {
    // The host keeps one last popped-up menu for all windows, so the menu belongs to this window
    // only if it is read right after the click.
    window.partsForTesting().toolbar.qualityBtn()->performClick();
    return host.lastPoppedUpMenu();
  }
  // Changes the peer's state and nothing else. Windows already open keep their old items until
  // they are refreshed, so a test calls this before opening windows or follows it with a refresh.
  void startGroup(const std::string& mainID, bool running) {
    h.peer.inputSyncMainDeviceID() = mainID;
    h.peer.isInputSyncEnabled() = running;
  }

  RecordingPage page;
};

TEST_F(PlayerToolbar, ANewWindowShowsQualityAndPinAfterAFlexibleSpace) {
  auto window = open(7);
  EXPECT_THAT(itemIdentifiers(*window), ElementsAre(platform::ui::kToolbarFlexibleSpaceItemIdentifier,
                                                    "QualitySelector", "PinWindow"));
  // Checks the host's side as well, since the toolbar's own list could be right while the host was
  // given other items or another order.
  EXPECT_THAT(HeadlessWindowHost::peerOf(*window->window())->toolbarItemIdentifiers(),
              ElementsAre(platform::ui::kToolbarFlexibleSpaceItemIdentifier, "QualitySelector", "PinWindow"));
  auto quality = window->partsForTesting().toolbar.qualityToolbarItem();
  ASSERT_TRUE(quality);
  EXPECT_EQ(window->partsForTesting().toolbar.qualityBtn()->title(), "高清");
  EXPECT_EQ(quality->label(), "高清");
  EXPECT_EQ(quality->paletteLabel(), "清晰度");
  EXPECT_EQ(quality->toolTip(), "选择清晰度");
  // The item's menu form has to carry the current step too: its title names the step, and its
  // submenu marks the same step as on.
  const auto& form = quality->menuFormRepresentation();
  ASSERT_TRUE(form && form->submenu());
  EXPECT_EQ(form->title(), "高清");
  EXPECT_EQ(form->submenu()->title(), "清晰度");
  EXPECT_EQ(form->submenu()->itemWithTitle("高清")->state(), ControlState::on);

  auto pin = pinButton(*window);
  EXPECT_EQ(pin->imageName(), "pin_normal");
  EXPECT_EQ(pin->toolTip(), "固定窗口置顶");
  EXPECT_EQ(window->window()->toolbar()->item("PinWindow")->label(), "固定");
  EXPECT_EQ(window->partsForTesting().toolbar.inputSyncToolbarItem(), nullptr);
}

TEST_F(PlayerToolbar, EachQualityItemSwitchesThePlayingStreamToItsBitRate) {
  addReadyDevice(h, "7");
  auto window = open(7);
  h.peer.putPlaying("7");
  struct Case {
    const char* title;
    VideoQuality quality;
    int kbps;
  };
  // The order makes every pass a real change: from the starting 高清 to 超清, 流畅, 标清 and back to 高清.
  // The rates rise by 1024 kbps a step, from 1024 at p360 to 4096 at p1080.
  for (const auto& [title, quality, kbps] : {Case{"超清", VideoQuality::p1080, 4096}, Case{"流畅", VideoQuality::p360, 1024},
                                             Case{"标清", VideoQuality::p480, 2048}, Case{"高清", VideoQuality::p720, 3072}}) {
    SCOPED_TRACE(title);
    auto menu = popUpQualityMenu(*window);
    ASSERT_TRUE(menu);
    // The menu is popped up anew in each pass, so before the click it must mark the step chosen in
    // the previous one.
    EXPECT_THAT(menu->itemWithTitle(window->partsForTesting().state.viewModel.currentQuality)->state(),
                ControlState::on);
    menu->itemWithTitle(title)->performAction();
    EXPECT_EQ(window->partsForTesting().state.shownDevice.selectedVideoQuality, quality);
    EXPECT_EQ(window->partsForTesting().state.viewModel.currentQuality, title);
    EXPECT_EQ(window->partsForTesting().toolbar.qualityBtn()->title(), title);
    EXPECT_EQ(window->partsForTesting().toolbar.qualityToolbarItem()->label(), title);
    // Calls from earlier passes stay in the list, so the last one is the call this choice caused.
    EXPECT_EQ(callsNamed(h.framework, "7", "switchVideoQuality").back()["bitrateKbps"], kbps);
  }
  const auto menu = popUpQualityMenu(*window);
  std::vector<std::pair<std::string, int>> items;
  for (const auto& item : menu->items()) {
    items.emplace_back(item->title(), item->tag());
  }
  // Tags count down from the sharpest step, 0 for 超清 to 3 for 流畅. The log line checked next joins
  // title and tag, hence 高清-1.
  EXPECT_THAT(items, ElementsAre(std::pair<std::string, int>{"超清", 0}, std::pair<std::string, int>{"高清", 1},
                                 std::pair<std::string, int>{"标清", 2}, std::pair<std::string, int>{"流畅", 3}));
  EXPECT_TRUE(log.hasLineEndingWith("切换到清晰度: 高清-1"));

  // A second window of another device starts at 高清 whatever the first chose.
  menu->itemWithTitle("超清")->performAction();
  EXPECT_EQ(open(8)->partsForTesting().state.shownDevice.selectedVideoQuality, VideoQuality::p720);
}

TEST_F(PlayerToolbar, QualityAndPinDoNothingOutsideTheActiveDevicesWindow) {
  auto window = open(7);
  auto other = open(8);  // now the active device
  // The menu still opens in a window whose device is not active; it is the choice made from it
  // that has no effect.
  auto menu = popUpQualityMenu(*window);
  ASSERT_TRUE(menu);
  menu->itemWithTitle("超清")->performAction();
  EXPECT_EQ(window->partsForTesting().toolbar.qualityBtn()->title(), "高清");
  EXPECT_EQ(window->partsForTesting().state.shownDevice.selectedVideoQuality, VideoQuality::p720);
  pinButton(*window)->performClick();
  EXPECT_FALSE(window->partsForTesting().state.viewModel.isPinned);
  EXPECT_EQ(window->window()->level(), platform::ui::kWindowLevelNormal);
}

TEST_F(PlayerToolbar, PinningFloatsTheWindowAndUnpinningRestoresIt) {
  auto window = open(7);
  auto pin = pinButton(*window);
  pin->performClick();
  EXPECT_TRUE(window->partsForTesting().state.viewModel.isPinned);
  EXPECT_EQ(window->window()->level(), platform::ui::kWindowLevelFloating);
  // The level must reach the host's window too, not just the window object that was checked above.
  EXPECT_EQ(HeadlessWindowHost::peerOf(*window->window())->level(), 3);
  EXPECT_EQ(pin->imageName(), "pin_selected");
  EXPECT_EQ(pin->contentTintColor(), Color::systemBlue());

  pin->performClick();
  EXPECT_EQ(window->window()->level(), platform::ui::kWindowLevelNormal);
  EXPECT_EQ(pin->imageName(), "pin_normal");
  // Unpinning removes the tint altogether and does not set another colour, so the image goes back
  // to its untinted look.
  EXPECT_EQ(pin->contentTintColor(), std::nullopt);
}

TEST_F(PlayerToolbar, TheSyncItemShowsOnlyInTheMainDevicesWindowAndTogglesMirroring) {
  // The group has to be running before the windows are made, because each decides then whether it
  // gets a sync item. Device 7 is the main device, so the window for 8 goes without.
  startGroup("7", true);
  auto window = openWithPage(7);
  auto member = openWithPage(8);
  EXPECT_THAT(itemIdentifiers(*window), ElementsAre(platform::ui::kToolbarFlexibleSpaceItemIdentifier,
                                                    "InputSyncToggle", "QualitySelector", "PinWindow"));
  EXPECT_EQ(member->partsForTesting().toolbar.inputSyncToolbarItem(), nullptr);
  auto button = window->partsForTesting().toolbar.inputSyncToolbarButton();
  ASSERT_TRUE(button);
  // The button names what the next click will do, not the present state: while mirroring runs it
  // offers 暂停同步, and once paused it offers 启动同步.
  EXPECT_EQ(button->title(), "暂停同步");
  EXPECT_EQ(button->imageName(), "pause.fill");
  EXPECT_EQ(button->contentTintColor(), Color::systemOrange());
  EXPECT_EQ(window->partsForTesting().toolbar.inputSyncToolbarItem()->label(), "暂停同步");

  // Group input is only stopped by the main device's window; a member's click does nothing.
  member->partsForTesting().toolbar.toggleInputSync(*button);
  EXPECT_TRUE(page.sent.empty());

  button->performClick();
  EXPECT_FALSE(h.communicator->isInputSyncEnabled());
  EXPECT_EQ(button->title(), "启动同步");
  EXPECT_EQ(button->imageName(), "play.fill");
  EXPECT_EQ(button->contentTintColor(), Color::systemGreen());
  EXPECT_EQ(window->partsForTesting().toolbar.inputSyncToolbarItem()->toolTip(), "启动同步");
  button->performClick();
  EXPECT_TRUE(h.communicator->isInputSyncEnabled());
  // One message per accepted click: status 0 for the pause, then 1 for the restart. An exact count
  // of two also confirms that the member's click sent nothing later on.
  ASSERT_EQ(page.sent.size(), 2u);
  EXPECT_EQ(page.sent[0], (Native2WebMessage{"batch-control-status", std::nullopt, {{"status", 0}}, std::nullopt}));
  EXPECT_EQ(page.sent[1].data, (nlohmann::json{{"status", 1}}));

  // Refreshing twice keeps one item; another main device moves it at each window's next refresh.
  window->refreshInputSyncToolbarItem();
  window->refreshInputSyncToolbarItem();
  const auto identifiers = itemIdentifiers(*window);
  EXPECT_EQ(std::count(identifiers.begin(), identifiers.end(), "InputSyncToggle"), 1);
  startGroup("8", true);
  window->refreshInputSyncToolbarItem();
  member->refreshInputSyncToolbarItem();
  EXPECT_THAT(itemIdentifiers(*window), ElementsAre(platform::ui::kToolbarFlexibleSpaceItemIdentifier,
                                                    "QualitySelector", "PinWindow"));
  // The item and its button must both be let go along with the toolbar entry; otherwise later code
  // could still update a button that is no longer shown.
  EXPECT_EQ(window->partsForTesting().toolbar.inputSyncToolbarItem(), nullptr);
  EXPECT_EQ(window->partsForTesting().toolbar.inputSyncToolbarButton(), nullptr);
  EXPECT_TRUE(member->partsForTesting().toolbar.inputSyncToolbarItem());
}

}  // namespace
}  // namespace kz
