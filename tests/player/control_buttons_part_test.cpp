/*
 * Tests the control buttons as a part on their own, with a recording hook in place of each
 * neighbour they act through. A click goes through the real button into the part, which reads the
 * view model, the idle state and the panel's visibility, and the hook it then calls appends a line
 * to the step list. The tests compare that whole list, so a missing, extra or misplaced call
 * fails.
 */
#include "player_part_fixture.h"

#include "platform/notification_center.h"
#include "player/control_buttons.h"
#include "player/window_active_manager.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

class ControlButtonsPartTest : public testing::PlayerPartFixture {
 protected:
  // The containers have to exist before the buttons are laid out in them. Device 7 is made active
  // because buttons ignore clicks for an inactive device.
  ControlButtonsPartTest() {
    views.bottomButtonsContainer = std::make_shared<platform::ui::View>();
    views.rightButtonsContainer = std::make_shared<platform::ui::View>();
    active.setActiveDevice(7);
    buttons.buildControlButtons();
    buttons.layoutControlButtons();
  }
  void click(ControlButtonID id) { buttons.controlButton(id)->performClick(); }

  // Members are built in this order: the manager needs the notifications, and the buttons need the
  // manager.
  platform::NotificationCenter notifications;
  WindowActiveManager active{notifications};
  bool panelOpen = false;
  std::vector<std::string> steps;
  ControlButtons buttons{{.window = *window,
                          .shownDevice = shownDevice,
                          .viewModel = viewModel,
                          .views = views,
                          .idle = idle,
                          .device = device,
                          .activeManager = active,
                          .mainQueue = h.loop,
                          .pageMessages = nullptr,
                          .saveSnapshot = nullptr,
                          .application = &application,
                          .resources = KZ_SOURCE_RESOURCES_DIR,
                          .lifetime = lifetime(),
                          .hooks = {.isKeyMappingPanelVisible = [this] { return panelOpen; },
                                    .setKeyMappingPanelVisible =
                                        [this](bool visible) {
                                          // Storing the value lets the next click find the panel
                                          // open and close it.
                                          panelOpen = visible;
                                          steps.push_back(visible ? "open panel" : "close panel");
                                        },
                                    .startKeyMappingGameMatching = [this] { steps.push_back("match game"); },
                                    .setOrientation = [this](bool landscape, bool, double degrees) {
                                      // The cast drops the decimals that to_string would print for
                                      // a double, giving "landscape 90".
                                      steps.push_back((landscape ? "landscape " : "portrait ") +
                                                      std::to_string(int(degrees)));
                                    }}}};
};

TEST_F(ControlButtonsPartTest, TheTableHoldsTwelveButtonsInDeclarationOrderNamedByTheirRawValue) {
  const auto table = buttons.makeControlButtonDescriptors();
  ASSERT_EQ(table.size(), 12u);
  // The index is cast to an id, so the enumeration must run from 0 without gaps; 0 to 2 are the
  // bottom bar.
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto id = static_cast<ControlButtonID>(i);
    EXPECT_EQ(table[i].id, id);
    EXPECT_EQ(table[i].imageName, rawValue(id));
    EXPECT_EQ(controlButtonIDFromRawValue(rawValue(id)), id);
    EXPECT_EQ(table[i].placement, i < 3 ? ControlButtonPlacement::bottom : ControlButtonPlacement::right);
    // The navigation keys show only their image; every column button has a caption.
    EXPECT_EQ(static_cast<bool>(table[i].titleProvider), i >= 3) << rawValue(id);
  }
  EXPECT_FALSE(controlButtonIDFromRawValue("Back"));
  EXPECT_FALSE(controlButtonIDFromRawValue(""));
}

TEST_F(ControlButtonsPartTest, TheKeyMappingAndRotationButtonsActThroughTheOtherParts) {
  click(ControlButtonID::keyboardMapping);
  click(ControlButtonID::keyboardMapping);
  click(ControlButtonID::rotation);
  // The orientation hook just records, so the first rotation left the model in portrait. It is
  // turned by hand here to make the second click go back.
  viewModel.isLandscape = true;
  click(ControlButtonID::rotation);
  EXPECT_EQ(steps, (std::vector<std::string>{"open panel", "match game", "close panel", "landscape 90", "portrait 0"}));

  // An idle-disconnected device keeps its orientation, but its plans stay editable.
  steps.clear();
  // The panel was closed above, so the mapping click opens it, while the rotation click must add
  // no step.
  idle.disconnected = true;
  click(ControlButtonID::rotation);
  click(ControlButtonID::keyboardMapping);
  EXPECT_EQ(steps, (std::vector<std::string>{"open panel", "match game"}));
}

TEST_F(ControlButtonsPartTest, AClosedWindowsButtonsDoNothing) {
  windowAlive.reset();
  click(ControlButtonID::keyboardMapping);
  click(ControlButtonID::rotation);
  EXPECT_TRUE(steps.empty());
}

}  // namespace
}  // namespace kz
