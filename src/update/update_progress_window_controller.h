#pragma once

#include "update/update_info.h"

#include <functional>
#include <string>

namespace kz {

class UpdateManager;

// What the update window shows, set from each published state. A control a state does not mention keeps what the
// previous state left.
struct UpdateProgressViewModel {
  std::string status = "准备更新";
  std::string detail;
  bool progressVisible = true;
  bool progressIndeterminate = false;
  bool progressAnimating = false;
  double progressValue = 0;
  bool updateButtonVisible = true;
  bool updateButtonEnabled = true;
  std::string cancelTitle = "取消";
  bool cancelButtonVisible = true;
  bool cancelButtonEnabled = true;
  bool closeButtonVisible = true;

  // False for idle, which changes nothing and does not bring the window forward.
  bool apply(const UpdateState& state);

  bool operator==(const UpdateProgressViewModel&) const = default;
};

// Draws the window; the headless client has none.
class UpdateProgressWindowHost {
 public:
  virtual ~UpdateProgressWindowHost() = default;
  // Activates the application, shows the window when hidden and centres it.
  virtual void bringForward() = 0;
  virtual void render(const UpdateProgressViewModel& model) = 0;
  // Hides the window; it is kept for the next state.
  virtual void close() = 0;
  // What the window's two buttons do; set once by the controller.
  virtual void setButtonActions(std::function<void()> cancel, std::function<void()> update) = 0;
};

// The update module's one window: offers an update, follows the run and reports its end. Main thread only.
class UpdateProgressWindowController {
 public:
  UpdateProgressWindowController(UpdateManager& manager, UpdateProgressWindowHost* host);

  void show(const UpdateState& state);
  void close();
  void cancelClicked();
  // Starts the offered update, unless the offer was taken or put off already.
  void updateClicked();

  const UpdateProgressViewModel& model() const { return model_; }
  bool isVisible() const { return visible_; }

 private:
  UpdateManager& manager_;
  UpdateProgressWindowHost* host_;
  UpdateProgressViewModel model_;
  bool visible_ = false;
};

}  // namespace kz
