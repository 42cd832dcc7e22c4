#pragma once

#include "platform/web/alert_presenter.h"

#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace kz::platform::gtk {

// Alerts as modal GTK message dialogs over the window that the parent function names (none: free-standing).
// Buttons answer with their index; closing the dialog otherwise answers as the last button (the cancelling one).
class GtkAlertPresenter final : public AlertPresenter {
 public:
  explicit GtkAlertPresenter(std::function<GtkWindow*()> parent = nullptr) : parent_(std::move(parent)) {}

  void present(const AlertRequest& request, OnceCallback<void(AlertResponse)> completion) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace kz::platform::gtk
