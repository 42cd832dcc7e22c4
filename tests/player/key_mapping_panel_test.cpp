#include "support/play_test_support.h"
#include "support/player_window_fixture.h"

#include "keymapping/key_mapping_config_manager.h"
#include "keymapping/plan_export.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/ui/text_metrics.h"
#include "player/key_mapping_panel_controls.h"

#include "support/captured_log.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace kz {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kGame = "com.demo.game";

ImportedKeyMapping importedTap(WindowsKeyCode windowsKey, MacKeyCode macKey, std::string name, NormalizedPoint point) {
  ImportedKeyMapping mapping;
  mapping.windowsKey = windowsKey;
  mapping.macKeyCode = macKey;
  mapping.displayName = std::move(name);
  mapping.normalizedPoint = point;
  return mapping;
}

ImportedKeyMappingPlan packagePlan(std::string fileName, std::vector<ImportedKeyMapping> mappings) {
  return ImportedKeyMappingPlan{std::move(fileName), kGame, std::move(mappings), {},
                                KeyMappingPlanSource::packageConfigs};
}

// Every control of the panel whose tool tip or title is the text, depth first.
ui::Button* findButton(ui::View& root, const std::string& text) {
  if (auto* button = dynamic_cast<ui::Button*>(&root);
      button && (button->toolTip() == text || button->title() == text)) {
    return button;
  }
  for (const auto& subview : root.subviews()) {
    if (auto* found = findButton(*subview, text)) {
      return found;
    }
  }
  return nullptr;
}

// A player window with its key-mapping panel over a real plan store in a temporary home.
class KeyMappingPanelTest : public testing::PlayerWindowFixture {
 protected:
  KeyMappingPanelTest() {
    window = AspectRatioWindowController::create(
        {*h.communicator, active, h.loop, notifications, [](SettingsKey) { return std::optional<std::string>(); },
         [this](const std::string& line) { printed.push_back(line); }, [](const std::string&) {},
         KZ_SOURCE_RESOURCES_DIR, nullptr, {}, &store},
        7, "phone");
    window->window()->makeKeyAndOrderFront();
    // The video shows: the connection overlay no longer covers the markers.
    window->partsForTesting().connection.hideConnectionOverlay();
    window->window()->layoutIfNeeded();
  }

  KeyMappingViewModel& model() { return window->partsForTesting().keyMappingViewModel; }
  KeyMappingPanel& panel() { return *window->partsForTesting().panelHost.keyMappingPanelController(); }
  ui::Window& w() { return *window->window(); }
  ui::View& panelView() { return *window->partsForTesting().state.views.keyMappingPanel; }
  ui::Button& button(const std::string& text) {
    ui::Button* found = findButton(panelView(), text);
    EXPECT_NE(found, nullptr) << text;
    return *found;
  }

  void openPanel() {
    window->partsForTesting().panelHost.setKeyMappingPanelVisible(true);
    layOut();
  }
  // A layout pass, and the marker refresh that a new size of the video asks for.
  void layOut() {
    w().layoutIfNeeded();
    h.loop.runUntilIdle();
    w().layoutIfNeeded();
  }

  // Runs the action and waits for the store's work queue and the completion it posts, which writes the status.
  void runAndSettle(const std::function<void()>& action) {
    const std::string waiting = "(waiting for the plan store)";
    model().keyMappingStatusText = waiting;
    action();
    EXPECT_TRUE(h.loop.runUntil([&] { return model().keyMappingStatusText != waiting; }));
  }

  fs::path customFolder() const {
    return home.folders().applicationSupport() / "KZCloud" / "keymapping" / "custom";
  }
  void writeCustomPlan(const std::string& fileName) {
    auto item = KeyMappingItem::make(KeyMappingType::tap, {0.5, 0.5});
    item.windowsKey = 81;
    item.keyDisplayName = "Q";
    fs::create_directories(customFolder());
    ASSERT_TRUE(platform::writeFileAtomically(customFolder() / fileName, *exportWindowsPlanJSON({item}, {})).ok());
  }
  ImportedKeyMappingPlan customPlan(const std::string& fileName) {
    return ImportedKeyMappingPlan{fileName, kGame, {}, {}, KeyMappingPlanSource::custom};
  }

  ui::Point windowPointOf(const ui::View& view, ui::Point local) { return view.convertPointToWindow(local); }
  ui::Point centreOf(const ui::View& view) {
    return windowPointOf(view, {view.frame().size.width / 2, view.frame().size.height / 2});
  }
  void mouse(ui::EventType type, ui::Point point) { w().handleMouseEvent(ui::Event::mouse(type, point)); }

  testing::TempHome home;
  platform::HttpClient http{h.loop};
  KeyMappingConfigManager store{h.loop, http,
                                KeyMappingConfigManager::Configuration{home.folders().applicationSupport(),
                                                                       home.root() / "none.rcc", "http://127.0.0.1:9/x"},
                                [](const std::string&) {}};
  std::shared_ptr<AspectRatioWindowController> window;
};

