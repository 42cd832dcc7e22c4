/*
 * Tests the control buttons inside a complete player window, from the click to what leaves the
 * program. Clicks go through the window's real parts and end as calls recorded by the simulated
 * framework, as messages to the page, as files in a temporary home or as changes to the window
 * itself. Much of that work runs on the simulated loop, so tests drain the loop before they count
 * results, and clear the recorded calls first so that opening the window does not add to the
 * count.
 */
#include "support/play_test_support.h"
#include "support/player_window_fixture.h"

#include "foundation/hex_color.h"
#include "foundation/language_manager.h"
#include "platform/shared_instance.h"
#include "platform/ui/text_metrics.h"
#include "support/temp_home.h"
#include "webcontent/image_save_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using platform::ui::Button;
using platform::ui::Rect;
using platform::ui::View;
using testing::PlayerWindowFixture;
using ID = ControlButtonID;

// Inside this unnamed namespace the name means the fixture and hides the player's class of the
// same name. The part under test is reached through the window's partsForTesting().
class ControlButtons : public PlayerWindowFixture {
 protected:
  // Presses the button object directly, so it works for the install button too, which sits in no
  // bar.
  static void click(AspectRatioWindowController& window, ID id) {
    window.partsForTesting().buttons.controlButton(id)->performClick();
  }

  // Picks the function key calls made for one device, in the form the framework recorded them, so
  // a test can compare key and state together.
  std::vector<nlohmann::json> functionKeys(const std::string& deviceID) {
    return testing::callsNamed(h.framework, deviceID, "sendFunctionKey");
  }
};

// Expects a list made up of buttons: the result of the cast is used without a check. The order of
// the names is the order of the subviews, which is the order on screen.
std::vector<std::string> imageNames(const std::vector<std::shared_ptr<View>>& views) {
  std::vector<std::string> names;
  for (const auto& view : views) {
    names.push_back(std::dynamic_pointer_cast<Button>(view)->imageName());
  }
  return names;
}

TEST_F(ControlButtons, TheBarsHoldTheirButtonsInOrderWithoutTheInstallButton) {
  // The manager is the shared instance for as long as the installation lives. Both are declared
  // before the window and so outlive it, which keeps the captions' source in place while the
  // window exists.
  LanguageManager language{notifications, KZ_SOURCE_RESOURCES_DIR};
  platform::Installation<LanguageManager> installed{language};
  auto window = open(7);
  for (const auto name : {"back", "next", "keyboardMapping", "install"}) {
    ASSERT_TRUE(controlButtonIDFromRawValue(name).has_value()) << name;
    EXPECT_EQ(rawValue(*controlButtonIDFromRawValue(name)), name);
    EXPECT_NE(window->partsForTesting().buttons.controlButton(*controlButtonIDFromRawValue(name)), nullptr) << name;
  }
  EXPECT_FALSE(controlButtonIDFromRawValue("Back").has_value());

  EXPECT_THAT(imageNames(window->partsForTesting().state.views.bottomButtonsContainer->subviews()),
              ElementsAre("back", "home", "overview"));
  EXPECT_THAT(
      imageNames(window->partsForTesting().state.views.rightButtonsContainer->subviews()),
      ElementsAre("ping", "volumeUp", "volumeDown", "rotation", "snapshot", "keyboardMapping", "previous", "next"));
  EXPECT_EQ(window->partsForTesting().buttons.controlButtons(),
            window->partsForTesting().state.views.rightButtonsContainer->subviews());
  // The button exists and has a raw name like the others, but it was put into no container.
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::install)->superview(), nullptr);
  // Captions are keys of the language bundles: the Chinese bundle's text for "音量high".
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::volumeUp)->title(), "音量+");
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::next)->title(), "下一台");
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::back)->title(), "");
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::volumeUp)->imagePosition(),
            Button::ImagePosition::imageAbove);
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::home)->imagePosition(),
            Button::ImagePosition::imageOnly);

  // Frames are worked out during layout, so without this call the sizes below would not be settled
  // yet.
  window->window()->layoutIfNeeded();
  // The bottom buttons share the bar; the column's buttons are 40 high, 6 apart, from the top.
  const auto bottom = window->partsForTesting().state.views.bottomButtonsContainer->subviews();
  // Three equal shares of 372.5 are about 124.17 each, so the buttons start at 0, 124.17 and
  // 248.33. The tolerance allows for rounding in the division.
  for (std::size_t i = 0; i < bottom.size(); ++i) {
    EXPECT_NEAR(bottom[i]->frame().size.width, 372.5 / 3, 1e-9);
    EXPECT_NEAR(bottom[i]->frame().minX(), 372.5 / 3 * static_cast<double>(i), 1e-9);
    EXPECT_EQ(bottom[i]->frame().size.height, 30);
  }
  const auto column = window->partsForTesting().state.views.rightButtonsContainer;
  const auto right = column->subviews();
  // The y axis points up, so the column is measured down from its top edge. One step is 40 + 6 =
  // 46: the first button's top is at the container's maxY, the second's 46 below it and the
  // eighth's 322 below it.
  for (std::size_t i = 0; i < right.size(); ++i) {
    EXPECT_EQ(right[i]->frame().size, (platform::ui::Size{40, 40}));
    EXPECT_NEAR(right[i]->frame().maxY(), column->bounds().maxY() - 46 * static_cast<double>(i), 1e-9);
  }
}

