/*
 * Exercises the window model against a headless host. The tests act on a window either as a
 * program does, with calls such as close and setFrame, or as the window system does, with the
 * handle calls, and then check the delegate calls, the window's state and what the host's peer
 * holds. The delegates of one test write to one shared log, so an expected list fixes the order of
 * calls across windows as well as within one. Several tests clear the log after their set-up so
 * that it holds just the step under test.
 */
#include "platform/notification_center.h"
#include "platform/shared_instance.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/window.h"
#include "support/fake_run_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kz::platform::ui {
namespace {

using Log = std::vector<std::string>;

// Writes each delegate call, prefixed with the window's title, to a shared log.
class RecordingDelegate : public WindowDelegate {
 public:
  explicit RecordingDelegate(Log& log) : log_(log) {}
  void windowDidBecomeKey(Window& w) override { note(w, "didBecomeKey"); }
  void windowDidResignKey(Window& w) override { note(w, "didResignKey"); }
  void windowDidBecomeMain(Window& w) override { note(w, "didBecomeMain"); }
  void windowDidResignMain(Window& w) override { note(w, "didResignMain"); }
  bool windowShouldClose(Window& w) override {
    note(w, "shouldClose");
    return allowClose;
  }
  void windowWillClose(Window& w) override { note(w, "willClose"); }
  Size windowWillResize(Window& w, Size proposed) override {
    note(w, "willResize");
    // With no adjust function the proposed size passes unchanged.
    return adjust ? adjust(proposed) : proposed;
  }
  void windowDidResize(Window& w) override { note(w, "didResize"); }
  void windowWillStartLiveResize(Window& w) override { note(w, "willStartLiveResize"); }
  void windowDidEndLiveResize(Window& w) override { note(w, "didEndLiveResize"); }
  void windowWillEnterFullScreen(Window& w) override { note(w, "willEnterFullScreen"); }
  void windowDidEnterFullScreen(Window& w) override { note(w, "didEnterFullScreen"); }
  // Counted and kept out of the log, so the exact log comparisons hold however often a window
  // loses its input.
  void windowDidLoseInput(Window&) override { ++inputLosses; }

  // Read at each shouldClose call, so a test can change the answer between two close requests on
  // the same window.
  bool allowClose = true;
  int inputLosses = 0;
  std::function<Size(Size)> adjust;

 private:
  // The title is read at the time of the call, so windows that share a log need different titles
  // to be told apart.
  void note(Window& window, const std::string& call) { log_.push_back(window.title() + "." + call); }
  // Held by reference: the log has to outlive the delegate.
  Log& log_;
};

// Records the presses, drags, releases and cancels it gets.
class DragRecordingView : public View {
 public:
  using View::View;
  void mouseDown(const MouseEvent&) override { calls.push_back("down"); }
  void mouseDragged(const MouseEvent&) override { calls.push_back("dragged"); }
  void mouseUp(const MouseEvent&) override { calls.push_back("up"); }
  void mouseCancelled() override { calls.push_back("cancelled"); }
  std::vector<std::string> calls;
};

class UiWindowTest : public ::testing::Test {
 protected:
  // Hands the delegate back with its window so that a test can change its answers and read its
  // counter.
  struct Made {
    std::shared_ptr<Window> window;
    std::shared_ptr<RecordingDelegate> delegate;
  };
  Made makeWindow(const std::string& title, unsigned style = kWindowStyleTitled | kWindowStyleClosable |
                                                                kWindowStyleResizable) {
    Made made{Window::make(Rect::make(100, 100, 300, 200), style), std::make_shared<RecordingDelegate>(log)};
    // Set before the delegate, so the first call logged already has the title as its prefix.
    made.window->setTitle(title);
    made.window->setDelegate(made.delegate);
    return made;
  }

