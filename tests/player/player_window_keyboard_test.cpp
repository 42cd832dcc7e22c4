/*
 * Drives key presses and input-method events into a player window and checks both ends: the calls
 * recorded for the device and the text kept in the window's local copy. A key meets key mapping
 * first, then the shortcuts, then the input method, and comes out as text, clipboard or
 * function-key calls. Those calls pile up in one list for the whole test, so a test that wants
 * just the effect of its next step clears the list first. Sending also depends on which device is
 * active.
 */
#include "support/play_test_support.h"
#include "platform/shared_instance.h"
#include "support/player_window_fixture.h"

#include "platform/ui/key_codes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using platform::ui::Event;
using platform::ui::EventType;
using platform::ui::ScriptedInputMethod;
using platform::ui::TextRange;
namespace vk = platform::ui::vk;

// A player window in front, its device ready, keys delivered as the host delivers them.
class PlayerWindowKeyboard : public testing::PlayerWindowFixture {
 protected:
  // The device is added before the window opens, and the loop is drained so that queued start-up
  // work is done before the first key. deviceInput() looks at device 7 alone, so another ID here
  // would show no input there.
  std::shared_ptr<AspectRatioWindowController> openInFront(std::int64_t deviceID = 7) {
    testing::addReadyDevice(h, std::to_string(deviceID));
    auto window = open(deviceID);
    window->window()->makeKeyAndOrderFront();
    h.loop.runUntilIdle();
    return window;
  }

  // A key-down followed at once by its key-up, with the same text for both character arguments and
  // the same flags on both halves.
  void press(AspectRatioWindowController& window, std::uint16_t keyCode, const std::string& characters = "",
             std::uint64_t flags = 0) {
    window.window()->handleKeyEvent(Event::key(EventType::keyDown, keyCode, characters, characters, flags));
    window.window()->handleKeyEvent(Event::key(EventType::keyUp, keyCode, characters, characters, flags));
  }

  // What reached device 7 as input: "text:…", "key:N" (the framework's function key) or "clip:…".
  std::vector<std::string> deviceInput() {
    // Input can still be queued on the loop, so it is drained before the calls are read. Reading
    // does not clear them: a later call returns the earlier entries again, followed by the new
    // ones.
    h.loop.runUntilIdle();
    std::vector<std::string> input;
    for (const auto& call : h.framework.calls()) {
      if (call.target != "7") {
        continue;
      }
      // Other calls to the device, such as touchBegin, are passed over, so an empty result does
      // not mean that the device saw no calls at all.
      if (call.name == "sendText") {
        input.push_back("text:" + call.arguments["text"].get<std::string>());
      } else if (call.name == "sendClipdata") {
        input.push_back("clip:" + call.arguments["text"].get<std::string>());
      } else if (call.name == "sendFunctionKey") {
        input.push_back("key:" + std::to_string(call.arguments["key"].get<int>()));
      }
    }
    return input;
  }

  // Takes effect in the tests that hand it to the host with setInputMethod(). Each test gets a
  // fresh one, so scripts and counters do not carry over.
  std::shared_ptr<ScriptedInputMethod> inputMethod = std::make_shared<ScriptedInputMethod>();
};

TEST_F(PlayerWindowKeyboard, TypedLettersReachTheDeviceOneByOneAndMoveTheSelection) {
  auto window = openInFront();
  EXPECT_EQ(window->window()->firstResponder(), static_cast<platform::ui::Responder*>(window.get()));
  press(*window, vk::kA, "a");
  press(*window, vk::kB, "b");
  EXPECT_THAT(deviceInput(), ElementsAre("text:a", "text:b"));
  EXPECT_EQ(window->partsForTesting().textInput.inputBuffer(), "ab");
  // Location 2, length 0: a caret after both letters, with nothing selected.
  EXPECT_EQ(window->partsForTesting().textInput.selectedRange(), (TextRange{2, 0}));
  EXPECT_EQ(window->partsForTesting().textInput.markedRange(), TextRange{});
}

