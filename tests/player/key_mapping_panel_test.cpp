/*
 * Works the panel and its markers with mouse, wheel and key events and checks what they do to the
 * mappings, the window and the order of the views. An event goes to a marker, the panel changes
 * the model, and a refresh brings the markers back in line with it. Frames are read after layOut,
 * and markers are looked up again by id, because a refresh may replace them. Normalised points
 * count down from the top while view coordinates count up from the bottom, hence the flipped y.
 * Waiting is done by advancing the loop's time.
 */
#include "key_mapping_panel_fixture.h"

#include <gmock/gmock.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Compares the window before, during and after one opening. The video's frame must be the same at
// all three points, so the panel's width has to come from the window and not from the video.
TEST_F(KeyMappingPanelTest, OpeningAndClosingGrowAndShrinkTheWindowByThePanelAndRebuildIt) {
  testing::addReadyDevice(h, "7");
  window->partsForTesting().state.views.reconnectButton->performClick();
  layOut();
  const ui::Rect closed = w().frame();
  const ui::Rect video = window->partsForTesting().state.views.mainViewportContainer->frame();
  // Keys are held before the panel opens, so that the check for their release has something to
  // see.
  holdKeyMappingKeys(*window, "7");
  openPanel();
  EXPECT_TRUE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  // Only the width grows, by the panel's 280 points; the origin and the height stay as they were.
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
  // A second opening that was not ignored would widen the window by another 280 points and build a
  // new list, so both are compared.
  window->partsForTesting().panelHost.setKeyMappingPanelVisible(true);
  EXPECT_EQ(w().frame().size.width, closed.size.width + 280);
  EXPECT_EQ(panel().keyMappingListStackView(), stack);

  button("×").performClick();
  layOut();
  EXPECT_FALSE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  EXPECT_EQ(w().frame(), closed);
  EXPECT_EQ(window->partsForTesting().state.views.mainViewportContainer->frame(), video);
  EXPECT_TRUE(panelView().isHidden());
  // Closing takes the controls out as well as hiding the panel, so the accessors for the list and
  // the popup come back empty until the next opening.
  EXPECT_TRUE(panelView().subviews().empty());
  EXPECT_FALSE(panel().keyMappingListStackView());
  EXPECT_FALSE(panel().keyMappingPresetPopup());

  openPanel();
  EXPECT_NE(panel().keyMappingListStackView(), stack);  // every opening builds the panel anew
}