  // Members are built in this order and destroyed in reverse: the run loop is installed before the
  // application is made, and the host and the notification centre outlive the application that
  // takes them.
  testing::FakeRunLoop loop;
  Installation<MainQueue> loopInstalled{loop};
  HeadlessWindowHost host;
  NotificationCenter notifications;
  Application application{host, &notifications};
  Log log;
};

// A user's close passes through windowShouldClose and can be refused, while close() goes straight
// to windowWillClose. Either way willClose comes first, while the window has not yet given up key
// and main.
TEST_F(UiWindowTest, TheUsersCloseAsksTheDelegateAndADirectCloseDoesNot) {
  auto a = makeWindow("a");
  a.window->makeKeyAndOrderFront();
  log.clear();

  a.delegate->allowClose = false;
  // A refused request must leave no trace but the question itself: the window stays open and key,
  // and its peer stays open.
  a.window->handleCloseRequest();
  EXPECT_EQ(log, (Log{"a.shouldClose"}));
  EXPECT_FALSE(a.window->isClosed());
  EXPECT_TRUE(a.window->isKeyWindow());
  EXPECT_FALSE(HeadlessWindowHost::peerOf(*a.window)->isClosed());

  log.clear();
  a.delegate->allowClose = true;
  // performClose asks the delegate just as handleCloseRequest does, and this time the answer lets
  // the close go through.
  a.window->performClose();
  EXPECT_EQ(log, (Log{"a.shouldClose", "a.willClose", "a.didResignKey", "a.didResignMain"}));
  EXPECT_TRUE(a.window->isClosed());
  EXPECT_TRUE(HeadlessWindowHost::peerOf(*a.window)->isClosed());
  EXPECT_TRUE(application.windows().empty());

  auto b = makeWindow("b");
  b.window->makeKeyAndOrderFront();
  log.clear();
  b.window->close();
  EXPECT_EQ(log, (Log{"b.willClose", "b.didResignKey", "b.didResignMain"}));
  // Both calls reach a window that is already closed, so the log stays at the three entries of the
  // first close; not even shouldClose is asked again.
  b.window->close();
  b.window->performClose();
  EXPECT_EQ(log.size(), 3u) << "a closed window closes once";
}

// The style lacks kWindowStyleClosable, so performClose stops before it asks the delegate, and the
// log stays empty.
TEST_F(UiWindowTest, AWindowWithoutACloseButtonIgnoresTheUsersClose) {
  auto a = makeWindow("a", kWindowStyleTitled);
  a.window->performClose();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(a.window->isClosed());
}

TEST_F(UiWindowTest, TheDelegateAdjustsAUserResizeAfterTheMinimumSizeApplies) {
  auto a = makeWindow("a");
  a.window->setMinSize(Size{200, 150});
  Size seen;
  a.delegate->adjust = [&seen](Size proposed) {
    seen = proposed;
    return Size{proposed.width, proposed.width * 2};
  };
  // The width of 120 is raised to the minimum of 200, and 500 is above 150 and stays, so the
  // delegate sees 200 by 500. It answers with twice the width as the height, 200 by 400, and that
  // is the result.
  const Size result = a.window->handleResizeRequest(Size{120, 500});
  EXPECT_EQ(seen, (Size{200, 500}));
  EXPECT_EQ(result, (Size{200, 400}));

  log.clear();
  a.window->handleLiveResizeStarted();
  // Reporting the new frame logs didResize but no willResize: the delegate had its say at the
  // resize request.
  a.window->handleFrameChanged(Rect{a.window->frame().origin, result});
  a.window->handleLiveResizeEnded();
  EXPECT_EQ(log, (Log{"a.willStartLiveResize", "a.didResize", "a.didEndLiveResize"}));
  EXPECT_EQ(a.window->frame().size, result);
  // The content view follows: the frame less the title bar.
  EXPECT_EQ(a.window->contentView()->frame().size, (Size{200, 400 - a.window->decorationHeight()}));

  // A program's frame change is not offered to the delegate, and reaches the host.
  log.clear();
  a.window->setFrame(Rect::make(10, 20, 640, 480));
  EXPECT_EQ(log, (Log{"a.didResize"}));
  EXPECT_EQ(HeadlessWindowHost::peerOf(*a.window)->frame(), Rect::make(10, 20, 640, 480));
}

TEST_F(UiWindowTest, KeyAndMainMoveBetweenWindowsAndTheHostsFocusReportsCount) {
  auto a = makeWindow("a");
  auto b = makeWindow("b");
  std::vector<int> becameKey;
  // The callback writes to becameKey by reference, so the observer is declared after the vector
  // and is destroyed before it.
  ScopedObserver observer(notifications, kWindowDidBecomeKeyNotification,
                          [&](const Notification& note) { becameKey.push_back(note.userInfo["windowNumber"]); });

  a.window->makeKeyAndOrderFront();
  b.window->makeKeyAndOrderFront();
  // The key status changes hands completely before main starts to move, and in each handover the
  // old window resigns before the new one takes over.
  EXPECT_EQ(log, (Log{"a.didBecomeKey", "a.didBecomeMain", "a.didResignKey", "b.didBecomeKey", "a.didResignMain",
                      "b.didBecomeMain"}));
  EXPECT_EQ(application.keyWindow(), b.window.get());
  EXPECT_EQ(application.mainWindow(), b.window.get());
  EXPECT_EQ(becameKey, (std::vector<int>{a.window->windowNumber(), b.window->windowNumber()}));
  EXPECT_EQ(application.windows().front(), b.window) << "the last ordered front is first";

  // The window system takes the focus away and gives it to a: nothing echoes back to the peer.
  log.clear();
  auto* peerA = HeadlessWindowHost::peerOf(*a.window);
  // The window system already knows of the focus changes it reports, so the count of calls to a's
  // peer must be the same after them.
  const size_t callsBefore = peerA->calls().size();
  // This leaves no key window at all, yet b stays main until a becomes key; only then does b log
  // didResignMain.
  b.window->handleKeyStateChanged(false);
  EXPECT_EQ(application.keyWindow(), nullptr);
  EXPECT_TRUE(b.window->isMainWindow()) << "losing the focus to another application keeps main";
  a.window->handleKeyStateChanged(true);
  EXPECT_EQ(log, (Log{"b.didResignKey", "a.didBecomeKey", "b.didResignMain", "a.didBecomeMain"}));
  EXPECT_EQ(peerA->calls().size(), callsBefore);

  // Closing the key window makes the front-most remaining window key.
  a.window->close();
  EXPECT_EQ(application.keyWindow(), b.window.get());
}

// Each way runs on a new window with a drag in progress, and must end that drag with exactly one
// cancel and no release.
TEST_F(UiWindowTest, EveryWayAWindowStopsTakingInputCancelsTheDragInItAndTellsTheDelegate) {
  const struct {
    const char* name;
    std::function<void(Window& window, Window& other)> go;
  } ways[] = {
      {"the close request, declined", [](Window& w, Window&) { w.handleCloseRequest(); }},
      {"the close request", [](Window& w, Window&) { w.handleCloseRequest(); }},
      {"a direct close", [](Window& w, Window&) { w.close(); }},
      {"ordered out", [](Window& w, Window&) { w.orderOut(); }},
      {"minimised by the client", [](Window& w, Window&) { w.miniaturize(); }},
      {"minimised by the window system", [](Window& w, Window&) { w.handleMiniaturizedChanged(true); }},
      {"the focus gone to another program", [](Window& w, Window&) { w.handleKeyStateChanged(false); }},
      {"another window made key", [](Window&, Window& other) { other.makeKeyAndOrderFront(); }},
      {"the pointer grab lost", [](Window& w, Window&) { w.handlePointerGrabLost(); }},
  };
  auto other = makeWindow("other");
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto a = makeWindow("a");
    // The name is more than a trace label: the entry with "declined" in it makes the delegate
    // refuse, which shows that a close request ends the drag even when the window stays open.
    a.delegate->allowClose = std::string(way.name).find("declined") == std::string::npos;
    // Covers the whole content view, so that the press below lands on it.
    auto view = std::make_shared<DragRecordingView>(a.window->contentView()->bounds());
    a.window->contentView()->addSubview(view);
    a.window->makeKeyAndOrderFront();
    a.window->handleMouseEvent(Event::mouse(EventType::leftMouseDown, {50, 50}));
    a.window->handleMouseEvent(Event::mouse(EventType::leftMouseDragged, {60, 55}));
    // Reset after the set-up, so that only losses caused by the way under test count.
    a.delegate->inputLosses = 0;

    way.go(*a.window, *other.window);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"down", "dragged", "cancelled"}));
    // At least one, not exactly one: a way may report the loss more than once.
    EXPECT_GE(a.delegate->inputLosses, 1);
    // The release that may still come reaches nobody: the drag is over.
    a.window->handleMouseEvent(Event::mouse(EventType::leftMouseDragged, {70, 60}));
    a.window->handleMouseEvent(Event::mouse(EventType::leftMouseUp, {70, 60}));
    EXPECT_EQ(view->calls.size(), 3u);
    // Closes the windows that the way left open, so they do not carry over into the next round. On
    // a closed window it does nothing.
    a.window->close();
  }
}

