#pragma once

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_delegate.h"
#include "update/update_progress_window_controller.h"

#include <functional>
#include <memory>

namespace kz {

// The update window drawn through the UI model: a small fixed window "应用更新" with a status line, a detail line, a
// progress bar and the two buttons. Made on first use, kept (only hidden) afterwards: the title bar's close and the
// window manager's only hide it, so the next offer or check shows it again. Main thread only.
class UpdateProgressWindow final : public UpdateProgressWindowHost {
 public:
  static constexpr double kWidth = 440;
  static constexpr double kHeight = 190;
  // A detail longer than a line (release notes, a failure's sentence) wraps, the window growing by its extra lines;
  // past this many it is cut, ending in "…".
  static constexpr int kMaxDetailLines = 8;

  // Brought forward, the window activates the application first.
  explicit UpdateProgressWindow(platform::ui::Application& application) : application_(application) {}
  ~UpdateProgressWindow() override;

  void bringForward() override;
  void render(const UpdateProgressViewModel& model) override;
  void close() override;
  void setButtonActions(std::function<void()> cancel, std::function<void()> update) override;

  // Null until the window was first needed.
  platform::ui::Window* window() const { return window_.get(); }
  platform::ui::TextField& statusLabel() { return *ensureWindow().statusLabel; }
  platform::ui::TextField& detailLabel() { return *ensureWindow().detailLabel; }
  platform::ui::ProgressIndicator& progress() { return *ensureWindow().progress; }
  platform::ui::Button& cancelButton() { return *ensureWindow().cancelButton; }
  platform::ui::Button& updateButton() { return *ensureWindow().updateButton; }

 private:
  platform::ui::Application& application_;
  struct Views {
    std::shared_ptr<platform::ui::TextField> statusLabel;
    std::shared_ptr<platform::ui::TextField> detailLabel;
    std::shared_ptr<platform::ui::ProgressIndicator> progress;
    std::shared_ptr<platform::ui::Button> cancelButton;
    std::shared_ptr<platform::ui::Button> updateButton;
  };

  Views& ensureWindow();
  void makeWindow();
  void layOut(platform::ui::View& content);
  // Sets the detail, wrapped, and makes the window as tall as its lines need.
  void showDetail(const std::string& detail);

  // A close the user asks for hides the window instead of ending it.
  class HideOnClose final : public platform::ui::WindowDelegate {
   public:
    bool windowShouldClose(platform::ui::Window& window) override;
  };

  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<HideOnClose> hideOnClose_ = std::make_shared<HideOnClose>();
  Views views_;
  std::shared_ptr<platform::ui::LayoutConstraint> detailHeight_;
  std::function<void()> cancel_;
  std::function<void()> update_;
};

}  // namespace kz
