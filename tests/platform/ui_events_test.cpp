/*
 * Follows events from the window to whoever takes them, by having views, controllers and text
 * clients write what they receive into one shared log. Mouse events start at the view under the
 * pointer and keys at the first responder; what a responder leaves goes on to its superview, the
 * window and the window's controller. Local monitors and the main menu may take an event before
 * the responders see it. The log is compared as a whole, so a missing, extra or misplaced delivery
 * fails a test, and tests clear it between steps.
 */
#include "platform/ui/application.h"
#include "platform/shared_instance.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/menu.h"
#include "platform/ui/text_input.h"
#include "platform/ui/window.h"
#include "support/fake_run_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kz::platform::ui {
namespace {

using Log = std::vector<std::string>;

// A view that writes the events it takes to a log and passes on what it is told not to take.
class LoggingView : public View {
 public:
  // The log is kept by reference and must outlive the view. In the fixture it is declared before
  // the window and the views, so it is destroyed after them.
  LoggingView(std::string name, Log& log, Rect frame) : View(frame), name_(std::move(name)), log_(log) {}

  bool acceptsFirstResponder() const override { return acceptsFocus; }
  void mouseDown(const MouseEvent& event) override { if (take("mouseDown")) View::mouseDown(event); }
  void mouseDragged(const MouseEvent& event) override { if (take("mouseDragged")) View::mouseDragged(event); }
  void mouseUp(const MouseEvent& event) override { if (take("mouseUp")) View::mouseUp(event); }
  void mouseMoved(const MouseEvent& event) override { if (take("mouseMoved")) View::mouseMoved(event); }
  void mouseEntered(const MouseEvent&) override { log_.push_back(name_ + ".mouseEntered"); }
  void mouseExited(const MouseEvent&) override { log_.push_back(name_ + ".mouseExited"); }
  void keyDown(const KeyEvent& event) override { if (take("keyDown")) View::keyDown(event); }
  // Writes the key code and the flags with the device-dependent bits masked off, so the entry can
  // be compared with plain modifier constants. It does not pass the event on, whatever handles
  // says.
  void flagsChanged(const KeyEvent& event) override {
    log_.push_back(name_ + ".flagsChanged " + std::to_string(event.keyCode) + " " +
                   std::to_string(event.modifierFlags & kModifierDeviceIndependentMask));
  }

  bool acceptsFocus = false;
  bool handles = true;

 private:
  // Logs the event; true when it should go on to the next responder.
  bool take(const std::string& what) {
    log_.push_back(name_ + "." + what);
    return !handles;
  }

  std::string name_;
  Log& log_;
};

// Marks the end of the responder chain in the log. Its overrides do not call the base class, so an
// event that gets here goes no further.
class LoggingController : public WindowController {
 public:
  LoggingController(std::shared_ptr<Window> window, Log& log) : WindowController(std::move(window)), log_(log) {}
  void keyDown(const KeyEvent&) override { log_.push_back("controller.keyDown"); }
  void mouseDown(const MouseEvent&) override { log_.push_back("controller.mouseDown"); }

 private:
  Log& log_;
};

class UiEventsTest : public ::testing::Test {
 protected:
  // Runs after the members below have been initialised, so the window and both views exist by now.
  // The result is a chain of content view, outer and inner, and the window point (70, 70) falls on
  // inner at (10, 10).
  UiEventsTest() {
    outer->addSubview(inner);
    window->contentView()->addSubview(outer);
  }

  static Event mouse(EventType type, double x, double y) { return Event::mouse(type, Point{x, y}); }