TEST_F(UiWindowTest, ThePeerHearsWhatTheModelChanges) {
  auto a = makeWindow("a");
  auto* peer = HeadlessWindowHost::peerOf(*a.window);
  ASSERT_NE(peer, nullptr);
  a.window->setTitle("Device 7");
  a.window->setLevel(kWindowLevelFloating);
  a.window->setMinSize(Size{300, 400});
  a.window->setContentAspectRatio(Size{9, 16});
  a.window->setPointerLocked(true);
  a.window->orderFront();
  EXPECT_EQ(peer->title(), "Device 7");
  EXPECT_EQ(peer->level(), kWindowLevelFloating);
  EXPECT_EQ(peer->minSize(), (Size{300, 400}));
  EXPECT_EQ(peer->contentAspectRatio(), (Size{9, 16}));
  EXPECT_TRUE(peer->isPointerLocked());
  EXPECT_TRUE(peer->isShown());

  // A change deep in the view tree asks the peer for one frame until the host has drawn.
  a.window->didDisplay();
  // Taken just after didDisplay, when no frame is pending. Adding, hiding and fading the child are
  // three changes but share one request, hence before + 1.
  const int before = peer->invalidations();
  auto child = std::make_shared<View>(Rect::make(0, 0, 10, 10));
  a.window->contentView()->addSubview(child);
  child->setHidden(true);
  child->setAlphaValue(0.5);
  EXPECT_EQ(peer->invalidations(), before + 1);
  EXPECT_TRUE(a.window->viewsNeedDisplay());
  a.window->didDisplay();
  // The frame has been drawn, so the next change must ask again: before + 2.
  child->setNeedsDisplay(true);
  EXPECT_EQ(peer->invalidations(), before + 2);

  // So does a change to a layer, down to a sublayer of the view's backing layer.
  child->setWantsLayer(true);
  auto gradient = std::make_shared<GradientLayer>();
  child->layer()->addSublayer(gradient);
  // The request made by setNeedsDisplay was still pending while the layers were set up, so they
  // added none. Clearing it here makes the colour change the third request.
  a.window->didDisplay();
  gradient->setColors({Color::calibratedWhite(0, 1), Color::calibratedWhite(1, 1)});
  EXPECT_EQ(peer->invalidations(), before + 3);
}

