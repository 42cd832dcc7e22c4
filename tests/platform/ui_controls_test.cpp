/*
 * Drives buttons, menus, text fields, toolbars, alerts, video and animations without a real
 * desktop. A headless host stands in for the window system and records what it is asked to show,
 * while a fake run loop serves as the main queue, so deferred work runs only when a test calls
 * runUntilIdle or advance. The tests therefore often check twice: once that nothing has happened
 * yet, and again after the loop has run. The workspace and image tests do without this fixture and
 * use recording callbacks or a temporary folder instead.
 */
#include "platform/ui/animation.h"
#include "platform/shared_instance.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/named_images.h"
#include "platform/ui/process_workspace.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/video_view.h"
#include "platform/ui/window.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kz::platform::ui {
namespace {

class UiControlsTest : public ::testing::Test {
 protected:
  // The order of these members matters. They are built from top to bottom and destroyed in
  // reverse, so the loop is there before it is installed as the main queue, and the host exists
  // before the application that is built on it and outlives it.
  testing::FakeRunLoop loop;
  Installation<MainQueue> loopInstalled{loop};
  HeadlessWindowHost host;
  Application application{host};
};

TEST_F(UiControlsTest, ButtonsToggleTheirStateAndSendTheirActionOnlyWhenEnabled) {
  std::vector<ControlState> sent;
  // The action gets the sender as a plain Control, and the cast holds because the sender is this
  // button. It records the state after the toggle, so two clicks give on and then off.
  auto toggle = Button::make("Pin", [&sent](Control& sender) { sent.push_back(static_cast<Button&>(sender).state()); });
  toggle->setButtonType(Button::Type::pushOnPushOff);
  toggle->performClick();
  toggle->performClick();
  toggle->setEnabled(false);
  toggle->performClick();
  EXPECT_EQ(sent, (std::vector<ControlState>{ControlState::on, ControlState::off}));

  // A click by the pointer counts only when released over the button.
  auto window = Window::make(Rect::make(0, 0, 200, 100), kWindowStyleTitled);
  int clicks = 0;
  auto push = Button::make("OK", [&clicks](Control&) { ++clicks; });
  push->setFrame(Rect::make(10, 10, 80, 30));
  window->contentView()->addSubview(push);
  // The button covers x from 10 to 90 and y from 10 to 40. The first press is released at (150,
  // 20), outside, and does not count; the second is released at (85, 35), inside, and makes the
  // single click.
  window->handleMouseEvent(Event::mouse(EventType::leftMouseDown, Point{20, 20}));
  EXPECT_TRUE(push->isHighlighted());
  window->handleMouseEvent(Event::mouse(EventType::leftMouseUp, Point{150, 20}));
  window->handleMouseEvent(Event::mouse(EventType::leftMouseDown, Point{20, 20}));
  window->handleMouseEvent(Event::mouse(EventType::leftMouseUp, Point{85, 35}));
  EXPECT_EQ(clicks, 1);

  // The look the toolbar's pin button uses.
  push->setImageName("pin_selected");
  push->setContentTintColor(Color::calibratedRGB(0, 0.48, 1, 1));
  push->setAttributedTitle(AttributedString{"Go", Color::calibratedWhite(1, 1), Font::system(12)});
  EXPECT_EQ(push->title(), "Go");
  // Plain and attributed titles replace each other: the attributed one supplied title() above, and
  // setting a plain one now drops it.
  push->setTitle("Plain");
  EXPECT_FALSE(push->attributedTitle().has_value());
}

TEST_F(UiControlsTest, PopUpButtonsSelectAndChooseThroughTheirMenu) {
  std::vector<std::string> chosen;
  auto popUp = PopUpButton::make();
  popUp->setAction([&chosen](Control& sender) {
    chosen.push_back(static_cast<PopUpButton&>(sender).titleOfSelectedItem());
  });
  popUp->addItemsWithTitles({"Smooth", "HD", "Ultra"});
  EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
  // The object is stored as a std::any, so it must go in as a std::string: the any_cast below asks
  // for that exact type, and a bare literal would be held as a const char pointer.
  popUp->menu()->itemAt(1)->setRepresentedObject(std::string("p720"));
  // Selecting from code moves the check mark but does not send the action, which is why "Ultra" is
  // missing from the chosen list later on.
  popUp->selectItemWithTitle("Ultra");
  EXPECT_EQ(popUp->menu()->itemAt(2)->state(), ControlState::on);
  EXPECT_EQ(popUp->menu()->itemAt(0)->state(), ControlState::off);

  // Clicking opens the menu in the host; the user's choice comes back through chooseItemAt.
  popUp->performClick();
  ASSERT_EQ(host.lastPopUpButton(), popUp.get());
  ASSERT_EQ(host.lastPoppedUpMenu(), popUp->menu());
  host.lastPopUpButton()->chooseItemAt(1);
  EXPECT_EQ(chosen, (std::vector<std::string>{"HD"}));
  EXPECT_EQ(std::any_cast<std::string>(popUp->selectedItem()->representedObject()), "p720");

  // Neither a disabled item nor an index past the end changes the selection's history: the action
  // has still run just once.
  popUp->menu()->itemAt(2)->setEnabled(false);
  popUp->chooseItemAt(2);
  popUp->chooseItemAt(7);
  EXPECT_EQ(chosen.size(), 1u);
  popUp->removeAllItems();
  EXPECT_EQ(popUp->indexOfSelectedItem(), -1);
  EXPECT_EQ(popUp->titleOfSelectedItem(), "");
}

TEST_F(UiControlsTest, ProgressTextFieldsAndMenusKeepTheirState) {
  auto bar = ProgressIndicator::makeBar(0, 200);
  bar->setDoubleValue(50);
  EXPECT_DOUBLE_EQ(bar->fraction(), 0.25);
  bar->setDoubleValue(500);
  EXPECT_DOUBLE_EQ(bar->doubleValue(), 200);
  auto spinner = ProgressIndicator::makeSpinner();
  EXPECT_TRUE(spinner->isIndeterminate());
  spinner->startAnimation();
  EXPECT_TRUE(spinner->isAnimating());

  std::vector<std::string> edits;
  int ended = 0;
  auto field = TextField::makeEditable("", "Plan name");
  field->setOnTextChange([&edits](TextField& f) { edits.push_back(f.stringValue()); });
  field->setOnEndEditing([&ended](TextField&) { ++ended; });
  field->userEdited("A");
  // The same text a second time is no change, so three edits produce two callbacks.
  field->userEdited("A");
  field->userEdited("AB");
  field->endEditing();
  EXPECT_EQ(edits, (std::vector<std::string>{"A", "AB"}));
  EXPECT_EQ(ended, 1);
  auto label = TextField::makeLabel("Connecting");
  label->userEdited("typed");
  EXPECT_EQ(label->stringValue(), "Connecting") << "a label takes no edits";
  EXPECT_FALSE(label->acceptsFirstResponder());

  int ran = 0;
  Menu menu;
  menu.addItem("Copy", [&ran](MenuItem&) { ++ran; }, "c");
  menu.addItem(MenuItem::separator());
  EXPECT_TRUE(menu.performActionForItemAt(0));
  EXPECT_FALSE(menu.performActionForItemAt(1));
  EXPECT_EQ(ran, 1);
}

class ItemsDelegate : public ToolbarDelegate {
 public:
  // Returning nullptr means there is no such item, and the toolbar then leaves it out: "Unknown"
  // is among the defaults below but never reaches the host. "InputSync" is allowed without being a
  // default, so it appears only once it is inserted.
  std::shared_ptr<ToolbarItem> toolbarItemForIdentifier(Toolbar&, const std::string& identifier, bool) override {
    if (identifier == "Unknown") {
      return nullptr;
    }
    auto item = std::make_shared<ToolbarItem>(identifier);
    item->setView(Button::makeWithImage("pin_normal"));
    return item;
  }
  std::vector<std::string> toolbarDefaultItemIdentifiers(Toolbar&) override { return {"PinWindow", "Unknown"}; }
  std::vector<std::string> toolbarAllowedItemIdentifiers(Toolbar&) override { return {"PinWindow", "InputSync"}; }
};

TEST_F(UiControlsTest, AToolbarMakesItsItemsThroughItsDelegateAndTellsTheHost) {
  auto window = Window::make(Rect::make(100, 100, 372.5, 621), kWindowStyleTitled);
  // Taken before the toolbar goes in, because the later checks compare the window with its old
  // content size and old top edge.
  const Rect content = window->contentRect();
  auto delegate = std::make_shared<ItemsDelegate>();
  auto toolbar = std::make_shared<Toolbar>("VideoPlayerToolbar");
  toolbar->setDelegate(delegate);
  window->setToolbar(toolbar);
  window->setToolbarStyle(ToolbarStyle::unifiedCompact);
  auto* peer = HeadlessWindowHost::peerOf(*window);
  EXPECT_EQ(peer->toolbarItemIdentifiers(), (std::vector<std::string>{"PinWindow"}));
  EXPECT_EQ(window->contentRect().size, content.size) << "the toolbar grows the frame, not shrinks the content";
  EXPECT_EQ(window->frame().maxY(), content.maxY() + 28) << "the top edge stays";
  toolbar->insertItem("InputSync", 0);
  EXPECT_EQ(peer->toolbarItemIdentifiers(), (std::vector<std::string>{"InputSync", "PinWindow"}));
  toolbar->item("PinWindow")->setToolTip("Keep on top");
  EXPECT_GE(peer->toolbarChanges(), 3);
}

TEST_F(UiControlsTest, ServicesAnswerLaterFromTheirScripts) {
  std::vector<AlertResponse> answers;
  // Only one answer is scripted for the two alerts. The second finds the script used up and gets
  // the first button together with the text field's starting text.
  host.scriptedAlerts().script(AlertResponse{kAlertSecondButtonReturn, "renamed"});
  Alert alert;
  alert.messageText = "Rename plan";
  alert.buttons = {"OK", "Cancel"};
  alert.textField = Alert::TextField{"old", ""};
  application.alerts().present(alert, nullptr, [&answers](AlertResponse r) { answers.push_back(r); });
  application.alerts().present(alert, nullptr, [&answers](AlertResponse r) { answers.push_back(r); });
  EXPECT_TRUE(answers.empty()) << "never from inside present";
  loop.runUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].buttonReturn, kAlertSecondButtonReturn);
  EXPECT_EQ(answers[0].text, "renamed");
  EXPECT_EQ(answers[1].buttonReturn, kAlertFirstButtonReturn) << "an empty script answers the default button";
  EXPECT_EQ(answers[1].text, "old");
  EXPECT_EQ(host.scriptedAlerts().shown().size(), 2u);

  // The outer optional tells whether the callback ran at all, the inner one whether the user
  // picked something or cancelled. After the second panel the outer one is still set, and the
  // empty inner one shows that the callback replaced the earlier selection.
  std::optional<std::optional<std::vector<std::filesystem::path>>> picked;
  host.scriptedOpenPanel().script(std::vector<std::filesystem::path>{"/tmp/a.apk"});
  OpenPanelOptions options;
  options.allowedExtensions = {"apk"};
  application.openPanel().begin(options, nullptr, [&picked](auto selection) { picked = selection; });
  loop.runUntilIdle();
  ASSERT_TRUE(picked && *picked);
  EXPECT_EQ(**picked, (std::vector<std::filesystem::path>{"/tmp/a.apk"}));
  application.openPanel().begin(options, nullptr, [&picked](auto selection) { picked = selection; });
  loop.runUntilIdle();
  EXPECT_FALSE(*picked) << "an empty script cancels";

  Pasteboard& pasteboard = application.pasteboard();
  const int count = pasteboard.changeCount();
  pasteboard.clearContents();
  pasteboard.setString("copied");
  EXPECT_EQ(pasteboard.string(), "copied");
  EXPECT_EQ(pasteboard.changeCount(), count + 2);
}

