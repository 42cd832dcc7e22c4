#pragma once

#include "platform/once_callback.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform::ui {

class Window;

// The clipboard, plain text only. The desktop's clipboard is read asynchronously; `string` answers what the host
// last learnt of it (its own text at once).
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual std::optional<std::string> string() const = 0;
  virtual void readString(OnceCallback<void(std::optional<std::string>)> completion) = 0;
  // Empties the clipboard and takes ownership of it (the toolkit's clearContents).
  virtual void clearContents() = 0;
  virtual bool setString(const std::string& text) = 0;
  // Grows with each change of the clipboard's contents.
  virtual int changeCount() const = 0;
};

// The toolkit's button answers: the first button is 1000, the second 1001...
inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
inline constexpr int kAlertThirdButtonReturn = 1002;

// A message box: message, informative text, buttons in order (the first is the default) and, optionally, a
// one-line text field under the text.
struct Alert {
  enum class Style { warning, informational, critical };
  struct TextField {
    std::string text;
    std::string placeholder;
    bool operator==(const TextField&) const = default;
  };
  Style style = Style::warning;
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;  // an alert without buttons gets one "OK" from the host
  std::optional<TextField> textField;
  // The first button destroys something: Return and the first focus go to the last button, the cancel, so that no
  // stray key answers with the first.
  bool firstButtonIsDestructive = false;
  bool operator==(const Alert&) const = default;
};

struct AlertResponse {
  int buttonReturn = kAlertFirstButtonReturn;
  // What the text field held when the alert closed (empty without one).
  std::string text;
};

// Shows alerts; the answer always comes later on the main thread, never from inside present.
class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // As a sheet on `window`, or on its own when null.
  virtual void present(const Alert& alert, Window* window, OnceCallback<void(AlertResponse)> completion) = 0;
};

struct OpenPanelOptions {
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool allowsMultipleSelection = false;
  bool canCreateDirectories = false;
  // File name extensions without the dot; empty allows every file.
  std::vector<std::string> allowedExtensions;
  // MIME types ("image/png", "image/*") a chosen file may have, beside the extensions; empty adds no such rule.
  std::vector<std::string> allowedMimeTypes;
  std::optional<std::filesystem::path> directory;
  std::string title;
  std::string message;
  std::string prompt;
  bool operator==(const OpenPanelOptions&) const = default;
};

// A file or folder chooser. The completion gets the chosen paths, or none when the user cancelled.
class OpenPanel {
 public:
  virtual ~OpenPanel() = default;
  virtual void begin(const OpenPanelOptions& options, Window* window,
                     OnceCallback<void(std::optional<std::vector<std::filesystem::path>>)> completion) = 0;
};

// The desktop's handlers: web addresses in the user's browser, files shown in the file manager.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // False when the address is not an http(s) URL or no handler could be started.
  virtual bool openURL(const std::string& url) = 0;
  // Opens the file manager on the files' folder with the files selected (their folder only, where the file manager
  // cannot select).
  virtual void activateFileViewerSelecting(const std::vector<std::filesystem::path>& files) = 0;
};

}  // namespace kz::platform::ui