TEST_F(KeyMappingPanelTest, OpeningAndClosingGrowAndShrinkTheWindowByThePanelAndRebuildIt) {
  testing::addReadyDevice(h, "7");
  window->partsForTesting().state.views.reconnectButton->performClick();
  layOut();
  const ui::Rect closed = w().frame();
  const ui::Rect video = window->partsForTesting().state.views.mainViewportContainer->frame();
  holdKeyMappingKeys(*window, "7");
  openPanel();
  EXPECT_TRUE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  EXPECT_EQ(w().frame(), (ui::Rect{closed.origin, {closed.size.width + 280, closed.size.height}}));
  EXPECT_FALSE(panelView().isHidden());
  EXPECT_EQ(panelView().frame().size.width, 280);
  // The panel sits beside the video and the button column, which keep their places and sizes.
  EXPECT_EQ(window->partsForTesting().state.views.mainViewportContainer->frame(), video);
  EXPECT_EQ(window->partsForTesting().state.views.rightButtonsContainer->frame().maxX(), panelView().frame().minX());
  // Opening lets go of the keys held for the game.
  EXPECT_TRUE(deviceSawKeyMappingKeysLetGo("7"));
  ASSERT_TRUE(panel().keyMappingListStackView());
  // The overlay covers the video exactly, above everything in it.
  const auto& overlay = panel().keyMappingOverlayContainer();
  EXPECT_EQ(window->partsForTesting().state.views.mainView->subviews().back(), overlay);
  EXPECT_EQ(overlay->frame(), window->partsForTesting().state.views.mainView->bounds());
  EXPECT_TRUE(overlay->allowsMarkerInteraction());

  // Asking for the state it has changes nothing: no second widening, no rebuild.
  const auto stack = panel().keyMappingListStackView();
  window->partsForTesting().panelHost.setKeyMappingPanelVisible(true);
  EXPECT_EQ(w().frame().size.width, closed.size.width + 280);
  EXPECT_EQ(panel().keyMappingListStackView(), stack);

  button("×").performClick();
  layOut();
  EXPECT_FALSE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  EXPECT_EQ(w().frame(), closed);
  EXPECT_EQ(window->partsForTesting().state.views.mainViewportContainer->frame(), video);
  EXPECT_TRUE(panelView().isHidden());
  EXPECT_TRUE(panelView().subviews().empty());
  EXPECT_FALSE(panel().keyMappingListStackView());
  EXPECT_FALSE(panel().keyMappingPresetPopup());

  openPanel();
  EXPECT_NE(panel().keyMappingListStackView(), stack);  // every opening builds the panel anew
}

TEST_F(KeyMappingPanelTest, TheOverlayStaysAboveThePlayerViewAfterEveryReconnect) {
  openPanel();
  testing::addReadyDevice(h, "7");
  for (int connect = 0; connect < 2; ++connect) {
    window->partsForTesting().state.views.reconnectButton->performClick();
    h.loop.runUntilIdle();
    const auto& inVideo = window->partsForTesting().state.views.mainView->subviews();
    ASSERT_EQ(inVideo.size(), 2u);
    EXPECT_EQ(inVideo.back(), panel().keyMappingOverlayContainer());
  }
  layOut();
  EXPECT_EQ(panel().keyMappingOverlayContainer()->frame(), window->partsForTesting().state.views.mainView->bounds());
}

// A device that becomes ready only after the connect (the next device, or one that went away) gets its player view
// later: once its first frame lifts the connection overlay, the markers are above that view and take the clicks.
TEST_F(KeyMappingPanelTest, TheMarkersComeBackAboveAPlayerViewThatArrivesAfterASwitchOrAReconnect) {
  openPanel();
  panel().addTapKeyMappingClick();
  const auto& overlay = panel().keyMappingOverlayContainer();
  auto videoGetsItsPlayer = [&](const std::string& id) {
    h.loop.runUntilIdle();
    EXPECT_TRUE(overlay->isHidden()) << "the connection overlay covers the markers, native key names included";
    h.framework.device(id)->becomeReady();
    h.loop.runUntilIdle();
    ASSERT_EQ(window->partsForTesting().state.views.mainView->subviews().size(), 2u);
    window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame(id, 0);
    layOut();
  };
  auto markerTakesTheClick = [&] {
    EXPECT_EQ(window->partsForTesting().state.views.mainView->subviews().back(), overlay);
    EXPECT_FALSE(overlay->isHidden());
    auto marker = panel().markerFor(model().keyMappings[0].id);
    ASSERT_TRUE(marker);
    EXPECT_EQ(w().contentView()->hitTest(centreOf(*marker)), marker.get());
  };

  h.communicator->registerDevice("8", std::nullopt, std::nullopt, std::nullopt);
  window->switchCloudPhone(8, "eight");
  videoGetsItsPlayer("8");
  markerTakesTheClick();

  // The device goes away: the window offers Reconnect, which connects to a device that is not ready yet.
  h.communicator->removeDevice("8");
  EXPECT_FALSE(window->partsForTesting().state.views.reconnectButton->isHidden());
  h.communicator->registerDevice("8", std::nullopt, std::nullopt, std::nullopt);
  window->partsForTesting().state.views.reconnectButton->performClick();
  videoGetsItsPlayer("8");
  markerTakesTheClick();

  // Closing and reopening the panel keeps the order.
  window->partsForTesting().panelHost.setKeyMappingPanelVisible(false);
  window->partsForTesting().panelHost.setKeyMappingPanelVisible(true);
  layOut();
  markerTakesTheClick();
}

TEST_F(KeyMappingPanelTest, TilesAddATapAndOneDiscWhoseMarkersSitOnTheirPoints) {
  openPanel();
  EXPECT_FALSE(panel().keyMappingEmptyLabel()->isHidden());
  button("普通点击").performClick();
  button("键盘行走").performClick();
  button("键盘行走").performClick();  // the second disc replaces the first
  layOut();

  ASSERT_EQ(model().keyMappings.size(), 2u);
  const auto& tap = model().keyMappings[0];
  const auto& disc = model().keyMappings[1];
  EXPECT_TRUE(panel().keyMappingEmptyLabel()->isHidden());
  const auto markers = panel().markers();
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0]->identifier(), tap.id);
  EXPECT_EQ(markers[1]->identifier(), disc.id);
  EXPECT_EQ(markers[1]->type(), KeyMappingType::move);
  EXPECT_EQ(markers[1]->frame().size, (ui::Size{200, 200}));
  EXPECT_EQ(markers[0]->frame().size.height, 42);
  EXPECT_EQ(markers[0]->displayTitle(), "未设置");

  // Each marker is centred on its normalised point, counted from the video's top-left corner.
  const ui::Size video = panel().keyMappingOverlayContainer()->bounds().size;
  for (const auto& [marker, item] : {std::pair{markers[0], tap}, std::pair{markers[1], disc}}) {
    const ui::Rect frame = marker->frame();
    EXPECT_NEAR(frame.midX(), item.normalizedPoint.x * video.width, 1e-6);
    EXPECT_NEAR(video.height - frame.midY(), item.normalizedPoint.y * video.height, 1e-6);
  }
  EXPECT_THAT(printed.back(), HasSubstr("[KEYMAPPING] id=" + disc.id + " type=move key=WASD"));
  EXPECT_THAT(printed.back(), HasSubstr("directions=up:W(mac:13,win:87),left:A(mac:0,win:65)"));
}

