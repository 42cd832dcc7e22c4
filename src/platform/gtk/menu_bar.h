#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct _GMenu GMenu;
typedef struct _GSimpleActionGroup GSimpleActionGroup;
typedef struct _GtkWidget GtkWidget;

namespace kz::platform::ui {
class Menu;
class MenuItem;
}  // namespace kz::platform::ui

namespace kz::platform::gtk {

// The item's key equivalent as a GTK accelerator ("<Control>n"), empty when it has none.
std::string acceleratorFor(const ui::MenuItem& item);

// The application's main menu as GTK shows it: one menu model and one action group, rebuilt whenever the model menu
// (or any of its submenus) changes, shared by the menu bar of every window that shows one. Each shown item is an
// action named "<kActionPrefix>.item<N>", enabled as the item is; activating it runs the item's action, with the
// item as sender, once the menu has closed.
class MainMenuBar {
 public:
  static constexpr const char* kActionPrefix = "kzmenu";

  MainMenuBar();
  ~MainMenuBar();
  MainMenuBar(const MainMenuBar&) = delete;
  MainMenuBar& operator=(const MainMenuBar&) = delete;

  // Null takes the menu away; windows then show no bar.
  void setMenu(std::shared_ptr<ui::Menu> menu);
  bool hasMenu() const { return menu_ != nullptr; }

  // A header bar for a window's title bar: the menu bar at its start, the window's title and buttons as usual.
  GtkWidget* makeHeaderBar() const;
  // The action of a shown item as a widget names it ("<kActionPrefix>.item<N>"); empty when the item is hidden, a
  // separator or not in the menu.
  std::string actionNameFor(const ui::MenuItem& item) const;
  GSimpleActionGroup* actions() const { return actions_; }

 private:
  void rebuild();
  void appendItems(GMenu* into, ui::Menu& menu);
  void addAction(GMenu* section, const std::shared_ptr<ui::MenuItem>& item);
  void watch(const std::shared_ptr<ui::Menu>& menu);
  void unwatch();

  std::shared_ptr<ui::Menu> menu_;
  GMenu* model_;
  GSimpleActionGroup* actions_;
  // The shown items in action order, and the menus whose changes are heard.
  std::vector<std::weak_ptr<ui::MenuItem>> items_;
  std::vector<std::string> actionNames_;
  std::vector<std::weak_ptr<ui::Menu>> watched_;
};

}  // namespace kz::platform::gtk