// The panel opens before any connect, so the overlay is already in the video when the first player
// view arrives and must still end up above it.
TEST_F(KeyMappingPanelTest, TheOverlayStaysAboveThePlayerViewAfterEveryReconnect) {
  openPanel();
  testing::addReadyDevice(h, "7");
  // The first round connects and the second reconnects, which has an earlier player view to
  // replace.
  for (int connect = 0; connect < 2; ++connect) {
    window->partsForTesting().state.views.reconnectButton->performClick();
    h.loop.runUntilIdle();
    const auto& inVideo = window->partsForTesting().state.views.mainView->subviews();
    // Exactly two views, the player view and the overlay: a third would mean that the player view
    // of the last connect was left behind.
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
  // Takes a device from not ready to playing. Until then the overlay must be hidden; becoming
  // ready brings the player view, and the first frame, reported here by hand, lifts the connection
  // overlay.
  auto videoGetsItsPlayer = [&](const std::string& id) {
    h.loop.runUntilIdle();
    EXPECT_TRUE(overlay->isHidden()) << "the connection overlay covers the markers, native key names included";
    h.framework.device(id)->becomeReady();
    h.loop.runUntilIdle();
    ASSERT_EQ(window->partsForTesting().state.views.mainView->subviews().size(), 2u);
    window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame(id, 0);
    layOut();
  };
  // Checks the order of the views and also a real hit test from the window's content view, which
  // would find the player view if that lay above the marker.
  auto markerTakesTheClick = [&] {
    EXPECT_EQ(window->partsForTesting().state.views.mainView->subviews().back(), overlay);
    EXPECT_FALSE(overlay->isHidden());
    auto marker = panel().markerFor(model().keyMappings[0].id);
    ASSERT_TRUE(marker);
    EXPECT_EQ(w().contentView()->hitTest(centreOf(*marker)), marker.get());
  };

  // The device is registered but not made ready, so the switch has to finish without a player
  // view.
  h.communicator->registerDevice("8", std::nullopt, std::nullopt, std::nullopt);
  window->switchCloudPhone(8, "eight");
  videoGetsItsPlayer("8");
  markerTakesTheClick();

  // The device goes away: the window offers Reconnect, which connects to a device that is not ready yet.
  h.communicator->removeDevice("8");
  EXPECT_FALSE(window->partsForTesting().state.views.reconnectButton->isHidden());
  // Registered again under the same id and again not ready, so the reconnect takes the same late
  // path as the switch did.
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

// Two taps on the disc tile still leave two mappings in all, the tap and one disc, and the markers
// follow the order of the mappings.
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
  // A new disc is 200 points across; a tap's marker is checked by height alone, as its width is
  // not fixed here.
  EXPECT_EQ(markers[1]->frame().size, (ui::Size{200, 200}));
  EXPECT_EQ(markers[0]->frame().size.height, 42);
  EXPECT_EQ(markers[0]->displayTitle(), "未设置");

  // Each marker is centred on its normalised point, counted from the video's top-left corner.
  const ui::Size video = panel().keyMappingOverlayContainer()->bounds().size;
  for (const auto& [marker, item] : {std::pair{markers[0], tap}, std::pair{markers[1], disc}}) {
    const ui::Rect frame = marker->frame();
    EXPECT_NEAR(frame.midX(), item.normalizedPoint.x * video.width, 1e-6);
    // The frame's y counts from the bottom, so the height less midY gives the distance from the
    // top that the point stores.
    EXPECT_NEAR(video.height - frame.midY(), item.normalizedPoint.y * video.height, 1e-6);
  }
  // The disc is the last mapping, so the last line printed is its own. Each direction carries both
  // codes: W is 13 on the Mac and 87 on Windows.
  EXPECT_THAT(printed.back(), HasSubstr("[KEYMAPPING] id=" + disc.id + " type=move key=WASD"));
  EXPECT_THAT(printed.back(), HasSubstr("directions=up:W(mac:13,win:87),left:A(mac:0,win:65)"));
}

TEST_F(KeyMappingPanelTest, ALiveResizeMovesTheMarkersToTheNewVideoOnceItEnds) {
  openPanel();
  button("普通点击").performClick();
  layOut();
  // Looks the marker up on each call, since a refresh in between may have put another one in its
  // place.
  const auto markerX = [this] { return panel().markers().at(0)->frame().midX(); };
  const NormalizedPoint point = model().keyMappings.at(0).normalizedPoint;
  const double before = markerX();

  w().handleLiveResizeStarted();
  // The size asked for goes through handleResizeRequest first, and its answer, not the request,
  // becomes the new frame.
  w().handleFrameChanged(ui::Rect{w().frame().origin, w().handleResizeRequest({w().frame().size.width + 200, 1000})});
  layOut();
  EXPECT_EQ(markerX(), before) << "markers wait for the end of the drag";

  w().handleLiveResizeEnded();
  layOut();
  const ui::Size video = panel().keyMappingOverlayContainer()->bounds().size;
  // Guards the next check: if the video had kept its size, a marker that never moved would pass
  // it.
  EXPECT_NE(markerX(), before);
  EXPECT_NEAR(markerX(), point.x * video.width, 1e-6);
  EXPECT_NEAR(video.height - panel().markers().at(0)->frame().midY(), point.y * video.height, 1e-6);
}

// One marker goes through a plain drag, a drag past the corner and a short press. The first two
// change its point and start no capture; the last starts a capture and leaves the point alone.
TEST_F(KeyMappingPanelTest, DraggingAMarkerMovesItsPointAndAShortPressEditsItsKey) {
  openPanel();
  button("普通点击").performClick();
  layOut();
  const std::string id = model().keyMappings[0].id;
  auto marker = panel().markerFor(id);
  ASSERT_TRUE(marker);
  const auto& overlay = *panel().keyMappingOverlayContainer();
  const ui::Size video = overlay.bounds().size;

  // The press is on the marker's centre, so the stored point ends up exactly where the pointer is
  // let go.
  const ui::Point start = centreOf(*marker);
  mouse(ui::EventType::leftMouseDown, start);
  const ui::Point target = windowPointOf(overlay, {video.width * 0.25, video.height * 0.6});  // 0.4 from the top
  mouse(ui::EventType::leftMouseDragged, target);
  mouse(ui::EventType::leftMouseUp, target);
  EXPECT_NEAR(model().keyMappings[0].normalizedPoint.x, 0.25, 1e-9);
  EXPECT_NEAR(model().keyMappings[0].normalizedPoint.y, 0.4, 1e-9);
  EXPECT_FALSE(model().pendingKeyCapture);
  layOut();
  // Looked up again because the drag's refresh may have replaced the marker.
  marker = panel().markerFor(id);
  EXPECT_NEAR(marker->frame().midX(), video.width * 0.25, 1e-6);

  // Past the overlay's edge the stored point stops at 0 and 1.
  mouse(ui::EventType::leftMouseDown, centreOf(*marker));
  // 40 points left of the video and 40 above its top would give negative values for both x and y,
  // so both stop at 0.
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
  // The pointer did move 4 points, but a press taken as a click must not shift the mapping.
  EXPECT_EQ(model().keyMappings[0].normalizedPoint, (NormalizedPoint{0, 0}));
}

TEST_F(KeyMappingPanelTest, AMarkerDragTheWindowLosesTheInputOfGoesBackAndItsLateReleaseEditsNothing) {
  // Four ways for the window to stop receiving a drag halfway. The loop below expects the same
  // outcome from all of them: the old point back and no key capture.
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
    // The drag writes to the model while it is still going on. Without this check, a drag that
    // never took hold would pass as one that was undone.
    ASSERT_NE(model().keyMappings[0].normalizedPoint, before);

    way.go(w());
    EXPECT_EQ(model().keyMappings[0].normalizedPoint, before);
    // The button comes up only after the drag was given up, so the release belongs to no press.
    mouse(ui::EventType::leftMouseUp, target);
    EXPECT_EQ(model().keyMappings[0].normalizedPoint, before);
    EXPECT_FALSE(model().pendingKeyCapture) << "the late release was taken for a click on the marker";
    // Brings the window back for the next round. A minimised one has to be restored before it is
    // ordered to the front.
    if (w().isMiniaturized()) {
      w().deminiaturize();
    }
    w().makeKeyAndOrderFront();
    layOut();
    EXPECT_NEAR(panel().markerFor(id)->frame().midX(), xBefore, 1e-6);
  }
}