TEST_F(ControlButtons, ThePingButtonShowsTheRoundTripTimeInItsBandColour) {
  auto window = open(7);
  const struct {
    std::int64_t rtt;
    const char* title;
    const char* colour;
  } cases[] = {
      {199, "199ms", "#37C98C"}, {200, "200ms", "#FE9800"}, {399, "399ms", "#FE9800"},
      {400, "400ms", "#FE3D00"}, {1500, "999ms", "#FE3D00"}, {-5, "0ms", "#37C98C"},
  };
  for (const auto& c : cases) {
    window->partsForTesting().state.viewModel.currentRTT = c.rtt;
    window->partsForTesting().buttons.updatePingButtonAppearance();
    const auto& ping = *window->partsForTesting().buttons.controlButton(ControlButtonID::ping);
    EXPECT_EQ(ping.title(), c.title);
    // The tint and the title's own colour are separate values on the button, so both have to
    // follow the band.
    EXPECT_EQ(ping.contentTintColor(), colorFromHex(c.colour, 1)) << c.rtt;
    EXPECT_EQ(ping.attributedTitle()->foregroundColor, colorFromHex(c.colour, 1)) << c.rtt;
  }
  // A low window has no room for the unit.
  auto& w = *window->window();
  window->partsForTesting().state.viewModel.currentRTT = 85;
  // Lifts the minimum size, which could otherwise keep the window from becoming as low as the next
  // lines ask.
  w.setMinSize({});
  // The limit lies between 421 and 420. No appearance update is called here, so the resize itself
  // has to rewrite the title.
  w.setFrame(Rect{w.frame().origin, {w.frame().size.width, 421}});
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ControlButtonID::ping)->title(), "85ms");
  w.setFrame(Rect{w.frame().origin, {w.frame().size.width, 420}});
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ControlButtonID::ping)->title(), "85");
}

TEST_F(ControlButtons, ALanguageChangeRetitlesTheCaptionedButtons) {
  auto window = open(7);
  // Titles that no language contains: if one is still there after the notification, that button
  // was not rewritten.
  window->partsForTesting().buttons.controlButton(ID::snapshot)->setTitle("stale");
  window->partsForTesting().buttons.controlButton(ID::back)->setTitle("stale");
  window->partsForTesting().state.viewModel.currentRTT = 30;
  notifications.post("languageDidChange");
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::snapshot)->title(), "截图");
  // A button without a caption goes back to an empty title, not to its image name.
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::back)->title(), "");
  // The ping title is not a translated caption; it is built again from the current round trip
  // time.
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ControlButtonID::ping)->title(), "30ms");
}