TEST(UiProcessWorkspace, OpensOnlyWebAndFileAddressesAsArgvAndFallsBackToTheFolder) {
  std::vector<ProcessRequest> started;
  std::vector<std::vector<std::string>> asked;
  bool fileManagerAnswers = false;
  // Both ways out of the process are replaced by recorders: the first notes the program that would
  // be started and returns a made-up process id, the second plays the file manager. It reads its
  // flag by reference and answers at once, so changing the flag affects later calls and the
  // fallback has already run when the call returns.
  ProcessWorkspace workspace(
      [&started](const ProcessRequest& request) -> Result<pid_t> {
        started.push_back(request);
        return pid_t{4242};
      },
      [&](const std::vector<std::string>& urls, std::function<void(bool)> done) {
        asked.push_back(urls);
        done(fileManagerAnswers);
      });
  // The result depends on the machine running the test, so the expectations for starting a program
  // are tied to whether xdg-open is found.
  const bool haveOpener = findProgramInPath("xdg-open").has_value();

  EXPECT_FALSE(workspace.openURL("javascript:alert(1)"));
  EXPECT_FALSE(workspace.openURL("https://example.com/\nrm"));
  EXPECT_FALSE(workspace.openURL("-x https://example.com"));
  EXPECT_FALSE(workspace.openURL("file:///usr/bin/xterm"));
  EXPECT_FALSE(workspace.openURL("File:///tmp/a.desktop"));
  EXPECT_TRUE(started.empty());
  // The scheme may be in capitals, and the space, semicolon and dollar sign arrive unchanged in
  // one argument, as no shell parses them.
  EXPECT_EQ(workspace.openURL("HTTPS://example.com/a b;$(x)"), haveOpener);
  if (haveOpener) {
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"HTTPS://example.com/a b;$(x)"}));
  }

  started.clear();
  // The path becomes a file URL with the space as %20 and # as %23, since a bare # would begin a
  // fragment. With no answer from the file manager, the parent folder is opened instead.
  workspace.activateFileViewerSelecting({"/videos/my clip#1.mp4"});
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"file:///videos/my%20clip%231.mp4"}}));
  EXPECT_EQ(started.size(), haveOpener ? 1u : 0u) << "no file manager answered: the folder opens";
  if (haveOpener) {
    EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"file:///videos"}));
  }
  started.clear();
  fileManagerAnswers = true;
  workspace.activateFileViewerSelecting({"/videos/b.mp4"});
  EXPECT_TRUE(started.empty());
}

