#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/event.h"

namespace kz::platform::ui {

class Menu;

// The toolkit's control states (buttons and menu items).
enum class ControlState : int { mixed = -1, off = 0, on = 1 };

// One entry of a menu: a title, an action (the target/action pair of the toolkit as one callable), a key
// equivalent, a state mark, a represented value the action can read, and optionally a submenu.
class MenuItem {
 public:
  using Action = std::function<void(MenuItem& sender)>;

  MenuItem(std::string title, Action action = {}, std::string keyEquivalent = {});
  static std::shared_ptr<MenuItem> separator();

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  bool isSeparatorItem() const { return separator_; }
  const Action& action() const { return action_; }
  void setAction(Action action) { action_ = std::move(action); }
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string keyEquivalent) { keyEquivalent_ = std::move(keyEquivalent); }
  std::uint64_t keyEquivalentModifierMask() const { return keyEquivalentModifierMask_; }
  void setKeyEquivalentModifierMask(std::uint64_t mask) { keyEquivalentModifierMask_ = mask; }
  ControlState state() const { return state_; }
  void setState(ControlState state);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string toolTip) { toolTip_ = std::move(toolTip); }
  const std::any& representedObject() const { return representedObject_; }
  void setRepresentedObject(std::any value) { representedObject_ = std::move(value); }
  const std::shared_ptr<Menu>& submenu() const { return submenu_; }
  void setSubmenu(std::shared_ptr<Menu> submenu);
  Menu* menu() const { return menu_; }

  // Runs the action when the item is enabled and has one; true when it ran.
  bool performAction();

 private:
  friend class Menu;
  void changed();

  std::string title_;
  Action action_;
  std::string keyEquivalent_;
  std::uint64_t keyEquivalentModifierMask_ = kModifierShortcut;
  ControlState state_ = ControlState::off;
  bool enabled_ = true;
  bool hidden_ = false;
  bool separator_ = false;
  int tag_ = 0;
  std::string toolTip_;
  std::any representedObject_;
  std::shared_ptr<Menu> submenu_;
  Menu* menu_ = nullptr;
};

// An ordered list of items. A change handler (set by whoever shows the menu: a pop-up button, the host) hears of
// every change to the list or its items.
class Menu {
 public:
  explicit Menu(std::string title = {}) : title_(std::move(title)) {}
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  const std::string& title() const { return title_; }
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  size_t numberOfItems() const { return items_.size(); }
  MenuItem* itemAt(size_t index) const;
  std::shared_ptr<MenuItem> itemWithTitle(const std::string& title) const;
  // -1 when the item is not in the menu.
  int indexOfItem(const MenuItem& item) const;

  MenuItem& addItem(std::shared_ptr<MenuItem> item);
  MenuItem& addItem(std::string title, MenuItem::Action action = {}, std::string keyEquivalent = {});
  void insertItem(std::shared_ptr<MenuItem> item, size_t index);
  void removeItemAt(size_t index);
  void removeAllItems();
  bool performActionForItemAt(size_t index);
  // Runs the enabled item, here or in a submenu, whose key equivalent the key down names (its key and exactly its
  // modifiers); true when one ran.
  bool performKeyEquivalent(const Event& event);

  void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }
  void changed();

 private:
  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::function<void()> changeHandler_;
};

}  // namespace kz::platform::ui