// The column is 40 points wide: every caption, whichever language it comes in, fits it or is the smallest size.
TEST_F(ControlButtons, EveryCaptionFitsItsColumn) {
  auto window = open(7);
  // A font on the attributed title takes precedence over the button's own, as it is the one the
  // text is drawn with. Measuring with the other could pass a caption that overflows.
  auto fits = [](const Button& button) {
    const auto& attributed = button.attributedTitle();
    const auto font = attributed && attributed->font ? *attributed->font : button.font();
    return platform::ui::measureText(button.title(), font).width <= 40;
  };
  for (const auto& view : window->partsForTesting().state.views.rightButtonsContainer->subviews()) {
    const auto& button = *std::dynamic_pointer_cast<Button>(view);
    EXPECT_TRUE(fits(button)) << button.title() << " at " << button.font().pointSize;
  }
  // A caption keeps the usual size where it fits at it; only a longer one is smaller, still readable.
  for (const auto& view : window->partsForTesting().state.views.rightButtonsContainer->subviews()) {
    const auto& button = *std::dynamic_pointer_cast<Button>(view);
    const double usualWidth = platform::ui::measureText(button.title(), platform::ui::Font::system(10)).width;
    // The limit is 36, not the full 40. A caption 38 wide at size 10 would fit the column, yet it
    // is expected to be made smaller.
    if (usualWidth <= 36) {
      EXPECT_EQ(button.font().pointSize, 10) << button.title();
    } else {
      EXPECT_LT(button.font().pointSize, 10) << button.title();
      EXPECT_GE(button.font().pointSize, 8) << button.title();
    }
  }

  // The ping read-out fits too, at its widest.
  window->partsForTesting().state.viewModel.currentRTT = 999;
  window->partsForTesting().buttons.updatePingButtonAppearance();
  EXPECT_TRUE(fits(*window->partsForTesting().buttons.controlButton(ControlButtonID::ping)));
}

TEST_F(ControlButtons, FunctionKeysReachTheActiveDeviceWithTheirFrameworkNumbers) {
  testing::addReadyDevice(h, "7");
  auto window = open(7);
  const struct {
    ID button;
    // The numbers are the framework's and follow neither the enumeration nor the screen: volume
    // down is 4 and volume up 5, though up stands first in the column.
    int key;
  } cases[] = {{ID::back, 1}, {ID::home, 2}, {ID::overview, 3}, {ID::volumeDown, 4}, {ID::volumeUp, 5}};
  for (const auto& c : cases) {
    // Cleared for each case, so the comparison below also proves that one click sends exactly one
    // key.
    h.framework.clearCalls();
    click(*window, c.button);
    EXPECT_EQ(functionKeys("7"), (std::vector<nlohmann::json>{{{"key", c.key}, {"state", 0}}})) << c.key;
  }
  h.framework.clearCalls();
  // Neither button stands for a key, so the device must hear nothing from them.
  click(*window, ID::ping);
  click(*window, ID::install);
  EXPECT_TRUE(h.framework.calls().empty());
}

TEST_F(ControlButtons, AWindowWhoseDeviceIsNotActiveIgnoresEveryButton) {
  testing::addReadyDevice(h, "7");
  auto window = open(7);
  // Lets the work started by opening finish, so that its calls are not taken for the result of a
  // click.
  h.loop.runUntilIdle();
  // The window still shows device 7, but the active device is now 8, and this mismatch is what
  // must block the buttons.
  active.setActiveDevice(8);
  h.framework.clearCalls();
  // Kept for comparison after the clicks, since a rotation would change the window's size.
  const auto frame = window->window()->frame();
  for (const auto id : {ID::back, ID::home, ID::overview, ID::volumeUp, ID::volumeDown, ID::rotation, ID::snapshot,
                        ID::keyboardMapping, ID::previous, ID::next}) {
    click(*window, id);
  }
  // Work that a click had put on the loop would run here and show up in the checks below.
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.framework.calls().empty());
  EXPECT_TRUE(pageMessages.sent.empty());
  EXPECT_FALSE(window->partsForTesting().state.viewModel.isLandscape);
  EXPECT_EQ(window->window()->frame(), frame);
  EXPECT_FALSE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
}

TEST_F(ControlButtons, TheKeyMappingButtonTogglesThePanelAndMatchesTheGameWhenOpening) {
  testing::addReadyDevice(h, "7");
  auto window = open(7);
  h.loop.runUntilIdle();
  h.framework.clearCalls();
  click(*window, ID::keyboardMapping);
  h.loop.runUntilIdle();
  EXPECT_TRUE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  // Opening asks the device for the game in front.
  const auto queries = testing::callsNamed(h.framework, "7", "sendAdbCommandWithResult");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]["line"], CloudPhoneCommunicator::kForegroundQuery);

  h.framework.clearCalls();
  // The same button now closes the panel. The empty list of queries below shows that closing does
  // not start a match.
  click(*window, ID::keyboardMapping);
  h.loop.runUntilIdle();
  EXPECT_FALSE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  EXPECT_TRUE(testing::callsNamed(h.framework, "7", "sendAdbCommandWithResult").empty());
}