// Follows both ways to a key: a click on a tap captures at once, while a click on a disc first
// opens the pop-over, where a button picks the direction.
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
  // The centre is worked out afresh for the release, as the press may have refreshed the markers.
  mouse(ui::EventType::leftMouseUp, centreOf(*panel().markerFor(tapID)));
  ASSERT_TRUE(model().pendingKeyCapture);
  EXPECT_FALSE(panel().markerFor(tapID)->closeButton()->isHidden());  // the marker being given a key shows it
  // 12 is the Mac key code of Q. The time advanced after it lets the capture finish before the
  // result is read.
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
  // A button's identifier joins the mapping's id and the direction with a bar; this is what
  // captureKeyMappingKeyClick reads to know which key to capture.
  EXPECT_THAT(identifiers, ElementsAre(discID + "|up", discID + "|left", discID + "|down", discID + "|right"));
  auto* up = findButton(*popover->contentView(), "W");
  EXPECT_EQ(up->toolTip(), "上方向");
  up->performClick();
  ASSERT_TRUE(model().pendingKeyCapture);
  EXPECT_EQ(model().pendingKeyCapture->direction, KeyMappingDirection::up);
  // The pop-over closes but the panel keeps it, and the pointer to its button relies on that.
  EXPECT_EQ(up->title(), "按下键盘按键");
  EXPECT_FALSE(popover->isShown());

  // An identifier naming no direction captures the item's own key; one that is no UUID does nothing.
  ui::Button odd;
  odd.setIdentifier(discID + "|sideways");
  panel().captureKeyMappingKeyClick(odd);
  EXPECT_EQ(model().pendingKeyCapture->direction, std::nullopt);
  // Ends the running capture, so that the last check can only fail if the bad identifier starts a
  // new one.
  model().cancelKeyCapture();
  odd.setIdentifier("not-a-uuid|up");
  panel().captureKeyMappingKeyClick(odd);
  EXPECT_FALSE(model().pendingKeyCapture);
}

