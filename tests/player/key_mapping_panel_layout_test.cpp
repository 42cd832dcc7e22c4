#include "key_mapping_panel_fixture.h"

#include "platform/ui/text_metrics.h"

#include <gmock/gmock.h>

namespace kz {
namespace {

using ::testing::HasSubstr;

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

}  // namespace
}  // namespace kz
