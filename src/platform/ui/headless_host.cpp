/*
 * Stands in for a desktop so that window code can run without a display. Window peers log each
 * request by name and keep the resulting state, while the clipboard, alert, open-panel and
 * workspace fakes store what they were given and answer from values set beforehand. The host owns
 * these fakes and hands them out as its services. Answers to asynchronous requests go through
 * later(), so with a main queue installed they arrive only once that queue runs.
 */
#include "platform/ui/headless_host.h"

#include "platform/main_queue.h"
#include "platform/ui/view.h"


namespace kz::platform::ui {

namespace {

// Answers come later, never from inside the call, as from a real dialog: through the main queue when one is
// installed, else at once (a test without a loop).
void later(Task task) {
  // Without a queue the task runs before the caller gets control back, so the fakes take their
  // answer off the script before calling this.
  if (MainQueue* queue = MainQueue::shared()) {
    queue->post(std::move(task));
  } else {
    task.run();
  }
}

}  // namespace

// ---- HeadlessWindowPeer ----

void HeadlessWindowPeer::setTitle(const std::string& title) {
  record("setTitle");
  title_ = title;
}

// The animate flag is ignored: the new frame is in place at once.
void HeadlessWindowPeer::setFrame(Rect frame, bool) {
  record("setFrame");
  frame_ = frame;
}

void HeadlessWindowPeer::setMinSize(Size minSize) {
  record("setMinSize");
  minSize_ = minSize;
}

void HeadlessWindowPeer::setMaxSize(Size maxSize) {
  record("setMaxSize");
  maxSize_ = maxSize;
}

void HeadlessWindowPeer::setContentAspectRatio(std::optional<Size> ratio) {
  record("setContentAspectRatio");
  aspectRatio_ = ratio;
}

void HeadlessWindowPeer::setLevel(int level) {
  record("setLevel");
  level_ = level;
}

void HeadlessWindowPeer::setAlpha(double alpha) {
  record("setAlpha");
  alpha_ = alpha;
}

void HeadlessWindowPeer::setStyleMask(unsigned) { record("setStyleMask"); }

void HeadlessWindowPeer::orderFront(bool makeKey) {
  record(makeKey ? "orderFrontKey" : "orderFront");
  shown_ = true;
}

void HeadlessWindowPeer::orderOut() {
  record("orderOut");
  shown_ = false;
}

// Leaves the shown flag alone, so a miniaturized window still reports isShown(); only the call log
// tells the two apart.
void HeadlessWindowPeer::setMiniaturized(bool miniaturized) {
  record(miniaturized ? "miniaturize" : "deminiaturize");
}

void HeadlessWindowPeer::setFullScreen(bool fullScreen) {
  record("setFullScreen");
  fullScreen_ = fullScreen;
}

void HeadlessWindowPeer::close() {
  record("close");
  closed_ = true;
  shown_ = false;
}

void HeadlessWindowPeer::toolbarChanged(Toolbar* toolbar) {
  record("toolbarChanged");
  ++toolbarChanges_;
  // Cleared first, so a null toolbar leaves an empty list. The identifiers are a snapshot, and
  // items changed later appear only after the next call.
  toolbarItems_.clear();
  if (toolbar != nullptr) {
    for (const auto& item : toolbar->items()) {
      toolbarItems_.push_back(item->itemIdentifier());
    }
  }
}

void HeadlessWindowPeer::invalidate() {
  // Not recorded in calls: there are many, and tests count them instead.
  ++invalidations_;
  (void)window_;
}

void HeadlessWindowPeer::setPointerLocked(bool locked) {
  record("setPointerLocked");
  pointerLocked_ = locked;
}

// ---- Fakes ----

void FakePasteboard::readString(OnceCallback<void(std::optional<std::string>)> completion) {
  // The text is copied now, so a clipboard change made before the queue runs does not alter this
  // answer.
  later([text = text_, completion = std::move(completion)]() mutable { completion.run(text); });
}

void FakePasteboard::clearContents() {
  text_.reset();
  // Counts even when the clipboard was already empty. Clearing and then setting a string adds two,
  // for example from 3 to 5.
  ++changeCount_;
}

bool FakePasteboard::setString(const std::string& text) {
  text_ = text;
  ++changeCount_;
  return true;
}

void FakePasteboard::setStringFromOutside(std::optional<std::string> text) {
  text_ = std::move(text);
  ++changeCount_;
}

void ScriptedAlerts::present(const Alert& alert, Window*, OnceCallback<void(AlertResponse)> completion) {
  shown_.push_back(alert);
  // A held alert takes nothing from the script; its response stays there for the next alert that
  // is not held. Turning the hold off does not answer alerts already pending, which still need
  // answerNext.
  if (hold_) {
    pending_.push_back(std::move(completion));
    return;
  }
  AlertResponse response;
  if (!responses_.empty()) {
    response = std::move(responses_.front());
    responses_.pop_front();
  } else if (alert.textField) {
    // With no scripted response, the field's initial text is returned as if the user had left it
    // unedited.
    response.text = alert.textField->text;
  }
  later([response = std::move(response), completion = std::move(completion)]() mutable {
    completion.run(std::move(response));
  });
}

void ScriptedAlerts::answerNext(AlertResponse response) {
  if (pending_.empty()) {
    return;
  }
  // Taken off the queue before it runs, because the completion may present another alert and so
  // add to pending_. It runs inside this call, not through later(), and the oldest alert is
  // answered first.
  auto completion = std::move(pending_.front());
  pending_.pop_front();
  completion.run(std::move(response));
}

void ScriptedOpenPanel::begin(const OpenPanelOptions& options, Window*,
                              OnceCallback<void(std::optional<std::vector<std::filesystem::path>>)> completion) {
  shown_.push_back(options);
  // Stays empty when the script has run out, which the completion receives as a cancelled panel.
  std::optional<std::vector<std::filesystem::path>> selection;
  if (!selections_.empty()) {
    selection = std::move(selections_.front());
    selections_.pop_front();
  }
  later([selection = std::move(selection), completion = std::move(completion)]() mutable {
    completion.run(std::move(selection));
  });
}

bool RecordingWorkspace::openURL(const std::string& url) {
  // Recorded even when openSucceeds_ makes the call report failure.
  openedURLs_.push_back(url);
  return openSucceeds_;
}

void RecordingWorkspace::activateFileViewerSelecting(const std::vector<std::filesystem::path>& files) {
  revealed_.push_back(files);
}

// ---- HeadlessWindowHost ----

HeadlessWindowHost::HeadlessWindowHost() : HeadlessWindowHost(std::make_unique<RecordingWorkspace>()) {}

HeadlessWindowHost::HeadlessWindowHost(std::unique_ptr<Workspace> workspace)
    : screens_{Screens::headlessDefault()}, workspace_(std::move(workspace)) {}

HeadlessWindowHost::~HeadlessWindowHost() = default;

std::unique_ptr<WindowPeer> HeadlessWindowHost::makeWindowPeer(Window& window) {
  return std::make_unique<HeadlessWindowPeer>(window);
}

HeadlessWindowPeer* HeadlessWindowHost::peerOf(const Window& window) {
  // Gives null when the window's peer is of another kind, so callers on a different host must
  // check.
  return dynamic_cast<HeadlessWindowPeer*>(window.peer());
}

Size HeadlessWindowHost::measureText(const std::string& text, const Font& font) {
  // The qualified call reaches the base class's estimate; an unqualified one would come back here
  // without end.
  return textMeasurer_ ? textMeasurer_(text, font) : WindowHost::measureText(text, font);
}

Size HeadlessWindowHost::measureWrappedText(const std::string& text, const Font& font, double width) {
  return wrappedTextMeasurer_ ? wrappedTextMeasurer_(text, font, width)
                              : WindowHost::measureWrappedText(text, font, width);
}

void HeadlessWindowHost::popUpMenu(const std::shared_ptr<Menu>& menu, View&, Point, PopUpButton* forButton) {
  lastMenu_ = menu;
  // Reset first, so a menu opened without a button does not keep the previous one. The button is
  // held weakly, and stays unset if no shared_ptr owns it.
  lastPopUpButton_.reset();
  if (forButton != nullptr) {
    lastPopUpButton_ = std::static_pointer_cast<PopUpButton>(forButton->weak_from_this().lock());
  }
}

void HeadlessWindowHost::showPopover(const std::shared_ptr<Popover>& popover, View&, Rect, Popover::Edge) {
  popover_ = popover;
}

void HeadlessWindowHost::closePopover(Popover& popover) {
  // Closing a popover that is no longer the shown one does nothing: if B replaced A, a late close
  // of A leaves B up.
  if (popover_.get() == &popover) {
    popover_.reset();
  }
}

void HeadlessWindowHost::terminate() {
  // Set before the handler runs, so the handler already sees terminated() as true. A repeated call
  // runs the handler again.
  terminated_ = true;
  if (onTerminate_) {
    onTerminate_();
  }
}

}  // namespace kz::platform::ui