TEST_F(KeyMappingPanelTest, ALiveResizeMovesTheMarkersToTheNewVideoOnceItEnds) {
  openPanel();
  button("普通点击").performClick();
  layOut();
  const auto markerX = [this] { return panel().markers().at(0)->frame().midX(); };
  const NormalizedPoint point = model().keyMappings.at(0).normalizedPoint;
  const double before = markerX();

  w().handleLiveResizeStarted();
  w().handleFrameChanged(ui::Rect{w().frame().origin, w().handleResizeRequest({w().frame().size.width + 200, 1000})});
  layOut();
  EXPECT_EQ(markerX(), before) << "markers wait for the end of the drag";

  w().handleLiveResizeEnded();
  layOut();
  const ui::Size video = panel().keyMappingOverlayContainer()->bounds().size;
  EXPECT_NE(markerX(), before);
  EXPECT_NEAR(markerX(), point.x * video.width, 1e-6);
  EXPECT_NEAR(video.height - panel().markers().at(0)->frame().midY(), point.y * video.height, 1e-6);
}

TEST_F(KeyMappingPanelTest, DraggingAMarkerMovesItsPointAndAShortPressEditsItsKey) {
  openPanel();
  button("普通点击").performClick();
  layOut();
  const std::string id = model().keyMappings[0].id;
  auto marker = panel().markerFor(id);
  ASSERT_TRUE(marker);
  const auto& overlay = *panel().keyMappingOverlayContainer();
  const ui::Size video = overlay.bounds().size;

  const ui::Point start = centreOf(*marker);
  mouse(ui::EventType::leftMouseDown, start);
  const ui::Point target = windowPointOf(overlay, {video.width * 0.25, video.height * 0.6});  // 0.4 from the top
  mouse(ui::EventType::leftMouseDragged, target);
  mouse(ui::EventType::leftMouseUp, target);
  EXPECT_NEAR(model().keyMappings[0].normalizedPoint.x, 0.25, 1e-9);
  EXPECT_NEAR(model().keyMappings[0].normalizedPoint.y, 0.4, 1e-9);
  EXPECT_FALSE(model().pendingKeyCapture);
  layOut();
  marker = panel().markerFor(id);
  EXPECT_NEAR(marker->frame().midX(), video.width * 0.25, 1e-6);

  // Past the overlay's edge the stored point stops at 0 and 1.
  mouse(ui::EventType::leftMouseDown, centreOf(*marker));
  mouse(ui::EventType::leftMouseDragged, windowPointOf(overlay, {-40, video.height + 40}));
  EXPECT_EQ(model().keyMappings[0].normalizedPoint, (NormalizedPoint{0, 0}));
  mouse(ui::EventType::leftMouseUp, windowPointOf(overlay, {-40, video.height + 40}));

  // A press that moves 4 points is a click: it starts the capture of the tap's key.
  layOut();
  marker = panel().markerFor(id);
  const ui::Point press = windowPointOf(*marker, {marker->frame().size.width / 2 + 8, 8});  // inside the video
  mouse(ui::EventType::leftMouseDown, press);
  mouse(ui::EventType::leftMouseDragged, {press.x + 4, press.y});
  mouse(ui::EventType::leftMouseUp, {press.x + 4, press.y});
  ASSERT_TRUE(model().pendingKeyCapture);
  EXPECT_EQ(model().pendingKeyCapture->mappingID, id);
  EXPECT_EQ(model().keyMappings[0].normalizedPoint, (NormalizedPoint{0, 0}));
}

TEST_F(KeyMappingPanelTest, AMarkerDragTheWindowLosesTheInputOfGoesBackAndItsLateReleaseEditsNothing) {
  const struct {
    const char* name;
    std::function<void(ui::Window&)> go;
  } ways[] = {
      {"the host's focus going elsewhere", [](ui::Window& window) { window.handleKeyStateChanged(false); }},
      {"minimised", [](ui::Window& window) { window.handleMiniaturizedChanged(true); }},
      {"the pointer grab lost", [](ui::Window& window) { window.handlePointerGrabLost(); }},
      {"hidden", [](ui::Window& window) { window.orderOut(); }},
  };
  openPanel();
  button("普通点击").performClick();
  layOut();
  const std::string id = model().keyMappings[0].id;
  const NormalizedPoint before = model().keyMappings[0].normalizedPoint;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto marker = panel().markerFor(id);
    ASSERT_TRUE(marker);
    const double xBefore = marker->frame().midX();
    const auto& overlay = *panel().keyMappingOverlayContainer();
    const ui::Point target = windowPointOf(overlay, {overlay.bounds().size.width * 0.2, 30});
    mouse(ui::EventType::leftMouseDown, centreOf(*marker));
    mouse(ui::EventType::leftMouseDragged, target);
    ASSERT_NE(model().keyMappings[0].normalizedPoint, before);

    way.go(w());
    EXPECT_EQ(model().keyMappings[0].normalizedPoint, before);
    mouse(ui::EventType::leftMouseUp, target);
    EXPECT_EQ(model().keyMappings[0].normalizedPoint, before);
    EXPECT_FALSE(model().pendingKeyCapture) << "the late release was taken for a click on the marker";
    if (w().isMiniaturized()) {
      w().deminiaturize();
    }
    w().makeKeyAndOrderFront();
    layOut();
    EXPECT_NEAR(panel().markerFor(id)->frame().midX(), xBefore, 1e-6);
  }
}

