#pragma once

#include "platform/ui/host.h"
#include "platform/ui/window.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform::ui {

// A window peer that only records what the model asked of it. Its state is what a real window would show.
class HeadlessWindowPeer final : public WindowPeer {
 public:
  explicit HeadlessWindowPeer(Window& window) : window_(window) {}

  void setTitle(const std::string& title) override;
  void setFrame(Rect frame, bool animate) override;
  void setMinSize(Size minSize) override;
  void setMaxSize(Size maxSize) override;
  void setContentAspectRatio(std::optional<Size> ratio) override;
  void setLevel(int level) override;
  void setAlpha(double alpha) override;
  void setStyleMask(unsigned styleMask) override;
  void orderFront(bool makeKey) override;
  void orderOut() override;
  void setMiniaturized(bool miniaturized) override;
  void setFullScreen(bool fullScreen) override;
  void close() override;
  void toolbarChanged(Toolbar* toolbar) override;
  void invalidate() override;
  void setPointerLocked(bool locked) override;
  void viewLeftWindow(const View&) override { ++viewsLeft_; }

  // Every call by name, in order ("setTitle", "orderFront", ...), for tests of what reached the host.
  const std::vector<std::string>& calls() const { return calls_; }
  int viewsLeft() const { return viewsLeft_; }
  const std::string& title() const { return title_; }
  Rect frame() const { return frame_; }
  Size minSize() const { return minSize_; }
  Size maxSize() const { return maxSize_; }
  std::optional<Size> contentAspectRatio() const { return aspectRatio_; }
  int level() const { return level_; }
  double alpha() const { return alpha_; }
  bool isShown() const { return shown_; }
  bool isClosed() const { return closed_; }
  bool isPointerLocked() const { return pointerLocked_; }
  bool isFullScreen() const { return fullScreen_; }
  int invalidations() const { return invalidations_; }
  int toolbarChanges() const { return toolbarChanges_; }
  // Where the last toolbar change left it: the identifiers of its items.
  const std::vector<std::string>& toolbarItemIdentifiers() const { return toolbarItems_; }

 private:
  void record(std::string call) { calls_.push_back(std::move(call)); }

  Window& window_;
  std::vector<std::string> calls_;
  int viewsLeft_ = 0;
  std::string title_;
  Rect frame_;
  Size minSize_;
  Size maxSize_;
  std::optional<Size> aspectRatio_;
  int level_ = 0;
  double alpha_ = 1;
  bool shown_ = false;
  bool closed_ = false;
  bool pointerLocked_ = false;
  bool fullScreen_ = false;
  int invalidations_ = 0;
  int toolbarChanges_ = 0;
  std::vector<std::string> toolbarItems_;
};

// A clipboard in memory.
class FakePasteboard final : public Pasteboard {
 public:
  std::optional<std::string> string() const override { return text_; }
  void readString(OnceCallback<void(std::optional<std::string>)> completion) override;
  void clearContents() override;
  bool setString(const std::string& text) override;
  int changeCount() const override { return changeCount_; }
  // Another program put text on the clipboard.
  void setStringFromOutside(std::optional<std::string> text);

 private:
  std::optional<std::string> text_;
  int changeCount_ = 0;
};

// Answers alerts from a script: each alert takes the next scripted response (the first button when the script is
// empty), delivered by a post on the main queue. Every alert shown is kept.
class ScriptedAlerts final : public AlertPresenter {
 public:
  void present(const Alert& alert, Window* window, OnceCallback<void(AlertResponse)> completion) override;
  void script(AlertResponse response) { responses_.push_back(std::move(response)); }
  const std::vector<Alert>& shown() const { return shown_; }
  // Answers held back with holdAnswers until answerNext is called.
  void holdAnswers(bool hold) { hold_ = hold; }
  size_t pending() const { return pending_.size(); }
  void answerNext(AlertResponse response);

 private:
  std::deque<AlertResponse> responses_;
  std::vector<Alert> shown_;
  bool hold_ = false;
  std::deque<OnceCallback<void(AlertResponse)>> pending_;
};

// Answers open panels from a script: the next scripted selection (none = cancelled, also when the script is empty).
class ScriptedOpenPanel final : public OpenPanel {
 public:
  void begin(const OpenPanelOptions& options, Window* window,
             OnceCallback<void(std::optional<std::vector<std::filesystem::path>>)> completion) override;
  void script(std::optional<std::vector<std::filesystem::path>> selection) {
    selections_.push_back(std::move(selection));
  }
  const std::vector<OpenPanelOptions>& shown() const { return shown_; }

 private:
  std::deque<std::optional<std::vector<std::filesystem::path>>> selections_;
  std::vector<OpenPanelOptions> shown_;
};