  testing::FakeRunLoop loop;
  Installation<MainQueue> loopInstalled{loop};
  HeadlessWindowHost host;
  Application application{host};
  Log log;
  std::shared_ptr<Window> window = Window::make(Rect::make(0, 0, 400, 300), kWindowStyleTitled);
  LoggingController controller{window, log};
  // outer at (50, 50) 200 x 150 in the content view; inner at (10, 10) 50 x 50 in outer.
  std::shared_ptr<LoggingView> outer = std::make_shared<LoggingView>("outer", log, Rect::make(50, 50, 200, 150));
  std::shared_ptr<LoggingView> inner = std::make_shared<LoggingView>("inner", log, Rect::make(10, 10, 50, 50));
};

TEST_F(UiEventsTest, UnhandledEventsFallThroughTheResponderChainToTheController) {
  window->handleMouseEvent(mouse(EventType::leftMouseDown, 70, 70));
  EXPECT_EQ(log, (Log{"inner.mouseDown"}));

  log.clear();
  inner->handles = false;
  window->handleMouseEvent(mouse(EventType::leftMouseDown, 70, 70));
  EXPECT_EQ(log, (Log{"inner.mouseDown", "outer.mouseDown"}));

  log.clear();
  outer->handles = false;
  window->handleMouseEvent(mouse(EventType::leftMouseDown, 70, 70));
  EXPECT_EQ(log, (Log{"inner.mouseDown", "outer.mouseDown", "controller.mouseDown"}))
      << "content view, then window, then its controller";

  // Keys go to the first responder: the window itself until a view takes it.
  log.clear();
  window->handleKeyEvent(Event::key(EventType::keyDown, 0, "a", "a"));
  EXPECT_EQ(log, (Log{"controller.keyDown"}));
  inner->acceptsFocus = true;
  ASSERT_TRUE(window->makeFirstResponder(inner.get()));
  log.clear();
  window->handleKeyEvent(Event::key(EventType::keyDown, 0, "a", "a"));
  // Both views were told above not to take events, so the key climbs the whole chain. Before inner
  // became first responder, the same key went straight to the controller.
  EXPECT_EQ(log, (Log{"inner.keyDown", "outer.keyDown", "controller.keyDown"}));

  // A view that goes away stops being first responder.
  inner->removeFromSuperview();
  EXPECT_EQ(window->firstResponder(), window.get());
}

// A controller that takes the keyboard itself, as a player window's controller does.
class FocusedController : public WindowController {
 public:
  // The base constructor receives the window, but the controller belongs to the test. Being first
  // responder does not keep it alive.
  explicit FocusedController(std::shared_ptr<Window> window) : WindowController(std::move(window)) {}
  bool acceptsFirstResponder() const override { return true; }
};

TEST_F(UiEventsTest, AResponderTheWindowDoesNotOwnIsForgottenWhenItGoes) {
  // The owner drops the controller while the window still lives (its will-close handler does), then the window
  // goes: neither the window's teardown nor a late key may reach the freed controller.
  auto closing = Window::make(Rect::make(0, 0, 200, 100), kWindowStyleTitled | kWindowStyleClosable);
  closing->contentView()->addSubview(std::make_shared<LoggingView>("child", log, Rect::make(0, 0, 10, 10)));
  auto focused = std::make_unique<FocusedController>(closing);
  ASSERT_TRUE(closing->makeFirstResponder(focused.get()));
  ASSERT_EQ(closing->firstResponder(), focused.get());
  // Destroying the controller must make the window its own first responder again. The key sent
  // afterwards, and the window's own end, then have nothing stale to reach; the child view's
  // silence is confirmed by the log at the end of the test.
  focused.reset();
  EXPECT_EQ(closing->firstResponder(), closing.get());
  EXPECT_EQ(closing->currentInputContext(), nullptr);
  closing->handleKeyEvent(Event::key(EventType::keyDown, 0, "a", "a"));
  closing.reset();

  // A next responder set by hand is held the same way.
  auto stray = std::make_unique<LoggingController>(Window::make(Rect::make(0, 0, 10, 10), kWindowStyleTitled), log);
  auto orphan = std::make_shared<LoggingView>("orphan", log, Rect::make(0, 0, 10, 10));
  orphan->setNextResponder(stray.get());
  ASSERT_EQ(orphan->nextResponder(), stray.get());
  stray.reset();
  EXPECT_EQ(orphan->nextResponder(), nullptr);
  // The view now passes its event on, but the next responder has gone and reads as nullptr. If the
  // link were still followed, "controller.mouseDown" would show up in the log as well.
  orphan->handles = false;
  orphan->mouseDown(mouse(EventType::leftMouseDown, 1, 1));
  EXPECT_EQ(log, (Log{"orphan.mouseDown"}));
}

// Menu key equivalents use Ctrl, the desktop's shortcut modifier; Super stays the desktop's.
TEST_F(UiEventsTest, TheMainMenusKeyEquivalentsAnswerCtrlWhenNothingElseTakesTheKey) {
  auto menu = std::make_shared<Menu>();
  auto file = std::make_shared<Menu>("File");
  // The case of the letter carries the Shift key: "n" answers Ctrl+N but not Ctrl+Shift+N, while
  // "W" needs Shift and ignores plain Ctrl+W.
  file->addItem("New", [&](MenuItem&) { log.push_back("new"); }, "n");
  file->addItem("Close all", [&](MenuItem&) { log.push_back("close all"); }, "W");
  auto& disabled = file->addItem("Off", [&](MenuItem&) { log.push_back("off"); }, "d");
  disabled.setEnabled(false);
  menu->addItem("File").setSubmenu(file);
  application.setMainMenu(menu);
  struct Case {
    const char* name;
    const char* characters;
    std::uint64_t flags;
    Log expected;
  };
  // In each case either the menu item runs or the key reaches the controller, never both. A
  // disabled item does not hold its key back, so Ctrl+D goes on to the controller like a key with
  // no match.
  const Case cases[] = {
      {"Ctrl+N", "n", kModifierControl, {"new"}},
      {"Super+N", "n", kModifierCommand, {"controller.keyDown"}},
      {"N", "n", 0, {"controller.keyDown"}},
      {"Ctrl+Shift+N", "N", kModifierControl | kModifierShift, {"controller.keyDown"}},
      {"Ctrl+Shift+W", "W", kModifierControl | kModifierShift, {"close all"}},
      {"Ctrl+W", "w", kModifierControl, {"controller.keyDown"}},
      {"Ctrl+D, disabled", "d", kModifierControl, {"controller.keyDown"}},
  };
  for (const auto& c : cases) {
    log.clear();
    window->handleKeyEvent(Event::key(EventType::keyDown, 0, c.characters, c.characters, c.flags));
    EXPECT_EQ(log, c.expected) << c.name;
  }
}

TEST_F(UiEventsTest, TheDragAndUpGoToTheMouseDownViewWhileItLives) {
  window->handleMouseEvent(mouse(EventType::leftMouseDown, 70, 70));
  window->handleMouseEvent(mouse(EventType::leftMouseDragged, 300, 250));  // outside inner: still inner's drag
  window->handleMouseEvent(mouse(EventType::leftMouseUp, 300, 250));
  EXPECT_EQ(log, (Log{"inner.mouseDown", "inner.mouseDragged", "inner.mouseUp"}));

  // The target is held weakly: a view released during its drag gets nothing more, and nothing crashes.
  log.clear();
  window->handleMouseEvent(mouse(EventType::leftMouseDown, 70, 70));
  // Both steps are needed to destroy the view: the first takes it out of the tree, the second
  // drops the fixture's own pointer. The later drag and release then leave no trace in the log,
  // not even from outer below it.
  inner->removeFromSuperview();
  inner.reset();
  window->handleMouseEvent(mouse(EventType::leftMouseDragged, 71, 71));
  window->handleMouseEvent(mouse(EventType::leftMouseUp, 71, 71));
  EXPECT_EQ(log, (Log{"inner.mouseDown"}));
}

TEST_F(UiEventsTest, LocalMonitorsSeeTheirTypesFirstAndMaySwallowOrReplace) {
  Log seen;
  // A monitor's return value decides what happens next: nullopt stops the event, and an event
  // replaces the one passed on. This monitor turns other key presses into "b". The returned handle
  // is not kept, and the monitor still stays registered.
  application.addLocalMonitor(eventMaskFor(EventType::leftMouseDown) | eventMaskFor(EventType::keyDown),
                              [&](const Event& event) -> std::optional<Event> {
                                seen.push_back("first " + std::to_string(static_cast<int>(event.type)));
                                if (event.type == EventType::keyDown && event.keyCode == 53) {
                                  return std::nullopt;  // swallow Escape
                                }
                                Event changed = event;
                                changed.characters = "b";
                                return changed;
                              });
  // Monitors run in the order they were added, each receiving what the one before returned, so
  // this one sees "b" when "a" was typed and nothing at all for the swallowed key. The window
  // number is already filled in by then. The handle is kept here because it is needed for the
  // removal.
  const auto second = application.addLocalMonitor(kEventMaskAny, [&](const Event& event) -> std::optional<Event> {
    seen.push_back("second " + event.characters);
    EXPECT_EQ(event.windowNumber, window->windowNumber());
    return event;
  });

  window->handleKeyEvent(Event::key(EventType::keyDown, 53, "\x1b", "\x1b"));
  EXPECT_EQ(seen, (Log{"first 10"}));
  EXPECT_TRUE(log.empty()) << "a swallowed event reaches no responder";

  seen.clear();
  window->handleKeyEvent(Event::key(EventType::keyDown, 0, "a", "a"));
  EXPECT_EQ(seen, (Log{"first 10", "second b"}));
  EXPECT_EQ(log, (Log{"controller.keyDown"}));

  seen.clear();
  application.removeMonitor(second);
  // The second monitor is gone and the first asked only for mouse presses and key presses, so a
  // plain move is seen by neither.
  window->handleMouseEvent(mouse(EventType::mouseMoved, 1, 1));  // not in the first monitor's mask
  EXPECT_TRUE(seen.empty());
}

TEST_F(UiEventsTest, ModifierKeysBecomeFlagsChangedEventsWithTheFlagsAfterTheChange) {
  inner->acceptsFocus = true;
  window->makeFirstResponder(inner.get());
  constexpr std::uint16_t kControl = 59;
  constexpr std::uint16_t kShift = 56;
  constexpr std::uint16_t kRightShift = 60;
  // Seven calls give six events, since the repeated Shift changes nothing. Keys are tracked one by
  // one and not by flag: pressing the right Shift is an event though the flags stay the same, and
  // releasing the left one leaves the Shift flag set until the right one is released too.
  window->handleModifierKey(kControl, true);
  window->handleModifierKey(kShift, true);
  window->handleModifierKey(kShift, true);  // auto-repeat of a held modifier: no change, no event
  window->handleModifierKey(kRightShift, true);
  window->handleModifierKey(kShift, false);  // the right Shift still holds the flag
  window->handleModifierKey(kRightShift, false);
  window->handleModifierKey(kControl, false);
  const auto control = std::to_string(kModifierControl);
  const auto both = std::to_string(kModifierControl | kModifierShift);
  EXPECT_EQ(log, (Log{"inner.flagsChanged 59 " + control, "inner.flagsChanged 56 " + both,
                      "inner.flagsChanged 60 " + both, "inner.flagsChanged 56 " + both,
                      "inner.flagsChanged 60 " + control, "inner.flagsChanged 59 0"}));
  EXPECT_EQ(window->modifierFlags(), 0u);
  EXPECT_EQ(application.currentModifierFlags(), 0u);
}

TEST_F(UiEventsTest, TrackingAreasFollowTheVisibleRectAndTheKeyWindow) {
  // The rectangle given here is left empty because the area follows the part of the view that is
  // visible. It also counts only while the window is key, so the first move below produces
  // nothing.
  inner->addTrackingArea(TrackingArea{Rect{}, kTrackingMouseEnteredAndExited | kTrackingMouseMoved |
                                                  kTrackingActiveInKeyWindow | kTrackingInVisibleRect});
  window->handleMouseEvent(mouse(EventType::mouseMoved, 70, 70));
  EXPECT_TRUE(log.empty()) << "inactive while the window is not key";

  window->makeKeyAndOrderFront();
  window->handleMouseEvent(mouse(EventType::mouseMoved, 70, 70));
  window->handleMouseEvent(mouse(EventType::mouseMoved, 71, 71));
  window->handleMouseEvent(mouse(EventType::mouseMoved, 200, 200));
  // The first move inside counts as entering and brings no mouseMoved of its own; the second is a
  // move, and the third, at (200, 200), is outside inner and counts as leaving.
  EXPECT_EQ(log, (Log{"inner.mouseEntered", "inner.mouseMoved", "inner.mouseExited"}));

  // Only the part of inner that outer shows counts: inner reaches past outer's right edge.
  log.clear();
  // In the window inner now spans x from 200 to 300, but outer ends at 250. The point at 260 is
  // therefore outside the visible part, and the one at 240 is inside it.
  inner->setFrame(Rect::make(150, 10, 100, 50));
  window->handleMouseEvent(mouse(EventType::mouseMoved, 260, 70));  // inside inner, outside outer
  EXPECT_TRUE(log.empty());
  window->handleMouseEvent(mouse(EventType::mouseMoved, 240, 70));
  // No move outside is needed: when the pointer leaves the window, a view that was entered gets
  // its exit at once, even with the point still over it.
  window->handleMouseEvent(Event::mouse(EventType::mouseExited, Point{240, 70}));  // the pointer left the window
  EXPECT_EQ(log, (Log{"inner.mouseEntered", "inner.mouseExited"}));
}

// A text-input client that logs what the context does to it.
class LoggingClient : public TextInputClient {
 public:
  explicit LoggingClient(Log& log) : log_(log) {}
  void insertText(const std::string& text, TextRange) override {
    log_.push_back("insert " + text);
    marked_.clear();
  }
  void setMarkedText(const std::string& text, TextRange, TextRange) override {
    log_.push_back("mark " + text);
    marked_ = text;
  }
  void unmarkText() override {
    log_.push_back("unmark");
    marked_.clear();
  }
  TextRange selectedRange() const override { return TextRange{0, 0}; }
  // One fixed range stands for marked text of any length, so "n" and "ni" both report {0, 1}. Here
  // it only has to differ from the range for no marked text.
  TextRange markedRange() const override { return marked_.empty() ? TextRange{} : TextRange{0, 1}; }
  bool hasMarkedText() const override { return !marked_.empty(); }
  void doCommand(const std::string& command) override { log_.push_back("command " + command); }
  Rect firstRectForCharacterRange(TextRange, TextRange*) override { return Rect{}; }

