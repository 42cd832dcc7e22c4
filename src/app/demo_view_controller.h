#pragma once

#include "foundation/print_line.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <string>

namespace kz {

// A sample screen that shows the interface widgets together: a gradient card with a title and a button, a list
// of three items, a star and a text field.
class DemoViewController {
 public:
  struct Collaborators {
    PrintLine printLine;
    // Whether the named image (a symbol) can be shown; the star is left out without it.
    std::function<bool(const std::string& imageName)> hasImage;
  };

  explicit DemoViewController(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

  // The screen, made and filled on first use.
  const std::shared_ptr<platform::ui::View>& view();
  // A plain 600 × 400 view at the origin.
  void loadView();
  void viewDidLoad();
  void buttonClicked();

 private:
  Collaborators collaborators_;
  std::shared_ptr<platform::ui::View> view_;
};

}  // namespace kz