TEST_F(KeyMappingPanelTest, AKeyIsCapturedThroughTheMarkerAndTheDiscsDirectionPopover) {
  openPanel();
  button("普通点击").performClick();
  button("键盘行走").performClick();
  model().keyMappings[0].normalizedPoint = {0.3, 0.15};  // clear of the disc
  panel().refreshKeyMappingPanel();
  layOut();
  const std::string tapID = model().keyMappings[0].id;
  const std::string discID = model().keyMappings[1].id;

  mouse(ui::EventType::leftMouseDown, centreOf(*panel().markerFor(tapID)));
  mouse(ui::EventType::leftMouseUp, centreOf(*panel().markerFor(tapID)));
  ASSERT_TRUE(model().pendingKeyCapture);
  EXPECT_FALSE(panel().markerFor(tapID)->closeButton()->isHidden());  // the marker being given a key shows it
  model().captureKeyDown(ui::Event::key(ui::EventType::keyDown, 12, "q", "q"));
  h.loop.advance(platform::seconds(1.5));
  EXPECT_EQ(model().keyMappings[0].keyDisplayName, "Q");
  EXPECT_EQ(panel().markerFor(tapID)->displayTitle(), "Q");  // the capture's change refreshed the markers

  // A disc opens the pop-over with one key button per direction instead.
  layOut();
  mouse(ui::EventType::leftMouseDown, centreOf(*panel().markerFor(discID)));
  mouse(ui::EventType::leftMouseUp, centreOf(*panel().markerFor(discID)));
  EXPECT_FALSE(model().pendingKeyCapture);
  const auto& popover = panel().keyMappingEditPopover();
  ASSERT_TRUE(popover);
  EXPECT_TRUE(popover->isShown());
  EXPECT_EQ(host.shownPopover(), popover);
  std::vector<std::string> identifiers;
  for (const auto* title : {"W", "A", "S", "D"}) {
    auto* direction = findButton(*popover->contentView(), title);
    ASSERT_NE(direction, nullptr) << title;
    identifiers.push_back(direction->identifier());
  }
  EXPECT_THAT(identifiers, ElementsAre(discID + "|up", discID + "|left", discID + "|down", discID + "|right"));
  auto* up = findButton(*popover->contentView(), "W");
  EXPECT_EQ(up->toolTip(), "上方向");
  up->performClick();
  ASSERT_TRUE(model().pendingKeyCapture);
  EXPECT_EQ(model().pendingKeyCapture->direction, KeyMappingDirection::up);
  EXPECT_EQ(up->title(), "按下键盘按键");
  EXPECT_FALSE(popover->isShown());

  // An identifier naming no direction captures the item's own key; one that is no UUID does nothing.
  ui::Button odd;
  odd.setIdentifier(discID + "|sideways");
  panel().captureKeyMappingKeyClick(odd);
  EXPECT_EQ(model().pendingKeyCapture->direction, std::nullopt);
  model().cancelKeyCapture();
  odd.setIdentifier("not-a-uuid|up");
  panel().captureKeyMappingKeyClick(odd);
  EXPECT_FALSE(model().pendingKeyCapture);
}

TEST_F(KeyMappingPanelTest, SavingABlankPlanWritesItSelectsItClosesThePanelAndShowsAppliedMarkersAsAsked) {
  model().autoLoadedPackageName = kGame;
  openPanel();
  const double openWidth = w().frame().size.width;
  button("+ 新建方案").performClick();
  EXPECT_EQ(model().keyMappingStatusText, "已新建空白方案，请添加按键后保存");
  button("普通点击").performClick();
  model().keyMappings[0].windowsKey = 81;
  model().keyMappings[0].keyDisplayName = "Q";
  runAndSettle([&] { button("保存").performClick(); });

  EXPECT_TRUE(fs::exists(customFolder() / "com.demo.game_自定义方案.kmp"));
  EXPECT_EQ(model().keyMappingStatusText, "已保存自定义方案：自定义方案");
  EXPECT_FALSE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  EXPECT_EQ(w().frame().size.width, openWidth - 280);
  EXPECT_EQ(model().appliedKeyMappings, model().keyMappings);
  // With the box on (its default) the applied markers show, and clicks pass through them to the video.
  layOut();
  const auto& overlay = panel().keyMappingOverlayContainer();
  EXPECT_FALSE(overlay->isHidden());
  ASSERT_EQ(panel().markers().size(), 1u);
  const ui::Point onMarker = centreOf(*panel().markers()[0]);
  ui::View* hit = w().contentView()->hitTest(onMarker);
  EXPECT_FALSE(hit != nullptr && hit->isDescendantOf(*overlay));

  openPanel();
  EXPECT_EQ(panel().keyMappingPresetPopup()->titleOfSelectedItem(), "自定义方案（自定义）");
  EXPECT_TRUE(panel().keyMappingRenamePlanButton()->isEnabled());
  panel().keyMappingDisplayCheckbox()->performClick();  // off
  runAndSettle([&] { button("保存").performClick(); });
  EXPECT_FALSE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  EXPECT_TRUE(overlay->isHidden());
  EXPECT_TRUE(panel().markers().empty());
}

TEST_F(KeyMappingPanelTest, RenameAsksForTheNameAndReportsWhatTheStoreRefuses) {
  writeCustomPlan("com.demo.game_Sniper.kmp");
  writeCustomPlan("com.demo.game_Rush.kmp");
  model().autoLoadedPackageName = kGame;
  model().matchingPlans = {customPlan("com.demo.game_Sniper.kmp"), customPlan("com.demo.game_Rush.kmp"),
                           packagePlan("abc.kmp", {})};
  openPanel();
  auto& popup = *panel().keyMappingPresetPopup();
  EXPECT_THAT(popup.itemTitles(), ElementsAre("Sniper（自定义）", "Rush（自定义）", "abc"));
  auto& alerts = host.scriptedAlerts();

  struct Case {
    ui::AlertResponse answer;
    std::string status;
  };
  const Case cases[] = {
      {{ui::kAlertFirstButtonReturn, " "}, "重命名方案失败：方案名称不能为空"},
      {{ui::kAlertFirstButtonReturn, "Rush"}, "重命名方案失败：已存在同名方案"},
      {{ui::kAlertFirstButtonReturn, "Camper"}, "已重命名方案"},
  };
  testing::CapturedLog log;
  for (const auto& [answer, status] : cases) {
    alerts.script(answer);
    runAndSettle([&] { panel().renameKeyMappingPlanClick(); });
    EXPECT_EQ(model().keyMappingStatusText, status) << answer.text;
  }
  EXPECT_TRUE(log.hasLineEndingWith("重命名方案失败：已存在同名方案")) << "the log says why, too";
  ASSERT_GE(alerts.shown().size(), 1u);
  const ui::Alert& asked = alerts.shown().front();
  EXPECT_EQ(asked.messageText, "重命名方案");
  EXPECT_EQ(asked.informativeText, "请输入新的方案名称");
  EXPECT_THAT(asked.buttons, ElementsAre("确定", "取消"));
  EXPECT_EQ(asked.textField->text, "Sniper");
  EXPECT_TRUE(fs::exists(customFolder() / "com.demo.game_Camper.kmp"));
  EXPECT_THAT(popup.itemTitles(), ElementsAre("Camper（自定义）", "Rush（自定义）", "abc"));
  EXPECT_EQ(popup.indexOfSelectedItem(), 0);

  // Cancelling changes nothing.
  alerts.script({ui::kAlertSecondButtonReturn, "Other"});
  panel().renameKeyMappingPlanClick();
  h.loop.runUntilIdle();
  EXPECT_TRUE(fs::exists(customFolder() / "com.demo.game_Camper.kmp"));

  // A plan of the game-configuration package cannot be renamed or deleted: no question is even asked.
  popup.chooseItemAt(2);
  EXPECT_FALSE(panel().keyMappingRenamePlanButton()->isEnabled());
  EXPECT_FALSE(panel().keyMappingDeletePlanButton()->isEnabled());
  const auto asked_before = alerts.shown().size();
  panel().renameKeyMappingPlanClick();
  panel().deleteKeyMappingPlanClick();
  EXPECT_EQ(alerts.shown().size(), asked_before);
  popup.chooseItemAt(1);
  EXPECT_TRUE(panel().keyMappingDeletePlanButton()->isEnabled());

  // Without a package name nothing is asked either.
  model().autoLoadedPackageName.reset();
  panel().renameKeyMappingPlanClick();
  EXPECT_EQ(model().keyMappingStatusText, "未获取到当前游戏包名，无法重命名方案");
  EXPECT_EQ(alerts.shown().size(), asked_before);
}