// Records what would have been opened.
class RecordingWorkspace final : public Workspace {
 public:
  bool openURL(const std::string& url) override;
  void activateFileViewerSelecting(const std::vector<std::filesystem::path>& files) override;
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }
  const std::vector<std::vector<std::filesystem::path>>& revealed() const { return revealed_; }
  void setOpenSucceeds(bool succeeds) { openSucceeds_ = succeeds; }

 private:
  std::vector<std::string> openedURLs_;
  std::vector<std::vector<std::filesystem::path>> revealed_;
  bool openSucceeds_ = true;
};

// The host of tests and display-less runs: windows are peers that record, services are fakes a test scripts. The
// workspace is the recording fake unless another is given (a display-less run may pass the real one).
class HeadlessWindowHost final : public WindowHost {
 public:
  HeadlessWindowHost();
  explicit HeadlessWindowHost(std::unique_ptr<Workspace> workspace);
  ~HeadlessWindowHost() override;

  const char* name() const override { return "headless"; }
  std::unique_ptr<WindowPeer> makeWindowPeer(Window& window) override;
  std::vector<Screen> screens() override { return screens_; }
  Size measureText(const std::string& text, const Font& font) override;
  Size measureWrappedText(const std::string& text, const Font& font, double width) override;
  Pasteboard& pasteboard() override { return pasteboard_; }
  AlertPresenter& alerts() override { return alerts_; }
  OpenPanel& openPanel() override { return openPanel_; }
  Workspace& workspace() override { return *workspace_; }
  std::shared_ptr<InputMethod> inputMethod() override { return inputMethod_; }
  void popUpMenu(const std::shared_ptr<Menu>& menu, View& view, Point location, PopUpButton* forButton) override;
  void showPopover(const std::shared_ptr<Popover>& popover, View& anchor, Rect relativeRect,
                   Popover::Edge edge) override;
  void closePopover(Popover& popover) override;
  void setMainMenu(const std::shared_ptr<Menu>& menu) override { mainMenu_ = menu; }
  void setCursorHidden(bool hidden) override { cursorHidden_ = hidden; }
  void activateApplication() override { ++activations_; }
  void activateForLaunch(Window&, const LaunchIdentity& launch) override {
    ++activations_;
    launches_.push_back(launch);
  }
  void terminate() override;

  // The peer of a model window, for tests.
  static HeadlessWindowPeer* peerOf(const Window& window);

  FakePasteboard& fakePasteboard() { return pasteboard_; }
  ScriptedAlerts& scriptedAlerts() { return alerts_; }
  ScriptedOpenPanel& scriptedOpenPanel() { return openPanel_; }
  // The recording workspace, or null when a real one was given.
  RecordingWorkspace* recordingWorkspace() { return dynamic_cast<RecordingWorkspace*>(workspace_.get()); }
  // Text-input contexts use this input method; scripted by tests (none by default: plain typing).
  void setInputMethod(std::shared_ptr<InputMethod> inputMethod) { inputMethod_ = std::move(inputMethod); }
  void setScreens(std::vector<Screen> screens) { screens_ = std::move(screens); }
  // Text measured as a desktop font would lay it out; empty (the default) for the estimate.
  void setTextMeasurer(TextMeasurer measurer) { textMeasurer_ = std::move(measurer); }
  void setWrappedTextMeasurer(WrappedTextMeasurer measurer) { wrappedTextMeasurer_ = std::move(measurer); }
  // Called when the application terminates (a display-less run quits its main loop here).
  void setOnTerminate(std::function<void()> handler) { onTerminate_ = std::move(handler); }

  const std::shared_ptr<Menu>& lastPoppedUpMenu() const { return lastMenu_; }
  PopUpButton* lastPopUpButton() const { return lastPopUpButton_.lock().get(); }
  const std::shared_ptr<Popover>& shownPopover() const { return popover_; }
  const std::shared_ptr<Menu>& mainMenu() const { return mainMenu_; }
  bool isCursorHidden() const { return cursorHidden_; }
  int activations() const { return activations_; }
  // The launches each activateForLaunch was asked for, oldest first.
  const std::vector<LaunchIdentity>& launches() const { return launches_; }
  bool terminated() const { return terminated_; }

 private:
  std::vector<Screen> screens_;
  TextMeasurer textMeasurer_;
  WrappedTextMeasurer wrappedTextMeasurer_;
  FakePasteboard pasteboard_;
  ScriptedAlerts alerts_;
  ScriptedOpenPanel openPanel_;
  std::unique_ptr<Workspace> workspace_;
  std::shared_ptr<InputMethod> inputMethod_;
  std::shared_ptr<Menu> lastMenu_;
  std::weak_ptr<PopUpButton> lastPopUpButton_;
  std::shared_ptr<Popover> popover_;
  std::shared_ptr<Menu> mainMenu_;
  bool cursorHidden_ = false;
  int activations_ = 0;
  std::vector<LaunchIdentity> launches_;
  bool terminated_ = false;
  std::function<void()> onTerminate_;
};

}  // namespace kz::platform::ui