TEST_F(PlayerWindowKeyboard, EditingKeysBecomeDeviceFunctionKeysAndEscStaysLocal) {
  auto window = openInFront();
  // Each row is a key code and the complete input list expected from it; for Esc that list is
  // empty, so any call of the three kinds fails the row.
  const struct {
    std::uint16_t keyCode;
    std::vector<std::string> sent;
  } cases[] = {
      {vk::kUpArrow, {"key:8"}},     {vk::kDownArrow, {"key:9"}}, {vk::kLeftArrow, {"key:10"}},
      {vk::kRightArrow, {"key:11"}}, {vk::kDelete, {"key:12"}},   {vk::kReturn, {"key:13"}},
      {vk::kForwardDelete, {"key:14"}}, {vk::kEscape, {}},
  };
  for (const auto& c : cases) {
    h.framework.clearCalls();
    press(*window, c.keyCode);
    EXPECT_EQ(deviceInput(), c.sent) << c.keyCode;
  }

  // Backspace takes one user-perceived character off the local copy, and is sent even when that is empty.
  window->partsForTesting().textInput.insertText("a👍🏽");
  // The emoji is two code points, a thumb and a skin tone, so removing just the last one would
  // leave a bare thumb after the "a".
  press(*window, vk::kDelete);
  EXPECT_EQ(window->partsForTesting().textInput.inputBuffer(), "a");
  press(*window, vk::kReturn);
  EXPECT_EQ(window->partsForTesting().textInput.inputBuffer(), "");
  h.framework.clearCalls();
  press(*window, vk::kDelete);
  EXPECT_THAT(deviceInput(), ElementsAre("key:12"));

  window->partsForTesting().textInput.insertText("x");
  window->partsForTesting().textInput.setMarkedText("ni");
  // Esc drops the text already entered as well as the unfinished composition: "x" and "ni" are
  // both gone afterwards.
  press(*window, vk::kEscape);
  EXPECT_EQ(window->partsForTesting().textInput.inputBuffer(), "");
  EXPECT_EQ(window->partsForTesting().textInput.markedText(), "");
}

TEST_F(PlayerWindowKeyboard, ACompositionStaysLocalUntilItsCommitIsSentOnce) {
  host.setInputMethod(inputMethod);
  inputMethod->script(vk::kN, {{ScriptedInputMethod::Step::Kind::mark, "n"}});
  inputMethod->script(vk::kI, {{ScriptedInputMethod::Step::Kind::mark, "ni"}});
  inputMethod->script(vk::kSpace, {{ScriptedInputMethod::Step::Kind::commit, "你"}});
  auto window = openInFront();
  // Gives the composition a non-zero start: "ok" fills positions 0 and 1, so "ni" is marked at
  // location 2 with length 2. insertText() also sends to the device, hence the clear that follows.
  window->partsForTesting().textInput.insertText("ok");
  h.framework.clearCalls();

  press(*window, vk::kN, "n");
  press(*window, vk::kI, "i");
  EXPECT_EQ(window->partsForTesting().textInput.markedText(), "ni");
  EXPECT_TRUE(window->partsForTesting().textInput.hasMarkedText());
  EXPECT_EQ(window->partsForTesting().textInput.markedRange(), (TextRange{2, 2}));
  EXPECT_THAT(deviceInput(), IsEmpty());

  press(*window, vk::kSpace, " ");
  EXPECT_THAT(deviceInput(), ElementsAre("text:你"));
  EXPECT_EQ(window->partsForTesting().textInput.markedText(), "");
  // The buffer is now "ok你" with the caret at 3: the committed character counts as one position,
  // not as its three UTF-8 bytes.
  EXPECT_EQ(window->partsForTesting().textInput.selectedRange(), (TextRange{3, 0}));

  // The desktop's input method reaches the same client through the window.
  window->window()->handleInputMethodPreedit("hao", TextRange{3, 0});
  EXPECT_EQ(window->partsForTesting().textInput.markedText(), "hao");
  window->window()->handleInputMethodCommit("好");
  EXPECT_THAT(deviceInput(), ElementsAre("text:你", "text:好"));
}

