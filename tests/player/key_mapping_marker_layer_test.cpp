/*
 * Exercises the layer that draws key mapping markers over the video: which mappings it shows,
 * where it places them, and how dragging, clicking and the wheel change them. The layer reads its
 * items from the view model and asks its owner whether it is editing. User actions on a marker
 * change the model's item and are reported to the owner, which here just records them. Refreshes
 * and delayed hiding run on a fake loop, so tests advance time themselves. Events are handed
 * straight to a marker view, with no hit testing in between.
 */
#include "player/key_mapping_marker_layer.h"

#include "keymapping/key_mapping_view_model_fixture.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/text_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

namespace ui = platform::ui;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::movePad;
using testing::tapItem;

// The editor as the layer sees it: what it shows, and what the user did to the markers.
struct RecordingOwner final : KeyMappingMarkerOwner {
  bool isEditingMarkers() const override { return editing; }
  bool showsAppliedMarkers() const override { return applied; }
  void markerItemChanged() override { ++itemChanges; }
  void markerCloseClicked(const std::string& mappingID) override { closed.push_back(mappingID); }
  void markerClicked(const std::string& mappingID, KeyMappingMarkerView&) override { clicked.push_back(mappingID); }
  void directionKeyClicked(ui::Button& key) override { directionKeys.push_back(key.identifier()); }

  // These two flags choose what the layer shows, editing for the working copy and applied for the
  // applied mappings. They are read again at a refresh, so a test changes them and then refreshes.
  bool editing = true;
  bool applied = false;
  int itemChanges = 0;
  std::vector<std::string> closed;
  std::vector<std::string> clicked;
  std::vector<std::string> directionKeys;
};

// A 400 x 300 video with the layer's overlay over it.
class KeyMappingMarkerLayerTest : public ::testing::Test {
 protected:
  KeyMappingMarkerLayerTest() {
    // The size is set before the overlay is attached. With 400 by 300, a normalised point converts
    // easily: 0.25, 0.25 is 100, 75 from the top-left corner.
    video->setFrame(ui::Rect::make(0, 0, 400, 300));
    layer.attachOverlayToVideo();
  }

  std::vector<std::string> markerIDs() const {
    std::vector<std::string> ids;
    for (const auto& marker : layer.markers()) {
      ids.push_back(marker->identifier());
    }
    return ids;
  }
  // Places the markers, and again after the layout that finds the overlay at its size.
  void refresh() {
    layer.refreshKeyMappingMarkers();
    video->layoutSubtreeIfNeeded();
    runLoop.runUntilIdle();
    video->layoutSubtreeIfNeeded();
  }
  // Replaces the whole working copy, so the item is keyMappings[0] afterwards and its marker is
  // the only one.
  std::shared_ptr<KeyMappingMarkerView> onlyMarkerOf(const KeyMappingItem& item) {
    model.keyMappings = {item};
    refresh();
    return layer.markerFor(item.id);
  }
  // A point of the video in window coordinates, from its top-left corner.
  static ui::Event mouseAt(ui::EventType type, double left, double top) {
    // Window coordinates count y from the bottom, hence the flip: 75 from the top becomes 225. A
    // negative top gives a y above 300, outside the video.
    return ui::Event::mouse(type, {left, 300 - top});
  }

  testing::FakeRunLoop runLoop;
  testing::RecordingPlanStore store;
  KeyMappingViewModel model{runLoop, store};
  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<ui::View> video = std::make_shared<ui::View>();
  std::vector<std::string> lines;
  // The layer is declared last because it is built from the members above it, and being last it is
  // also destroyed before them. It doesn't keep the owner alive; the test that resets the owner
  // depends on that.
  KeyMappingMarkerLayer layer{{
      .owner = owner,
      .viewModel = model,
      .mainQueue = runLoop,
      .mainView = video,
      .printLine = [this](const std::string& line) { lines.push_back(line); },
  }};
};

TEST_F(KeyMappingMarkerLayerTest, ShowsTheWorkingCopyWhileEditingAndTheAppliedMappingsOnlyWhenAsked) {
  const auto working = tapItem(12, 81, "Q");
  const auto applied = tapItem(14, 69, "E");
  // The two lists hold different items, so the marker ids tell which list was used.
  model.keyMappings = {working};
  model.appliedKeyMappings = {applied};

  refresh();
  EXPECT_THAT(markerIDs(), ElementsAre(working.id));
  EXPECT_FALSE(layer.overlay()->isHidden());
  EXPECT_TRUE(layer.overlay()->allowsMarkerInteraction());

  // With both flags off there are no markers and the overlay itself is hidden. With applied on,
  // the markers are for looking at only: the overlay turns interaction off.
  owner->editing = false;
  refresh();
  EXPECT_TRUE(markerIDs().empty());
  EXPECT_TRUE(layer.overlay()->isHidden());

  owner->applied = true;
  refresh();
  EXPECT_THAT(markerIDs(), ElementsAre(applied.id));
  EXPECT_FALSE(layer.overlay()->isHidden());
  EXPECT_FALSE(layer.overlay()->allowsMarkerInteraction());

  // A covered video hides the markers; uncovered, they come back above a player view put in meanwhile.
  layer.setVideoCovered(true);
  EXPECT_TRUE(layer.overlay()->isHidden());
  // The new view is added above the overlay while the video is covered. Uncovering must do more
  // than unhide, or the markers would sit beneath it; the overlay has to be the last subview
  // again.
  video->addSubview(std::make_shared<ui::View>());
  layer.setVideoCovered(false);
  EXPECT_FALSE(layer.overlay()->isHidden());
  EXPECT_EQ(video->subviews().back(), layer.overlay());
}

