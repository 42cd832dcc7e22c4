#pragma once

#include "platform/ui/services.h"
#include "platform/ui/text_input.h"

#include <functional>
#include <optional>
#include <string>

typedef struct _GdkClipboard GdkClipboard;
typedef struct _GtkWindow GtkWindow;

namespace kz::platform::gtk {

class GtkHost;

// The desktop clipboard through GdkClipboard. Reading another program's text is asynchronous; `string` answers the
// client's own text at once and otherwise what the last read found.
class GdkPasteboard final : public ui::Pasteboard {
 public:
  GdkPasteboard();
  ~GdkPasteboard() override;

  std::optional<std::string> string() const override { return known_; }
  void readString(OnceCallback<void(std::optional<std::string>)> completion) override;
  void clearContents() override;
  bool setString(const std::string& text) override;
  int changeCount() const override { return changeCount_; }

 private:
  static void changed(GdkClipboard*, void* self);

  GdkClipboard* clipboard_;
  // The provider our last setString left on the clipboard, compared by address only (never dereferenced): while
  // the clipboard still holds it, known_ is its text.
  const void* ownContent_ = nullptr;
  std::optional<std::string> known_;
  int changeCount_ = 0;
  bool ownChange_ = false;
};

// Message boxes as GTK message dialogs, each belonging to the model window's GTK window when there is one and blocking
// that window alone (window_dialogs.h). A parent function may map model windows to GTK windows instead (a web view
// shown in a window of its own).
class GtkAlertPresenter final : public ui::AlertPresenter {
 public:
  using ParentWindow = std::function<GtkWindow*(ui::Window*)>;

  explicit GtkAlertPresenter(ParentWindow parent = nullptr) : parent_(std::move(parent)) {}

  void present(const ui::Alert& alert, ui::Window* window, OnceCallback<void(ui::AlertResponse)> completion) override;

  // Shows the alert on its own, with no window of the client's, and returns once the user has answered it: for a
  // start that ends without running a client but has something to say to a launcher user.
  static void showAndWait(const ui::Alert& alert);

 private:
  ParentWindow parent_;
};

// The desktop's file chooser (a portal where there is one), belonging to its window as a message box does.
class GtkOpenPanel final : public ui::OpenPanel {
 public:
  void begin(const ui::OpenPanelOptions& options, ui::Window* window,
             OnceCallback<void(std::optional<std::vector<std::filesystem::path>>)> completion) override;
};

// The desktop's input methods: a key the first responder hands to its text-input context goes through the
// window's GtkIMContextMulticontext, whose commits and pre-edit text come back through the window.
class GtkInputMethod final : public ui::InputMethod {
 public:
  explicit GtkInputMethod(GtkHost& host) : host_(host) {}

  bool handleEvent(const ui::KeyEvent& event, ui::TextInputContext& context) override;
  void discardMarkedText(ui::TextInputContext& context) override;
  // The window whose first responder owns the context takes or leaves the desktop's input method, and its
  // candidate list follows the client's caret (gtk_input_method.cpp).
  void activate(ui::TextInputContext& context) override;
  void deactivate(ui::TextInputContext& context) override;
  void invalidateCharacterCoordinates(ui::TextInputContext& context) override;

 private:
  GtkHost& host_;
};

}  // namespace kz::platform::gtk