TEST_F(PlayerWindowKeyboard, ShortcutsPasteCutAndSwallowCopyAndSelectAll) {
  host.setInputMethod(inputMethod);
  auto window = openInFront();
  window->partsForTesting().textInput.insertText("ab");
  h.framework.clearCalls();
  printed.clear();

  press(*window, vk::kC, "c", platform::ui::kModifierShortcut);
  press(*window, vk::kA, "a", platform::ui::kModifierShortcut);
  // Cut empties the local copy but sends nothing, so the "ab" already sent is not deleted on the
  // device.
  press(*window, vk::kX, "x", platform::ui::kModifierShortcut);
  EXPECT_EQ(window->partsForTesting().textInput.inputBuffer(), "");
  EXPECT_THAT(deviceInput(), IsEmpty());

  host.fakePasteboard().setString("粘贴的");
  press(*window, vk::kV, "V", platform::ui::kModifierShortcut | platform::ui::kModifierShift);
  // The device's clipboard holds the text before it is typed.
  EXPECT_THAT(deviceInput(), ElementsAre("clip:粘贴的", "text:粘贴的"));
  EXPECT_EQ(window->partsForTesting().textInput.inputBuffer(), "粘贴的");

  // An empty clipboard makes the paste print a notice and send nothing, so the two entries of the
  // first paste remain the whole list.
  host.fakePasteboard().clearContents();
  press(*window, vk::kV, "v", platform::ui::kModifierShortcut);
  h.loop.runUntilIdle();
  EXPECT_THAT(printed, ::testing::IsSupersetOf({"📋 复制操作 - Command+C", "🔘 全选操作 - Command+A",
                                                "✂️ 剪切操作 - Command+X", "   ✅ 已剪切并清空缓冲区",
                                                "📋 粘贴操作 - Command+V", "   ✅ 已粘贴并发送到设备",
                                                "   ⚠️ 剪贴板为空"}));
  EXPECT_EQ(deviceInput().size(), 2u);

  // Another shortcut-modifier combination goes on to the input method.
  const auto offered = inputMethod->handledEvents().size();
  press(*window, vk::kZ, "z", platform::ui::kModifierShortcut);
  EXPECT_EQ(inputMethod->handledEvents().size(), offered + 1);
}

// Linux desktops keep Super for themselves: Ctrl is what copies, pastes, cuts and selects all in a player window. A
// Super or Alt chord that is no shortcut sends nothing at all, not its bare letter.
TEST_F(PlayerWindowKeyboard, CtrlIsTheShortcutModifierAndSuperIsNot) {
  using platform::ui::kModifierCommand;
  using platform::ui::kModifierControl;
  using platform::ui::kModifierOption;
  using platform::ui::kModifierShift;
  // With "nothing" the chord is swallowed: neither the device nor the input method gets it. With
  // "inputMethod" the key is offered on, and what the device then receives is not checked.
  enum class Reaches { paste, nothing, inputMethod };
  struct Case {
    const char* name;
    std::uint16_t key;
    const char* characters;
    std::uint64_t flags;
    Reaches reaches;
  };
  // The modifiers are spelled out instead of using kModifierShortcut, so a changed value of that
  // constant would show up here as failing rows.
  const Case cases[] = {
      {"Ctrl+V", vk::kV, "v", kModifierControl, Reaches::paste},
      {"Ctrl+C", vk::kC, "c", kModifierControl, Reaches::nothing},
      {"Ctrl+X", vk::kX, "x", kModifierControl, Reaches::nothing},
      {"Ctrl+A", vk::kA, "a", kModifierControl, Reaches::nothing},
      {"Ctrl+Shift+V", vk::kV, "V", kModifierControl | kModifierShift, Reaches::paste},
      {"Super+V", vk::kV, "v", kModifierCommand, Reaches::nothing},
      {"Super+C", vk::kC, "c", kModifierCommand, Reaches::nothing},
      {"Alt+V", vk::kV, "v", kModifierOption, Reaches::nothing},
      {"Super+Shift+V", vk::kV, "V", kModifierCommand | kModifierShift, Reaches::nothing},
      {"Ctrl+Z", vk::kZ, "z", kModifierControl, Reaches::inputMethod},
      {"V", vk::kV, "v", 0, Reaches::inputMethod},
  };
  host.setInputMethod(inputMethod);
  auto window = openInFront();
  host.fakePasteboard().setString("x");
  for (const auto& c : cases) {
    const auto offered = inputMethod->handledEvents().size();
    h.framework.clearCalls();
    press(*window, c.key, c.characters, c.flags);
    h.loop.runUntilIdle();
    EXPECT_EQ(inputMethod->handledEvents().size() > offered, c.reaches == Reaches::inputMethod) << c.name;
    if (c.reaches == Reaches::paste) {
      EXPECT_THAT(deviceInput(), ElementsAre("clip:x", "text:x")) << c.name;
    } else if (c.reaches == Reaches::nothing) {
      EXPECT_THAT(deviceInput(), IsEmpty()) << c.name;
    }
  }
}