TEST(UiNamedImages, ResolveInTheResourcesImagesFolderAndRefuseUnsafeNames) {
  testing::TempHome home;
  const auto resources = home.root() / "resources";
  std::filesystem::create_directories(resources / "images");
  std::ofstream(resources / "images" / "pin_normal.png") << "png";
  std::ofstream(resources / "back.svg") << "svg";
  EXPECT_EQ(namedImagePath("pin_normal", resources), resources / "images" / "pin_normal.png");
  EXPECT_EQ(namedImagePath("back", resources), resources / "back.svg");
  EXPECT_EQ(namedImagePath("pin_selected", resources), std::nullopt);
  // This path leads to the back.svg that was just found, so the empty result comes from the name
  // itself and not from a missing file.
  EXPECT_EQ(namedImagePath("../resources/back", resources), std::nullopt);
  EXPECT_EQ(namedImagePath("", resources), std::nullopt);
}

TEST_F(UiControlsTest, AVideoSinkKeepsTheNewestFrameAndWakesTheMainQueueOncePerDrawnFrame) {
  auto window = Window::make(Rect::make(0, 0, 320, 240), kWindowStyleTitled);
  auto video = std::make_shared<VideoView>(Rect::make(0, 0, 320, 240));
  window->contentView()->addSubview(video);
  auto sink = video->frameSink();
  window->didDisplay();
  // Five frames arrive before the loop runs, yet only one wake-up is queued. The sink keeps the
  // last frame, so the width read afterwards is 5.
  for (std::uint32_t width = 1; width <= 5; ++width) {
    sink->submit(std::make_shared<VideoFrame>(VideoFrame{width, 1, width * 4, {}}));
  }
  EXPECT_EQ(loop.pendingCount(), 1u);
  loop.runUntilIdle();
  EXPECT_TRUE(window->viewsNeedDisplay());
  EXPECT_EQ(sink->latest()->width, 5u);
  // Reports the frame as drawn, after which the next submitted frame queues a wake-up again.
  sink->frameDrawn();
  sink->submit(std::make_shared<VideoFrame>(VideoFrame{6, 1, 24, {}}));
  EXPECT_EQ(loop.pendingCount(), 1u);

  // Height limits the scale: 400 / 1920 turns 1080 into 225, and the 175 left over is split into
  // 87.5 on each side. A source with no width gives an empty size.
  EXPECT_EQ(aspectFitRect(Size{1080, 1920}, Rect::make(0, 0, 400, 400)), Rect::make(87.5, 0, 225, 400));
  EXPECT_EQ(aspectFitRect(Size{0, 10}, Rect::make(0, 0, 400, 400)).size, (Size{0, 0}));
}