// Hover, click and capture each show a marker's close button, and the test tells apart when it
// goes: at once when the pointer leaves or enters another marker, or by a timer when no pointer is
// there.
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
  // 2.9 and then 0.2 seconds put one check just before the three-second mark and the other just
  // after it.
  h.loop.advance(platform::seconds(2.9));
  EXPECT_FALSE(panel().markerFor(b)->closeButton()->isHidden());
  h.loop.advance(platform::seconds(0.2));
  EXPECT_TRUE(panel().markerFor(b)->closeButton()->isHidden());

  // The capture is started on the model, so the panel needs the refresh below before its markers
  // show it.
  model().beginKeyCapture(b, std::nullopt);
  panel().refreshKeyMappingPanel();
  panel().markerFor(b)->mouseEntered({});
  h.loop.advance(platform::seconds(5));
  EXPECT_FALSE(panel().markerFor(b)->closeButton()->isHidden());  // still choosing B's key
  // Leaving hides the button even though the capture was not cancelled.
  panel().markerFor(b)->mouseExited({});
  EXPECT_TRUE(panel().markerFor(b)->closeButton()->isHidden());

  panel().markerFor(a)->mouseEntered({});
  panel().markerFor(a)->closeButton()->performClick();
  ASSERT_EQ(model().keyMappings.size(), 1u);
  // The count alone would not show which mapping went; the id proves that A was deleted and B
  // kept.
  EXPECT_EQ(model().keyMappings[0].id, b);
  EXPECT_EQ(panel().markers().size(), 1u);
}

// Sends single wheel events to a disc and then to a tap, which has no radius to change.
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
  // One step changes the radius by 0.01, and the result is held between 0.06 and 0.2: 0.065 less a
  // step would be 0.055 and stops at 0.06. A sideways scroll counts with its sign turned round, so
  // -1 takes 0.12 to 0.13 and 1 takes it to 0.11. No movement changes nothing.
  for (const auto& [from, deltaX, deltaY, expected] : {Case{0.12, 0, 1, 0.13}, Case{0.065, 0, -1, 0.06},
                                                      Case{0.06, 0, -1, 0.06}, Case{0.195, 0, 3, 0.2},
                                                      Case{0.2, 0, 1, 0.2}, Case{0.12, -1, 0, 0.13},
                                                      Case{0.12, 1, 0, 0.11}, Case{0.12, 0, 0, 0.12}}) {
    // Sets the start value for each case, so no case depends on where the one before it ended.
    model().keyMappingWithID(disc)->moveRadius = from;
    ui::ScrollEvent scroll;
    scroll.scrollingDeltaX = deltaX;
    scroll.scrollingDeltaY = deltaY;
    panel().markerFor(disc)->scrollWheel(scroll);
    EXPECT_NEAR(*model().keyMappingWithID(disc)->moveRadius, expected, 1e-9) << from << " " << deltaX << " " << deltaY;
  }
  // Kept to be compared by identity: the same marker coming back shows that it was not rebuilt.
  const auto tapMarker = panel().markerFor(tap);
  ui::ScrollEvent scroll;
  scroll.scrollingDeltaY = 1;
  tapMarker->scrollWheel(scroll);
  EXPECT_EQ(panel().markerFor(tap), tapMarker);  // no refresh for a tap
}

}  // namespace
}  // namespace kz
