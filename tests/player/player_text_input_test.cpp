/*
 * Feeds composed text, committed text, commands and pastes to a text input wired to the scripted
 * device layer, then checks its local buffer and the sendText calls made for device 7. The
 * constructor makes that device ready and active, because text is taken only while the window's
 * device is active and not disconnected for idleness. `sentTexts` runs the main loop until idle
 * before it reads the calls, so queued work is finished by the time a test counts them.
 */
#include "player_part_fixture.h"

#include "platform/notification_center.h"
#include "platform/shared_instance.h"
#include "player/player_text_input.h"
#include "player/window_active_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace kz {
namespace {

using testing::callsNamed;

class PlayerTextInputTest : public testing::PlayerPartFixture {
 protected:
  PlayerTextInputTest() {
    testing::addReadyDevice(h, "7");
    active.setActiveDevice(7);
  }

  std::vector<nlohmann::json> sentTexts() {
    h.loop.runUntilIdle();
    return callsNamed(h.framework, "7", "sendText");
  }

  platform::NotificationCenter notifications;
  WindowActiveManager active{notifications};
  PlayerTextInput::Collaborators collaborators(std::function<bool(const std::string&)> passCommandOn) {
    return {.window = *window,
            .shownDevice = shownDevice,
            .idle = idle,
            .device = device,
            .activeManager = active,
            .printLine = printLine(),
            .application = &application,
            .lifetime = lifetime(),
            .passCommandOn = std::move(passCommandOn)};
  }

  std::vector<std::string> passedOn;
  // Records the command and answers false, as if nothing further along took it; the selectAll:
  // check expects that same answer from `doCommand`.
  PlayerTextInput input{collaborators([this](const std::string& command) {
    passedOn.push_back(command);
    return false;
  })};
};

TEST_F(PlayerTextInputTest, CommittedTextReachesTheDeviceOnlyWhileTheGateIsOpen) {
  const struct {
    const char* name;
    std::int64_t activeDevice;
    bool idleDisconnected;
    bool sent;
  } cases[] = {
      {"active and connected", 7, false, true},
      {"another device active", 8, false, false},
      {"disconnected for idleness", 7, true, false},
  };
  for (const auto& c : cases) {
    h.framework.clearCalls();
    // A new input for each case starts with an empty buffer. It is built before the active device
    // and idle flag are set, so the case also shows that the gate is read when text arrives, not
    // at construction.
    PlayerTextInput fresh{collaborators(nullptr)};
    active.setActiveDevice(c.activeDevice);
    idle.disconnected = c.idleDisconnected;
    fresh.setMarkedText("ni");
    fresh.insertText("你好");
    EXPECT_EQ(sentTexts().size(), c.sent ? 1u : 0u) << c.name;
    EXPECT_EQ(fresh.inputBuffer(), c.sent ? "你好" : "") << c.name;
    // The composition is dropped by the commit, and never taken while the gate is shut.
    EXPECT_EQ(fresh.markedText(), "") << c.name;
  }
}

TEST_F(PlayerTextInputTest, RangesCountCharactersAsTheUserSeesThem) {
  // The thumb and its skin tone are two code points but one visible character, so "a" plus the
  // emoji puts the insertion point at 2, not at 3 or at a byte count.
  input.insertText("a👍🏽");
  input.setMarkedText("é中");
  EXPECT_EQ(input.selectedRange().location, 2);
  EXPECT_EQ(input.markedRange().location, 2);
  EXPECT_EQ(input.markedRange().length, 2);
  input.unmarkText();
  EXPECT_FALSE(input.hasMarkedText());
}

TEST_F(PlayerTextInputTest, TextCommandsEditTheBufferAndOthersGoOnDownTheChain) {
  input.insertText("ab👍🏽");
  // One delete removes the emoji together with its skin tone, leaving "ab" and no stray half of
  // the character.
  EXPECT_TRUE(input.doCommand("deleteBackward:"));
  EXPECT_EQ(input.inputBuffer(), "ab");
  input.setMarkedText("x");
  // Esc stays on this machine: it abandons the typed and composed text and sends nothing.
  h.framework.clearCalls();
  EXPECT_TRUE(input.doCommand("cancelOperation:"));
  EXPECT_EQ(input.inputBuffer(), "");
  EXPECT_EQ(input.markedText(), "");
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.framework.callNames("7").empty());

  EXPECT_FALSE(input.doCommand("selectAll:"));
  EXPECT_EQ(passedOn, std::vector<std::string>{"selectAll:"});
}

TEST_F(PlayerTextInputTest, APasteSendsTheClipboardUnlessTheWindowClosedWhileTheTextWasOnItsWay) {
  // The clipboard answers through the main queue, as another program's text does.
  const platform::Installation<platform::MainQueue> loopInstalled(h.loop);
  host.fakePasteboard().setString("copied");
  input.pasteClipboardToCloudPhone();
  EXPECT_EQ(sentTexts().size(), 1u);
  EXPECT_EQ(input.inputBuffer(), "copied");

  h.framework.clearCalls();
  input.pasteClipboardToCloudPhone();
  // Closing the window between the request and the loop run drops the clipboard's answer. The
  // buffer keeps the single "copied" of the first paste instead of doubling it.
  windowAlive.reset();
  EXPECT_TRUE(sentTexts().empty());
  EXPECT_EQ(input.inputBuffer(), "copied");
}

}  // namespace
}  // namespace kz
