/*
 * Drives a real GTK window with synthetic key presses and checks what comes out of the desktop's
 * input method. The test presses a hardware key, the focused view hands the resulting event to its
 * text-input context, and the recording client behind that context logs each insertion,
 * composition or command as a tagged string. The test then compares that log, in order, with what
 * the keys should produce. Results arrive through the event loop, so each step waits for its
 * effect before the next begins.
 */
#include "gui_test.h"

#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/ui/application.h"
#include "platform/ui/key_codes.h"
#include "platform/ui/window.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using platform::gtk::GtkHost;

// Keeps what the desktop's input method made of the keys: text, composition and commands.
class RecordingTextClient final : public ui::TextInputClient {
 public:
  void insertText(const std::string& text, ui::TextRange) override { received.push_back("text:" + text); }
  void setMarkedText(const std::string& text, ui::TextRange, ui::TextRange) override {
    received.push_back("marked:" + text);
  }
  void unmarkText() override {}
  ui::TextRange selectedRange() const override { return ui::TextRange{0, 0}; }
  ui::TextRange markedRange() const override { return ui::TextRange{}; }
  bool hasMarkedText() const override { return false; }
  void doCommand(const std::string& command) override { received.push_back("command:" + command); }
  // Answers with a fixed one-unit-wide caret rectangle, since no text is laid out here; the count
  // is what lets the test prove the question was asked.
  ui::Rect firstRectForCharacterRange(ui::TextRange, ui::TextRange*) override {
    ++caretQueries;
    return ui::Rect::make(150, 110, 1, 20);
  }

  std::vector<std::string> received;
  int caretQueries = 0;
};

// A view that takes text as a player window does: keys go to its text-input context.
class TextTakingView final : public ui::View {
 public:
  using View::View;
  bool acceptsFirstResponder() const override { return true; }
  void keyDown(const ui::KeyEvent& event) override { inputContext()->handleEvent(event); }
  // Built on first use and then reused, so successive keys go through the same context. The client
  // is declared before context_, so the context is destroyed first.
  ui::TextInputContext* inputContext() override {
    if (!context_) {
      context_ = std::make_unique<ui::TextInputContext>(client);
    }
    return context_.get();
  }

  RecordingTextClient client;

 private:
  std::unique_ptr<ui::TextInputContext> context_;
};

class GtkInputMethodTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    host_ = std::make_unique<GtkHost>([] {}, std::filesystem::path(KZ_GUI_TEST_OUTPUT_DIR) / "resources");
    application_ = std::make_unique<ui::Application>(*host_);
  }
  // Releases in reverse order of SetUp, because the application was built on the host. The window
  // is null if the test stopped before making one.
  void TearDown() override {
    if (window_) {
      window_->close();
    }
    window_.reset();
    application_.reset();
    host_.reset();
    GuiTest::TearDown();
  }

  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  std::shared_ptr<ui::Window> window_;
};

TEST_F(GtkInputMethodTest, TypedKeysReachTheFirstResponderThroughTheDesktopsInputMethod) {
  window_ = ui::Window::make(ui::Rect::make(100, 100, 200, 100), ui::kWindowStyleTitled | ui::kWindowStyleClosable);
  window_->setContentView(std::make_shared<ui::View>());
  auto view = std::make_shared<TextTakingView>(ui::Rect::make(0, 0, 200, 100));
  window_->contentView()->addSubview(view);
  window_->makeKeyAndOrderFront();
  GtkWidget* canvas = GtkHost::peerOf(*window_)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  ASSERT_TRUE(window_->makeFirstResponder(view.get()));
  clickWidgetAt(canvas, 100, 50);  // the pointer in the window gives it the keyboard under a bare X server
  // Keys pressed before both conditions hold could miss the view.
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_has_focus(canvas) && window_->isKeyWindow(); }));

  pressAndReleaseKey(*ui::hardwareKeycodeForVirtualKey(ui::vk::kA));
  // Waiting here keeps the two keys' results apart, so entry 0 comes from the letter alone.
  ASSERT_TRUE(iterateUntil([&] { return !view->client.received.empty(); }));
  pressAndReleaseKey(*ui::hardwareKeycodeForVirtualKey(ui::vk::kReturn));
  // Stopping here on a timeout also keeps the index 1 below within bounds.
  ASSERT_TRUE(iterateUntil([&] { return view->client.received.size() >= 2; }));
  EXPECT_EQ(view->client.received[0], "text:a");
  EXPECT_EQ(view->client.received[1], "command:insertNewline:");
  // The candidate list was told where the caret is before the key went to the input method.
  EXPECT_GE(view->client.caretQueries, 1);
}

}  // namespace
}  // namespace kz::testing