TEST_F(KeyMappingPanelTest, DeleteConfirmsByNameRemovesThePlanAndAppliesTheNext) {
  writeCustomPlan("com.demo.game_Sniper.kmp");
  model().autoLoadedPackageName = kGame;
  model().matchingPlans = {customPlan("com.demo.game_Sniper.kmp"),
                           packagePlan("abc.kmp", {importedTap(69, 14, "E", {0.7, 0.2})})};
  openPanel();
  auto& alerts = host.scriptedAlerts();
  alerts.script({ui::kAlertSecondButtonReturn, ""});
  panel().deleteKeyMappingPlanClick();
  h.loop.runUntilIdle();
  EXPECT_TRUE(fs::exists(customFolder() / "com.demo.game_Sniper.kmp"));
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].informativeText, "确定删除“Sniper”吗？");
  EXPECT_THAT(alerts.shown()[0].buttons, ElementsAre("删除", "取消"));
  EXPECT_TRUE(alerts.shown()[0].firstButtonIsDestructive) << "Return must not delete";

  alerts.script({ui::kAlertFirstButtonReturn, ""});
  runAndSettle([&] { panel().deleteKeyMappingPlanClick(); });
  EXPECT_EQ(model().keyMappingStatusText, "已删除自定义方案");
  EXPECT_FALSE(fs::exists(customFolder() / "com.demo.game_Sniper.kmp"));
  EXPECT_THAT(panel().keyMappingPresetPopup()->itemTitles(), ElementsAre("abc"));
  EXPECT_FALSE(panel().keyMappingDeletePlanButton()->isEnabled());
}

// Another window renamed the plan while this one's question was open: 删除 deletes nothing, the stale entry leaves the
// list, and the status says the plan was no longer there instead of reporting a delete.
TEST_F(KeyMappingPanelTest, DeletingAPlanAnotherWindowRenamedSaysItWasNoLongerThere) {
  writeCustomPlan("com.demo.game_Sniper.kmp");
  model().autoLoadedPackageName = kGame;
  model().matchingPlans = {customPlan("com.demo.game_Sniper.kmp")};
  openPanel();
  fs::rename(customFolder() / "com.demo.game_Sniper.kmp", customFolder() / "com.demo.game_Camper.kmp");
  host.scriptedAlerts().script({ui::kAlertFirstButtonReturn, ""});
  runAndSettle([&] { panel().deleteKeyMappingPlanClick(); });
  EXPECT_EQ(model().keyMappingStatusText, "“Sniper”已不存在，可能已在其他窗口中重命名或删除");
  EXPECT_TRUE(fs::exists(customFolder() / "com.demo.game_Camper.kmp"));
  EXPECT_TRUE(model().matchingPlans.empty());
}

TEST_F(KeyMappingPanelTest, ChoosingAnotherPlanRebuildsTheMarkersFromItsMappings) {
  model().autoLoadedPackageName = kGame;
  model().matchingPlans = {packagePlan("one.kmp", {importedTap(81, 12, "Q", {0.2, 0.2})}),
                           packagePlan("two.kmp", {importedTap(69, 14, "E", {0.8, 0.5}),
                                                   importedTap(82, 15, "R", {0.5, 0.9})})};
  model().applyPlan(model().matchingPlans[0], kGame, 2, false, false);
  openPanel();
  ASSERT_EQ(panel().markers().size(), 1u);
  const auto before = panel().markers()[0];
  EXPECT_EQ(before->displayTitle(), "Q");

  panel().keyMappingPresetPopup()->chooseItemAt(1);
  layOut();
  const auto after = panel().markers();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]->displayTitle(), "E");
  EXPECT_EQ(after[1]->displayTitle(), "R");
  EXPECT_EQ(before->superview(), nullptr);
  const ui::Size video = panel().keyMappingOverlayContainer()->bounds().size;
  EXPECT_NEAR(after[0]->frame().midX(), 0.8 * video.width, 1e-6);

  // "还原" after moving a marker puts it back on the plan's point.
  model().keyMappings[0].normalizedPoint = {0.1, 0.1};
  button("还原").performClick();
  EXPECT_EQ(model().keyMappings[0].normalizedPoint, (NormalizedPoint{0.8, 0.5}));
  EXPECT_EQ(model().keyMappingStatusText, "已还原到原方案：two");
}