TEST_F(PlayerWindowKeyboard, TypedAndPastedTextIsNeverWrittenOut) {
  auto window = openInFront();
  host.fakePasteboard().setString("clipboard-secret");
  press(*window, vk::kV, "v", platform::ui::kModifierShortcut);
  window->partsForTesting().textInput.insertText("typed-secret");
  window->partsForTesting().textInput.setMarkedText("marked-secret");
  window->partsForTesting().textInput.markedRange();
  // Shows that the texts really passed through before their absence is checked: clipboard and text
  // for the paste, plus the typed text. Marked text is not sent, so there is no fourth entry.
  // Reading the input also drains the loop, so late output is there to be searched.
  EXPECT_EQ(deviceInput().size(), 3u);
  for (const auto* secret : {"clipboard-secret", "typed-secret", "marked-secret"}) {
    EXPECT_THAT(log.linesContaining(secret), IsEmpty());
    for (const auto& line : printed) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    for (const auto& line : h.printed) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(PlayerWindowKeyboard, AWindowWhoseDeviceIsNotActiveSendsNothing) {
  auto window = openInFront();
  host.fakePasteboard().setString("text");
  // Window 7 stays in front and still gets its keys, so what holds them back is the active device
  // and not the focus.
  active.setActiveDevice(8);
  h.framework.clearCalls();

  press(*window, vk::kA, "a");
  press(*window, vk::kReturn);
  // From here the text input is also reached without a key event, so the check on the active
  // device cannot sit in the key handling alone. The local copy has to stay empty as well.
  window->doCommand("deleteBackward:");
  window->partsForTesting().textInput.insertText("b");
  window->partsForTesting().textInput.setMarkedText("c");
  window->partsForTesting().textInput.pasteClipboardToCloudPhone();
  EXPECT_THAT(deviceInput(), IsEmpty());
  EXPECT_EQ(window->partsForTesting().textInput.inputBuffer(), "");
  EXPECT_EQ(window->partsForTesting().textInput.markedText(), "");
  EXPECT_TRUE(testing::callsNamed(h.framework, "7", "touchBegin").empty());

  // A paste whose text arrives after the user moved to another device is dropped too.
  const platform::Installation<platform::MainQueue> loopInstalled(h.loop);
  active.setActiveDevice(7);
  // This paste starts while 7 is active, but its text waits on the loop. The switch to 8 comes
  // before deviceInput() drains it, so the active device has to be checked again on delivery.
  window->partsForTesting().textInput.pasteClipboardToCloudPhone();
  active.setActiveDevice(8);
  EXPECT_THAT(deviceInput(), IsEmpty());
}

TEST_F(PlayerWindowKeyboard, KeyMappingSeesKeysFirstAndAPendingCaptureIsAskedOnlyWithoutTheDeviceInputMethod) {
  auto window = openInFront();
  auto& model = window->partsForTesting().keyMappingViewModel;
  // An applied tap on A: the key taps the device and types nothing.
  auto tap = KeyMappingItem::make(KeyMappingType::tap, {0.5, 0.5});
  tap.keyCode = vk::kA;
  tap.windowsKey = 65;
  model.appliedKeyMappings = {tap};
  window->window()->layoutIfNeeded();
  h.framework.clearCalls();
  press(*window, vk::kA, "a");
  EXPECT_THAT(deviceInput(), IsEmpty());
  EXPECT_EQ(testing::callsNamed(h.framework, "7", "touchBegin").size(), 1u);

  // A capture waiting for a key takes a modifier as well.
  const auto target = KeyMappingItem::make(KeyMappingType::tap, {0.2, 0.2});
  model.keyMappings = {target};
  model.beginKeyCapture(target.id, std::nullopt);
  window->window()->handleModifierKey(vk::kShift, true);
  window->window()->handleModifierKey(vk::kShift, false);
  EXPECT_THAT(model.keyMappingStatusText, HasSubstr("已捕获"));

  // With the device's input method on, the key belongs to the device, not to the capture.
  DeviceKeyboardState imeActive;
  imeActive.imeActive = true;
  window->didUpdateKeyboardState("7", imeActive);
  model.beginKeyCapture(target.id, std::nullopt);
  // B is not the key of the applied tap, so no mapping takes it first. An unchanged prompt and a
  // capture still pending show that the key went past both.
  const std::string waiting = model.keyMappingStatusText;
  press(*window, vk::kB, "b");
  EXPECT_EQ(model.keyMappingStatusText, waiting);
  EXPECT_TRUE(model.pendingKeyCapture.has_value());
}

TEST_F(PlayerWindowKeyboard, ResigningFirstResponderLetsGoOfKeyMappingThenDropsTheContext) {
  host.setInputMethod(inputMethod);
  auto window = openInFront();
  ASSERT_TRUE(window->partsForTesting().textInput.hasInputContext());
  holdKeyMappingKeys(*window, "7");
  // Counters are read just before each step, so the checks measure one deactivation and one
  // activation, whatever opening the window already added.
  const int deactivations = inputMethod->deactivations();

  window->window()->makeFirstResponder(nullptr);
  EXPECT_TRUE(deviceSawKeyMappingKeysLetGo("7"));
  EXPECT_EQ(inputMethod->deactivations(), deactivations + 1);
  EXPECT_FALSE(window->partsForTesting().textInput.hasInputContext());

  // Becoming first responder again gives a fresh, active context.
  const int activations = inputMethod->activations();
  window->window()->makeFirstResponder(window.get());
  EXPECT_TRUE(window->partsForTesting().textInput.hasInputContext());
  EXPECT_EQ(inputMethod->activations(), activations + 1);
}

TEST_F(PlayerWindowKeyboard, TheCandidateWindowSitsNearTheBottomCentreOfTheWindow) {
  auto window = open(7);
  window->window()->setFrame(platform::ui::Rect::make(200, 300, 400, 700));
  TextRange actual;
  // With the frame at x 200, y 300 and 400 wide, the rectangle lies at x 200 + 400 / 2 = 400 and y
  // 300 + 100 = 400. The requested range comes back unchanged.
  const auto rect = window->partsForTesting().textInput.firstRectForCharacterRange(TextRange{1, 2}, &actual);
  EXPECT_EQ(rect, platform::ui::Rect::make(400, 400, 1, 20));
  EXPECT_EQ(actual, (TextRange{1, 2}));
  EXPECT_EQ(window->partsForTesting().textInput.characterIndexForPoint({1, 1}), TextRange::kNotFound);
  EXPECT_FALSE(
      window->partsForTesting().textInput.attributedSubstringForProposedRange(TextRange{0, 1}, &actual).has_value());
}

}  // namespace
}  // namespace kz
