#pragma once

#include "platform/ui/services.h"

#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace kz::platform::gtk {

// Alerts as modal GTK message dialogs over the GTK window of the model window they are shown on (the parent
// function maps one to the other; none: free-standing). Closing the dialog without a button answers as the last
// button, the cancelling one.
class GtkAlertPresenter final : public ui::AlertPresenter {
 public:
  using ParentWindow = std::function<GtkWindow*(ui::Window*)>;

  explicit GtkAlertPresenter(ParentWindow parent = nullptr) : parent_(std::move(parent)) {}

  void present(const ui::Alert& alert, ui::Window* window, OnceCallback<void(ui::AlertResponse)> completion) override;

 private:
  ParentWindow parent_;
};

}  // namespace kz::platform::gtk