TEST_F(UiWindowTest, FullScreenAsksTheDelegateInOrder) {
  auto a = makeWindow("a");
  a.window->toggleFullScreen();
  EXPECT_TRUE(a.window->isFullScreen());
  EXPECT_TRUE(HeadlessWindowHost::peerOf(*a.window)->isFullScreen());
  // The resize is reported between the two full-screen calls, when the frame has changed but the
  // entry is not yet announced as done.
  EXPECT_EQ(log, (Log{"a.willEnterFullScreen", "a.didResize", "a.didEnterFullScreen"}));
  a.window->handleFullScreenChanged(true);
  EXPECT_EQ(log.size(), 3u) << "the host confirming the change adds nothing";
  EXPECT_EQ(a.window->frame(), currentScreens().main().frame);

  // The window's frame was not saved on the way in, so a second window made from the same
  // rectangle supplies the expected value. The two agree as long as the closable and resizable
  // styles do not alter the frame.
  const Rect before = Window::make(Rect::make(100, 100, 300, 200), kWindowStyleTitled)->frame();
  a.window->toggleFullScreen();
  EXPECT_FALSE(a.window->isFullScreen());
  EXPECT_EQ(a.window->frame(), before) << "leaving full screen restores the frame";
}

}  // namespace
}  // namespace kz::platform::ui