TEST_F(KeyMappingMarkerLayerTest, MarkersSitOnTheirPointsAndMoveInsideTheVideoAtItsEdge) {
  auto centre = tapItem(12, 81, "Q");
  centre.normalizedPoint = {0.5, 0.25};
  auto corner = tapItem(14, 69, "E");
  corner.normalizedPoint = {1, 1};
  model.keyMappings = {centre, corner};
  refresh();

  // The centre marker's middle is 0.5 × 400 = 200 across and 0.25 × 300 = 75 down, which is 225
  // counted from the bottom.
  const ui::Rect placed = layer.markerFor(centre.id)->frame();
  EXPECT_DOUBLE_EQ(placed.midX(), 200);
  EXPECT_DOUBLE_EQ(placed.midY(), 300 - 75);  // the model counts y up
  // A marker centred on 1, 1 would hang over the right and bottom edges, so it is moved inwards.
  // The mapping's own point isn't what moves here, just the frame.
  const ui::Rect inside = layer.markerFor(corner.id)->frame();
  EXPECT_LE(inside.maxX(), 400);
  EXPECT_GE(inside.minY(), 0);
  // The last two printed lines belong to the two markers in list order, centre and then corner.
  // Earlier lines come from the first placement in refresh.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[lines.size() - 2], HasSubstr("clamped=false"));
  EXPECT_THAT(lines.back(), HasSubstr("clamped=true"));
}

TEST_F(KeyMappingMarkerLayerTest, ADragMovesTheItemsPointWithinTheVideoAndReportsOnlyTheFinishedDrag) {
  const auto item = tapItem(12, 81, "Q");
  auto marker = onlyMarkerOf(item);

  marker->mouseDown(mouseAt(ui::EventType::leftMouseDown, 120, 90));
  marker->mouseDragged(mouseAt(ui::EventType::leftMouseDragged, 100, 75));
  // The pointer at 100, 75 gives 100 / 400 and 75 / 300. The model follows during the drag, but
  // the owner hears nothing until the button goes up.
  EXPECT_NEAR(model.keyMappings[0].normalizedPoint.x, 0.25, 1e-9);
  EXPECT_NEAR(model.keyMappings[0].normalizedPoint.y, 0.25, 1e-9);
  EXPECT_EQ(owner->itemChanges, 0);

  marker->mouseUp(mouseAt(ui::EventType::leftMouseUp, 500, -20));  // past the video's right and top edges
  // The release at 500, -20 is cut to the video, giving exactly 1 and 0. It ends the drag with one
  // change report and must not count as a click as well.
  EXPECT_EQ(model.keyMappings[0].normalizedPoint.x, 1);
  EXPECT_EQ(model.keyMappings[0].normalizedPoint.y, 0);
  EXPECT_EQ(owner->itemChanges, 1);
  EXPECT_TRUE(owner->clicked.empty());

  // A press without a drag is a click.
  marker->mouseDown(mouseAt(ui::EventType::leftMouseDown, 120, 90));
  // The pointer shifts by one point, but no drag event came between, so this is still a click.
  marker->mouseUp(mouseAt(ui::EventType::leftMouseUp, 121, 90));
  EXPECT_THAT(owner->clicked, ElementsAre(item.id));
}

TEST_F(KeyMappingMarkerLayerTest, TheWheelResizesOnlyADiscAndWithinItsRange) {
  const auto tap = tapItem(12, 81, "Q");
  const auto disc = movePad();
  model.keyMappings = {tap, disc};
  refresh();
  auto turn = [&](const std::string& id, double delta, int times) {
    ui::ScrollEvent scroll;
    scroll.scrollingDeltaY = delta;
    for (int index = 0; index < times; ++index) {
      // The marker is looked up for each step, so the loop keeps working if a step replaces the
      // marker view.
      layer.markerFor(id)->scrollWheel(scroll);
    }
  };

  // A tap mapping has no disc to resize, so the wheel neither changes its radius nor reports a
  // change.
  turn(tap.id, 1, 1);
  EXPECT_EQ(owner->itemChanges, 0);
  EXPECT_EQ(model.keyMappings[0].moveRadius, tap.moveRadius);

  turn(disc.id, 1, 1);
  // One step is worth 0.01. Thirty steps up would add 0.3 and stop at the upper limit of 0.2;
  // forty down from there would remove 0.4 and stop at 0.06.
  EXPECT_NEAR(*model.keyMappings[1].moveRadius, kDefaultMoveRadius + 0.01, 1e-9);
  EXPECT_EQ(owner->itemChanges, 1);
  turn(disc.id, 1, 30);
  EXPECT_NEAR(*model.keyMappings[1].moveRadius, 0.2, 1e-9);
  turn(disc.id, -1, 40);
  EXPECT_NEAR(*model.keyMappings[1].moveRadius, 0.06, 1e-9);
}