 private:
  Log& log_;
  std::string marked_;
};

TEST_F(UiEventsTest, TheTextInputContextComposesCommitsAndDiscards) {
  auto inputMethod = std::make_shared<ScriptedInputMethod>();
  // Must come before the context is built, because the context picks up the input method in its
  // constructor.
  host.setInputMethod(inputMethod);
  LoggingClient client(log);
  TextInputContext context(client);  // takes the host's input method
  using Step = ScriptedInputMethod::Step;
  // Steps are scripted by key code, so the third key commits "你" where it would otherwise type a
  // space. Key codes without a script are left to the context.
  inputMethod->script(45, {{Step::Kind::mark, "n"}});
  inputMethod->script(34, {{Step::Kind::mark, "ni"}});
  inputMethod->script(49, {{Step::Kind::commit, "你"}});

  // A result of true means the context used the key. The two false results below leave the Command
  // shortcut and the key release to the caller, and neither adds to the log.
  EXPECT_TRUE(context.handleEvent(Event::key(EventType::keyDown, 45, "n", "n")));
  EXPECT_TRUE(context.handleEvent(Event::key(EventType::keyDown, 34, "i", "i")));
  EXPECT_TRUE(context.handleEvent(Event::key(EventType::keyDown, 49, " ", " ")));
  // Keys the input method leaves: text types itself, editing keys become commands, Command shortcuts pass.
  EXPECT_TRUE(context.handleEvent(Event::key(EventType::keyDown, 0, "a", "a")));
  EXPECT_TRUE(context.handleEvent(Event::key(EventType::keyDown, 36, "\r", "\r")));
  EXPECT_TRUE(context.handleEvent(Event::key(EventType::keyDown, 126, "\xef\x9c\x80", "\xef\x9c\x80")));
  EXPECT_FALSE(context.handleEvent(Event::key(EventType::keyDown, 9, "v", "v", kModifierCommand)));
  EXPECT_FALSE(context.handleEvent(Event::key(EventType::keyUp, 0, "a", "a")));
  EXPECT_EQ(log, (Log{"mark n", "mark ni", "insert 你", "insert a", "command insertNewline:", "command moveUp:"}));

  log.clear();
  context.handleEvent(Event::key(EventType::keyDown, 45, "n", "n"));
  // Discarding works in both directions: the client drops its marked text, and the input method is
  // told to abandon its composition, which its counter confirms.
  context.discardMarkedText();
  EXPECT_EQ(log, (Log{"mark n", "unmark"}));
  EXPECT_EQ(inputMethod->discards(), 1);
}

// The host's input-method text goes to the first responder's context.
class TypingView : public View {
 public:
  // The context is built from the client, so client_ has to stay declared before context_: members
  // are initialised in the order of their declaration, not in the order of this list.
  explicit TypingView(Log& log) : client_(log), context_(client_) {}
  bool acceptsFirstResponder() const override { return true; }
  TextInputContext* inputContext() override { return &context_; }

 private:
  LoggingClient client_;
  TextInputContext context_;
};

TEST_F(UiEventsTest, InputMethodTextFromTheHostReachesTheFirstRespondersContext) {
  window->handleInputMethodCommit("lost");  // no context: nothing to do
  auto typing = std::make_shared<TypingView>(log);
  window->contentView()->addSubview(typing);
  // From here on the window finds a context through its first responder. Before this the window
  // itself was first responder and had none, so the first commit is dropped and "lost" never
  // appears in the log.
  window->makeFirstResponder(typing.get());
  // A preedit is text still being composed and reaches the client as marked text. The second
  // preedit ends the composition, which the client logs as "unmark" and not as another mark, and
  // the commit then inserts the final text.
  window->handleInputMethodPreedit("zh", TextRange{2, 0});
  window->handleInputMethodPreedit("", TextRange{});
  window->handleInputMethodCommit("中");
  EXPECT_EQ(log, (Log{"mark zh", "unmark", "insert 中"}));
}

}  // namespace
}  // namespace kz::platform::ui