TEST_F(KeyMappingPanelTest, ClosingMarkerDeletesTheMappingAndCloseButtonsHideAfterThreeSecondsUnlessCapturing) {
  openPanel();
  button("普通点击").performClick();
  button("普通点击").performClick();
  layOut();
  const std::string a = model().keyMappings[0].id;
  const std::string b = model().keyMappings[1].id;

  panel().markerFor(a)->mouseEntered({});
  EXPECT_FALSE(panel().markerFor(a)->closeButton()->isHidden());
  panel().markerFor(b)->mouseEntered({});  // hovering B hides A's button
  EXPECT_TRUE(panel().markerFor(a)->closeButton()->isHidden());
  EXPECT_FALSE(panel().markerFor(b)->closeButton()->isHidden());
  // While the pointer stays on B its disc stays; leaving hides it at once.
  h.loop.advance(platform::seconds(5));
  EXPECT_FALSE(panel().markerFor(b)->closeButton()->isHidden());
  panel().markerFor(b)->mouseExited({});
  EXPECT_TRUE(panel().markerFor(b)->closeButton()->isHidden());
  // A disc shown by a click, with no pointer on the marker, goes after three seconds.
  panel().markerFor(b)->mouseDown(ui::Event::mouse(ui::EventType::leftMouseDown, centreOf(*panel().markerFor(b))));
  h.loop.advance(platform::seconds(2.9));
  EXPECT_FALSE(panel().markerFor(b)->closeButton()->isHidden());
  h.loop.advance(platform::seconds(0.2));
  EXPECT_TRUE(panel().markerFor(b)->closeButton()->isHidden());

  model().beginKeyCapture(b, std::nullopt);
  panel().refreshKeyMappingPanel();
  panel().markerFor(b)->mouseEntered({});
  h.loop.advance(platform::seconds(5));
  EXPECT_FALSE(panel().markerFor(b)->closeButton()->isHidden());  // still choosing B's key
  panel().markerFor(b)->mouseExited({});
  EXPECT_TRUE(panel().markerFor(b)->closeButton()->isHidden());

  panel().markerFor(a)->mouseEntered({});
  panel().markerFor(a)->closeButton()->performClick();
  ASSERT_EQ(model().keyMappings.size(), 1u);
  EXPECT_EQ(model().keyMappings[0].id, b);
  EXPECT_EQ(panel().markers().size(), 1u);
}

TEST_F(KeyMappingPanelTest, ScrollingADiscChangesItsRadiusWithinItsRange) {
  openPanel();
  button("键盘行走").performClick();
  button("普通点击").performClick();
  const std::string disc = model().keyMappings[0].id;
  const std::string tap = model().keyMappings[1].id;
  struct Case {
    double from;
    double deltaX;
    double deltaY;
    double expected;
  };
  for (const auto& [from, deltaX, deltaY, expected] : {Case{0.12, 0, 1, 0.13}, Case{0.065, 0, -1, 0.06},
                                                      Case{0.06, 0, -1, 0.06}, Case{0.195, 0, 3, 0.2},
                                                      Case{0.2, 0, 1, 0.2}, Case{0.12, -1, 0, 0.13},
                                                      Case{0.12, 1, 0, 0.11}, Case{0.12, 0, 0, 0.12}}) {
    model().keyMappingWithID(disc)->moveRadius = from;
    ui::ScrollEvent scroll;
    scroll.scrollingDeltaX = deltaX;
    scroll.scrollingDeltaY = deltaY;
    panel().markerFor(disc)->scrollWheel(scroll);
    EXPECT_NEAR(*model().keyMappingWithID(disc)->moveRadius, expected, 1e-9) << from << " " << deltaX << " " << deltaY;
  }
  const auto tapMarker = panel().markerFor(tap);
  ui::ScrollEvent scroll;
  scroll.scrollingDeltaY = 1;
  tapMarker->scrollWheel(scroll);
  EXPECT_EQ(panel().markerFor(tap), tapMarker);  // no refresh for a tap
}

// Whether the text fits its label's frame in the label's font.
bool textFits(const ui::TextField& label) {
  const auto size = ui::measureText(label.stringValue(), label.font());
  return size.width <= label.frame().size.width && size.height <= label.frame().size.height + 1;
}

// Every name shows whole: two-key combinations on a disc's directions, the hint under a marker, the direction
// pop-over's key caps, and a status long enough to need several lines.
TEST_F(KeyMappingPanelTest, EveryLabelFitsItsText) {
  openPanel();
  button("键盘行走").performClick();
  button("普通点击").performClick();
  auto& disc = *model().keyMappingWithID(model().keyMappings[0].id);
  disc.directionBindings[KeyMappingDirection::up].displayName = "Shift+W";
  disc.directionBindings[KeyMappingDirection::left].displayName = "Ctrl+A";
  disc.moveRadius = 0.06;  // the smallest disc
  window->partsForTesting().panelHost.refreshKeyMappingPanel();
  layOut();
  auto marker = panel().markerFor(disc.id);
  ASSERT_TRUE(marker);
  marker->layoutSubtreeIfNeeded();
  for (const auto& [direction, label] : marker->moveKeyLabels()) {
    EXPECT_TRUE(textFits(*label)) << label->stringValue() << " " << label->frame().size.width;
    EXPECT_GE(label->frame().origin.x, 0) << label->stringValue();
    EXPECT_LE(label->frame().maxX(), marker->frame().size.width) << label->stringValue();
  }
  for (const auto& id : {disc.id, model().keyMappings[1].id}) {
    auto shown = panel().markerFor(id);
    shown->layoutSubtreeIfNeeded();
    EXPECT_TRUE(textFits(*shown->hintLabel())) << shown->hintLabel()->stringValue();
  }

  disc.actionDescription = "移动方向（按住加速奔跑）";
  panel().showKeyMappingEditPopover(disc, *marker);
  auto popover = panel().keyMappingEditPopover();
  ASSERT_TRUE(popover && popover->contentView());
  auto& content = *popover->contentView();
  EXPECT_EQ(popover->contentSize().width, content.frame().size.width);
  content.layoutSubtreeIfNeeded();
  std::function<void(ui::View&)> expectInside = [&](ui::View& view) {
    for (const auto& subview : view.subviews()) {
      const ui::Rect frame = content.convertRect(subview->bounds(), subview.get());
      EXPECT_GE(frame.origin.x, 0);
      EXPECT_GE(frame.origin.y, 0);
      EXPECT_LE(frame.maxX(), content.frame().size.width + 0.5);
      EXPECT_LE(frame.maxY(), content.frame().size.height + 0.5);
      if (auto* label = dynamic_cast<ui::TextField*>(subview.get()); label && !label->stringValue().empty()) {
        EXPECT_TRUE(textFits(*label)) << label->stringValue();
      }
      expectInside(*subview);
    }
  };
  expectInside(content);

  model().keyMappingStatusText = "已应用 com.example.very.long.game.name_自定义方案.kmp，共 12 个按键，可选 3 个方案";
  window->partsForTesting().panelHost.refreshKeyMappingPanel();
  layOut();
  std::shared_ptr<ui::TextField> status;
  for (const auto& view : panel().keyMappingListStackView()->arrangedSubviews()) {
    if (view->identifier() == KeyMappingPanel::kStatusLabelIdentifier) {
      status = std::dynamic_pointer_cast<ui::TextField>(view);
    }
  }
  ASSERT_TRUE(status);
  const double lineHeight = ui::measureText("已", status->font()).height;
  EXPECT_GE(status->frame().size.height, 3 * lineHeight - 1) << "the status wraps onto the lines it needs";
  EXPECT_GE(status->maximumNumberOfLines(), 3);
}