TEST_F(ControlButtons, RotationTurnsOnlyTheLocalViewAndBack) {
  auto window = open(7);
  // The size to come back to: the second turn must restore it exactly, not just make the window
  // upright again.
  const auto portrait = window->window()->frame().size;
  h.framework.clearCalls();
  click(*window, ID::rotation);
  EXPECT_TRUE(window->partsForTesting().state.viewModel.isLandscape);
  EXPECT_EQ(window->partsForTesting().state.viewModel.currentRotation, 90);
  EXPECT_GT(window->window()->frame().size.width, window->window()->frame().size.height);
  // Settles the landscape layout first, so the turn back starts from a window that is really laid
  // out wide.
  window->window()->layoutIfNeeded();
  click(*window, ID::rotation);
  EXPECT_FALSE(window->partsForTesting().state.viewModel.isLandscape);
  EXPECT_EQ(window->partsForTesting().state.viewModel.currentRotation, 0);
  EXPECT_EQ(window->window()->frame().size, portrait);
  // After two turns the framework has recorded no call at all: the device is not told about the
  // rotation.
  EXPECT_TRUE(h.framework.calls().empty());
}

TEST_F(ControlButtons, PreviousAndNextAskThePageForTheNeighbourDevice) {
  auto window = open(7);
  click(*window, ID::previous);
  click(*window, ID::next);
  // Both clicks use one message type; the direction is in the data's "type" field. The device id
  // travels inside the data as well, while the message's own id fields stay empty.
  ASSERT_EQ(pageMessages.sent.size(), 2u);
  EXPECT_EQ(pageMessages.sent[0].type, "notify-open-new-cloudphone");
  EXPECT_EQ(pageMessages.sent[0].data, (nlohmann::json{{"deviceId", 7}, {"type", "open-prev-cloudphone"}}));
  EXPECT_EQ(pageMessages.sent[1].data, (nlohmann::json{{"deviceId", 7}, {"type", "open-next-cloudphone"}}));
  EXPECT_FALSE(pageMessages.sent[0].macrequestid.has_value());
  EXPECT_FALSE(pageMessages.sent[0].deviceId.has_value());
}

// Adds a real image store over a temporary home, so the tests can look at the files themselves.
// The framework's preview call is held back by the tests and answered by hand.
class Screenshots : public ControlButtons {
 protected:
  Screenshots() {
    // Set in the constructor, so it is in place before a test opens its window. The member it uses
    // is built by the time a screenshot can be taken. The bytes are passed as a view, not a copy,
    // so the image has to stay alive during the call.
    saveSnapshot = [this](const std::vector<std::uint8_t>& image, const std::string& fileName, auto completion) {
      saver.saveWebPImage(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), fileName,
                          std::move(completion));
    };
  }

  // Answers the held preview request, then drains the loop so that the file is written when this
  // returns. A failed assertion here leaves this helper but not the calling test.
  void answerSnapshot(std::vector<std::uint8_t> bytes) {
    KZImageObc image;
    image.format = 1;
    image.imageData = std::move(bytes);
    testing::ScriptedAnswer answer;
    answer.image = image;
    ASSERT_TRUE(h.framework.answerPending("getPreview", answer));
    h.loop.runUntilIdle();
  }
  std::filesystem::path downloads() const { return home.root() / "Downloads"; }

  // Declared before the saver, which takes its folders from it.
  testing::TempHome home;
  ImageSaveManager saver{home.folders()};
};