TEST_F(KeyMappingMarkerLayerTest, CloseButtonsHideAfterTheirDelayUnlessTheKeyIsBeingChosen) {
  const auto first = tapItem(12, 81, "Q");
  const auto second = tapItem(14, 69, "E");
  model.keyMappings = {first, second};
  refresh();

  layer.markerFor(first.id)->mouseDown(mouseAt(ui::EventType::leftMouseDown, 120, 90));
  EXPECT_FALSE(layer.markerFor(first.id)->closeButton()->isHidden());
  // Checks just before the delay and then 0.1 s after it, so a button that hides too early is
  // noticed as well as one that never hides.
  runLoop.advance(platform::seconds(KeyMappingMarkerLayer::kCloseButtonHideDelay - 0.1));
  EXPECT_FALSE(layer.markerFor(first.id)->closeButton()->isHidden());
  runLoop.advance(platform::seconds(0.2));
  EXPECT_TRUE(layer.markerFor(first.id)->closeButton()->isHidden());

  // While the second mapping waits for its key, the delay passes without hiding its button, and a
  // click on it still reports the mapping's id.
  model.beginKeyCapture(second.id, std::nullopt);
  layer.markerFor(second.id)->mouseDown(mouseAt(ui::EventType::leftMouseDown, 120, 90));
  runLoop.advance(platform::seconds(KeyMappingMarkerLayer::kCloseButtonHideDelay + 1));
  EXPECT_FALSE(layer.markerFor(second.id)->closeButton()->isHidden());

  layer.markerFor(second.id)->closeButtonClick();
  EXPECT_THAT(owner->closed, ElementsAre(second.id));
}

TEST_F(KeyMappingMarkerLayerTest, NothingStoredOrPostedActsOnceTheOwnerIsGone) {
  const auto item = tapItem(12, 81, "Q");
  auto marker = onlyMarkerOf(item);
  // Two things are left pending before the owner goes: the delayed hiding of the close button and
  // a posted refresh.
  marker->mouseDown(mouseAt(ui::EventType::leftMouseDown, 120, 90));
  layer.scheduleKeyMappingOverlayRefresh();
  const auto before = layer.markers();

  owner.reset();
  runLoop.advance(platform::seconds(KeyMappingMarkerLayer::kCloseButtonHideDelay + 1));
  // The marker outlives the owner, so its own callbacks have to cope with the owner being gone
  // too. The close button that is still visible below shows that the delayed hiding did nothing
  // either.
  marker->closeButtonClick();
  marker->mouseUp(mouseAt(ui::EventType::leftMouseUp, 10, 10));
  EXPECT_EQ(layer.markers(), before);  // the posted refresh did not rebuild them
  EXPECT_FALSE(marker->closeButton()->isHidden());
}

TEST(KeyMappingMarkerSize, FollowsTheKeyTextAndTheDiscRadius) {
  ui::HeadlessWindowHost host;
  ui::Application application(host);
  // Fixed text widths make the results independent of the fonts installed.
  host.setTextMeasurer([](const std::string& text, const ui::Font&) {
    return ui::Size{text == "LONG" ? 80.0 : 10.0, 18};
  });
  auto tap = KeyMappingItem::make(KeyMappingType::tap, {});
  tap.keyDisplayName = "A";
  // The width is the text plus 12, but at least 42: "A" gives 10 + 12 = 22 and is raised to 42,
  // "LONG" gives 80 + 12 = 92. The height stays at 42.
  EXPECT_EQ(KeyMappingMarkerLayer::keyMappingMarkerWidth(tap), 42);
  tap.keyDisplayName = "LONG";
  EXPECT_EQ(KeyMappingMarkerLayer::keyMappingMarkerWidth(tap), 92);
  EXPECT_EQ(KeyMappingMarkerLayer::keyMappingMarkerHeight(tap), 42);
  host.setTextMeasurer({});

  auto disc = KeyMappingItem::make(KeyMappingType::move, {});
  for (const auto& [radius, size] : std::initializer_list<std::pair<std::optional<double>, double>>{
           {std::nullopt, 200}, {0.06, 100}, {0.15, 250}, {0.2, 260}, {0.03, 96}}) {
    // The size grows in proportion to the radius, 0.06 to 100 and 0.15 to 250, and is kept between
    // 96 and 260. A radius of 0.2 would give about 333 and is cut to 260; 0.03 would give 50 and
    // is raised to 96. Without a radius the default one applies, giving 200.
    disc.moveRadius = radius;
    EXPECT_NEAR(KeyMappingMarkerLayer::keyMappingMarkerWidth(disc), size, 1e-9);
    EXPECT_NEAR(KeyMappingMarkerLayer::keyMappingMarkerHeight(disc), size, 1e-9);
  }
}

}  // namespace
}  // namespace kz