// At the window's minimum height a long status makes the list taller than the panel: the wheel scrolls it so the
// bottom row can be reached, and back; a taller window shows it all again.
TEST_F(KeyMappingPanelTest, TheListScrollsWhenItDoesNotFitThePanel) {
  openPanel();
  ui::Rect frame = w().frame();
  frame.size.height = w().minSize().height;
  w().setFrame(frame);
  model().keyMappingStatusText = std::string(40, 'x') + " " + std::string(300, 'y') + " 已应用，共 12 个按键";
  for (int line = 0; line < 12; ++line) {
    model().keyMappingStatusText += " 第" + std::to_string(line) + "行的说明文字很长很长很长很长";
  }
  window->partsForTesting().panelHost.refreshKeyMappingPanel();
  layOut();
  auto& scroll = *panel().keyMappingScrollView();
  ASSERT_GT(scroll.maximumScrollOffset(), 0) << "the list is taller than the panel";
  auto& save = button("保存");
  auto visible = [&](const ui::View& view) {
    const ui::Rect inScroll = scroll.convertRect(view.bounds(), &view);
    return inScroll.minY() >= -0.5 && inScroll.maxY() <= scroll.frame().size.height + 0.5;
  };
  EXPECT_FALSE(visible(save));

  ui::ScrollEvent wheel = ui::Event::mouse(ui::EventType::scrollWheel, {});
  wheel.scrollingDeltaY = -1000;
  button("普通点击").scrollWheel(wheel);  // over a control: the event goes up to the list
  layOut();
  EXPECT_EQ(scroll.scrollOffset(), scroll.maximumScrollOffset());
  EXPECT_TRUE(visible(save));
  EXPECT_FALSE(visible(button("+ 新建方案")));

  wheel.scrollingDeltaY = 1000;
  scroll.scrollWheel(wheel);
  layOut();
  EXPECT_EQ(scroll.scrollOffset(), 0);
  EXPECT_TRUE(visible(button("+ 新建方案")));

  wheel.scrollingDeltaY = -1000;
  scroll.scrollWheel(wheel);
  model().keyMappingStatusText = "短";
  window->partsForTesting().panelHost.refreshKeyMappingPanel();
  frame.size.height += 300;
  w().setFrame(frame);
  layOut();
  EXPECT_EQ(scroll.maximumScrollOffset(), 0);
  EXPECT_EQ(scroll.scrollOffset(), 0) << "a list that fits shows from its top";
  EXPECT_TRUE(visible(save));
  EXPECT_TRUE(visible(button("+ 新建方案")));
}

// Markers stay on the video: one whose point is at an edge moves in (its debug line says so), and a disc larger than
// the video shrinks to it.
TEST_F(KeyMappingPanelTest, MarkersStayInsideTheVideo) {
  openPanel();
  button("普通点击").performClick();
  button("普通点击").performClick();
  button("键盘行走").performClick();
  model().keyMappings[0].normalizedPoint = {0.5, 0.5};
  model().keyMappings[1].normalizedPoint = {1.0, 0.0};
  model().keyMappings[2].moveRadius = 0.2;
  printed.clear();
  window->partsForTesting().panelHost.refreshKeyMappingPanel();
  layOut();
  const auto& overlay = *panel().keyMappingOverlayContainer();
  const ui::Rect video = overlay.bounds();
  ASSERT_GT(video.size.width, 0);
  for (const auto& item : model().keyMappings) {
    auto marker = panel().markerFor(item.id);
    ASSERT_TRUE(marker);
    const ui::Rect frame = marker->frame();
    EXPECT_GE(frame.minX(), 0);
    EXPECT_GE(frame.minY(), 0);
    EXPECT_LE(frame.maxX(), video.size.width);
    EXPECT_LE(frame.maxY(), video.size.height);
  }
  const double discSize = panel().markerFor(model().keyMappings[2].id)->frame().size.width;
  EXPECT_LE(discSize, std::min(video.size.width, video.size.height));
  auto lineOf = [&](const std::string& id) {
    for (const auto& line : printed) {
      if (line.find("id=" + id) != std::string::npos) {
        return line;
      }
    }
    return std::string();
  };
  EXPECT_THAT(lineOf(model().keyMappings[0].id), HasSubstr("clamped=false"));
  EXPECT_THAT(lineOf(model().keyMappings[1].id), HasSubstr("clamped=true"));
}