TEST_F(UiControlsTest, AnimationsStepOnTheMainQueueToTheirEnd) {
  auto view = std::make_shared<View>(Rect::make(0, 0, 10, 10));
  bool done = false;
  Animation fade(loop, view, Animation::Property::alpha, 1, 0, seconds(0.2), [&done] { done = true; });
  EXPECT_DOUBLE_EQ(view->alphaValue(), 1);
  loop.advance(seconds(0.105));  // the step at 0.1 s, half way: eased, half way is also half the change
  EXPECT_NEAR(view->alphaValue(), 0.5, 0.05);
  loop.advance(seconds(0.2));
  EXPECT_DOUBLE_EQ(view->alphaValue(), 0);
  EXPECT_TRUE(done);
  EXPECT_FALSE(fade.isRunning());

  {
    Animation grow(loop, view, Animation::Property::scale, 1, 2, seconds(1));
    loop.advance(seconds(0.5));
  }
  // The handle died at the end of the block, half way through its second, so the scale reached by
  // then must survive another full second unchanged.
  const double scaleWhenStopped = view->layer()->transform().a;
  loop.advance(seconds(1));
  EXPECT_DOUBLE_EQ(view->layer()->transform().a, scaleWhenStopped) << "a dropped handle stops the animation";
}

}  // namespace
}  // namespace kz::platform::ui