TEST_F(Screenshots, EachScreenshotGetsItsOwnFileAndIsShownInTheFileManager) {
  testing::addReadyDevice(h, "7");
  // Holds the answers back, so a test decides what happens between the click and the picture.
  h.framework.script("getPreview", testing::AnswerMode::later);
  auto window = open(7);
  h.loop.runUntilIdle();
  click(*window, ID::snapshot);
  ASSERT_EQ(testing::callsNamed(h.framework, "7", "getPreview").size(), 1u);
  answerSnapshot({'R', 'I', 'F', 'F'});
  click(*window, ID::snapshot);
  // One byte longer than the first picture, so the size of 5 checked below proves that the second
  // file holds the second image.
  answerSnapshot({'R', 'I', 'F', 'F', '2'});

  const auto first = downloads() / "7截图.webp";
  // The number goes in front of the extension, and the first file keeps its plain name.
  const auto second = downloads() / "7截图 (1).webp";
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_EQ(std::filesystem::file_size(second), 5u);
  EXPECT_THAT(host.recordingWorkspace()->revealed(),
              ElementsAre(std::vector<std::filesystem::path>{first}, std::vector<std::filesystem::path>{second}));
  EXPECT_TRUE(log.hasLineEndingWith("✅ 保存成功: " + second.string()));
}

TEST_F(Screenshots, APictureTakenBeforeADeviceSwitchIsSavedOnceUnderItsOwnDevice) {
  testing::addReadyDevice(h, "7");
  testing::addReadyDevice(h, "8");
  h.framework.script("getPreview", testing::AnswerMode::later);
  auto window = open(7);
  h.loop.runUntilIdle();
  click(*window, ID::snapshot);
  // The switch happens while the capture for device 7 is still open. The answer arrives with the
  // window already on 8, so the file name must come from the device of the click.
  window->switchCloudPhone(8, "Phone 8");
  EXPECT_EQ(window->deviceID(), 8);
  answerSnapshot({'R', 'I', 'F', 'F'});

  EXPECT_TRUE(std::filesystem::exists(downloads() / "7截图.webp"));
  EXPECT_FALSE(std::filesystem::exists(downloads() / "8截图.webp"));
  EXPECT_EQ(host.recordingWorkspace()->revealed().size(), 1u);
}

TEST_F(Screenshots, AFailedCaptureOrAnImageWithoutDataSavesNothing) {
  testing::addReadyDevice(h, "7");
  h.framework.script("getPreview", testing::AnswerMode::later);
  auto window = open(7);
  h.loop.runUntilIdle();
  click(*window, ID::snapshot);
  testing::ScriptedAnswer failure;
  failure.error = platform::Error("KZClientErrorDomain", 5, "busy");
  ASSERT_TRUE(h.framework.answerPending("getPreview", failure));
  // A new click after the failure must be able to ask again, otherwise there would be no second
  // request to answer.
  click(*window, ID::snapshot);
  testing::ScriptedAnswer empty;
  // An answer without an error whose image has no bytes: success alone is not enough to write a
  // file.
  empty.image = KZImageObc{};
  ASSERT_TRUE(h.framework.answerPending("getPreview", empty));
  h.loop.runUntilIdle();
  // Not even the folder is there, so nothing was begun and abandoned.
  EXPECT_FALSE(std::filesystem::exists(downloads()));
  EXPECT_TRUE(host.recordingWorkspace()->revealed().empty());
}

TEST_F(ControlButtons, SwitchingDeviceMovesTheWindowAndKeepsAnotherWindowsActiveDevice) {
  auto window = open(7, "Phone 7");
  // Switching to the device already shown is ignored as a whole, the new name included.
  window->switchCloudPhone(7, "Same");
  EXPECT_EQ(window->window()->title(), "Phone 7");

  // Device 7's window is active: the new device takes over.
  window->switchCloudPhone(8, "Phone 8");
  EXPECT_EQ(window->deviceID(), 8);
  EXPECT_EQ(window->partsForTesting().state.shownDevice.deviceName, "Phone 8");
  EXPECT_EQ(window->window()->title(), "Phone 8");
  EXPECT_EQ(active.activeDeviceID(), 8);
  EXPECT_TRUE(window->partsForTesting().sizing.shouldSyncRotationAfterReconnect());

  // A background window that does not hold the active device leaves it alone.
  auto other = open(9);
  // Opening the window for 9 made that device active. This window still moves from 8 to 10, but
  // the active device stays 9, since it was not 8.
  window->switchCloudPhone(10, "Phone 10");
  EXPECT_EQ(active.activeDeviceID(), 9);
}

}  // namespace
}  // namespace kz