// Key names, hints and close discs are native labels and buttons, which the video's edge does not cut: each stays
// inside the video, and all of them hide while the connection overlay covers the video.
TEST_F(KeyMappingPanelTest, EveryMarkerLabelStaysInsideTheVideoAndUnderTheConnectionOverlay) {
  openPanel();
  for (const NormalizedPoint point : {NormalizedPoint{1.0, 0.5}, NormalizedPoint{0.5, 1.0}, NormalizedPoint{0, 0}}) {
    panel().addTapKeyMappingClick();
    model().keyMappings.back().normalizedPoint = point;
  }
  panel().addMoveKeyMappingClick();
  model().keyMappings.back().normalizedPoint = {1.0, 1.0};
  window->partsForTesting().panelHost.refreshKeyMappingPanel();
  layOut();
  const auto& overlay = panel().keyMappingOverlayContainer();
  const ui::Rect video = overlay->bounds();
  for (const auto& marker : panel().markers()) {
    // The long conflict text on every marker, and its close disc.
    marker->setConflictVisible(true, KeyMappingPanel::kConflictText);
    marker->setCloseButtonVisible(true);
  }
  layOut();
  for (const auto& marker : panel().markers()) {
    for (const auto& label : marker->subviews()) {
      if (label->isHidden() || label == marker->imageView()) {
        continue;
      }
      const ui::Rect inVideo = overlay->convertRect(label->bounds(), label.get());
      EXPECT_GE(inVideo.minX(), -0.5) << marker->displayTitle();
      EXPECT_GE(inVideo.minY(), -0.5) << marker->displayTitle();
      EXPECT_LE(inVideo.maxX(), video.maxX() + 0.5) << marker->displayTitle();
      EXPECT_LE(inVideo.maxY(), video.maxY() + 0.5) << marker->displayTitle();
    }
  }

  window->didEncounterError("7", 1);
  ASSERT_FALSE(window->partsForTesting().state.views.reconnectButton->isHidden());
  EXPECT_TRUE(overlay->isHidden());
  window->partsForTesting().connection.hideConnectionOverlay();
  EXPECT_FALSE(overlay->isHidden());
  // Closed, the applied markers the user asked for hide under it too.
  window->partsForTesting().panelHost.setKeyMappingPanelVisible(false);
  window->didEncounterError("7", 1);
  EXPECT_TRUE(overlay->isHidden());
}

// The status line gets the lines the label's own layout breaks it into, whatever a simpler count would say.
TEST_F(KeyMappingPanelTest, TheStatusTakesTheLinesOfTheLayoutThatDrawsIt) {
  double askedWidth = 0;
  host.setWrappedTextMeasurer([&](const std::string& text, const ui::Font& font, double width) {
    askedWidth = width;
    return ui::Size{width, 3 * ui::measureText(text, font).height};
  });
  model().keyMappingStatusText = "已应用 kzsample_shooter.kmp，共 7 个按键";
  openPanel();
  std::shared_ptr<ui::TextField> status;
  for (const auto& view : panel().keyMappingListStackView()->arrangedSubviews()) {
    if (view->identifier() == KeyMappingPanel::kStatusLabelIdentifier) {
      status = std::dynamic_pointer_cast<ui::TextField>(view);
    }
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(askedWidth, status->frame().size.width);
  EXPECT_EQ(status->maximumNumberOfLines(), 3);
  EXPECT_NEAR(status->frame().size.height, 3 * ui::measureText(status->stringValue(), status->font()).height, 1);
}

// The list shows each plan's whole name, with the mark of the user's plans: names made for one game share a long
// start, and cut at the end they would read the same.
TEST_F(KeyMappingPanelTest, PlanNamesStayWholeInThePlanList) {
  model().autoLoadedPackageName = kGame;
  model().matchingPlans = {customPlan("com.demo.game_kzsample_shooter_精英模式_高灵敏度.kmp"),
                           packagePlan("kzsample_shooter.kmp", {}), packagePlan("kzsample_shooter_classic.kmp", {})};
  openPanel();
  EXPECT_EQ(panel().keyMappingPresetPopup()->itemTitles(),
            (std::vector<std::string>{"kzsample_shooter_精英模式_高灵敏度（自定义）", "kzsample_shooter",
                                      "kzsample_shooter_classic"}));
}

TEST_F(KeyMappingPanelTest, TapsStopAtTheBoundOfMappingsPerPlan) {
  openPanel();
  for (std::size_t index = 0; index < kMaxKeyMappingsPerPlan; ++index) {
    model().addKeyMapping(KeyMappingType::tap);
  }
  button("普通点击").performClick();
  EXPECT_EQ(model().keyMappings.size(), kMaxKeyMappingsPerPlan);
  EXPECT_EQ(model().keyMappingStatusText, "按键数量已达上限（200 个）");
  button("键盘行走").performClick();
  EXPECT_EQ(model().keyMappings.size(), kMaxKeyMappingsPerPlan + 1) << "the one disc is always possible";
}

TEST_F(KeyMappingPanelTest, PlanNamesDropTheGamePrefixOfTheUsersPlans) {
  model().autoLoadedPackageName = kGame;
  const std::pair<ImportedKeyMappingPlan, std::string> cases[] = {
      {customPlan("com.demo.game_Sniper.kmp"), "Sniper"},
      {customPlan("com.demo.game.kmp"), "自定义方案"},
      {customPlan(" .kmp"), "自定义方案"},
      {packagePlan("com.demo.game_abc.kmp", {}), "com.demo.game_abc"},
  };
  for (const auto& [plan, name] : cases) {
    EXPECT_EQ(panel().keyMappingPlanDisplayName(plan), name) << plan.fileName;
  }
  EXPECT_EQ(panel().keyMappingSavePackageName(), kGame);
  model().autoLoadedPackageName = " \n";
  EXPECT_EQ(panel().keyMappingSavePackageName(), "com.kzcloud.custom");
}

TEST_F(KeyMappingPanelTest, WithoutAPackageNameANewPlanOnlyChangesTheStatus) {
  openPanel();
  button("普通点击").performClick();
  const auto mappings = model().keyMappings;
  button("+ 新建方案").performClick();
  EXPECT_EQ(model().keyMappingStatusText, "未获取到当前游戏包名，无法新建方案");
  EXPECT_EQ(model().keyMappings, mappings);
  ASSERT_TRUE(panel().keyMappingListStackView());
  const auto& status = panel().keyMappingListStackView()->arrangedSubviews()[5];
  EXPECT_EQ(status->identifier(), "KeyMappingStatusLabel");
  EXPECT_FALSE(status->isHidden());

  // "还原" with no plan empties the working copy only: the applied keys stay in force.
  model().appliedKeyMappings = mappings;
  button("还原").performClick();
  EXPECT_TRUE(model().keyMappings.empty());
  EXPECT_EQ(model().appliedKeyMappings, mappings);
  EXPECT_TRUE(status->isHidden());
  EXPECT_FALSE(panel().keyMappingEmptyLabel()->isHidden());
}

}  // namespace
}  // namespace kz
