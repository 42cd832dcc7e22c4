/*
 * Holds menus as lists of shared items, runs item actions, and finds the item a key press names.
 * An item points back to the menu that holds it; insertion, removal and the menu's destruction
 * keep that pointer in step. Setters that report a change go through it to the menu's change
 * handler, so an item outside a menu changes silently.
 */
#include "platform/ui/menu.h"

#include <algorithm>

namespace kz::platform::ui {

MenuItem::MenuItem(std::string title, Action action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)) {}

// The separator flag alone blocks performAction, so enabling a separator later still gives it
// nothing to run.
std::shared_ptr<MenuItem> MenuItem::separator() {
  auto item = std::make_shared<MenuItem>("");
  item->separator_ = true;
  item->enabled_ = false;
  return item;
}

void MenuItem::setTitle(std::string title) {
  title_ = std::move(title);
  changed();
}

void MenuItem::setState(ControlState state) {
  state_ = state;
  changed();
}

void MenuItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  changed();
}

void MenuItem::setHidden(bool hidden) {
  hidden_ = hidden;
  changed();
}

void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) {
  submenu_ = std::move(submenu);
  changed();
}

bool MenuItem::performAction() {
  if (!enabled_ || separator_ || !action_) {
    return false;
  }
  // Copied: the action may replace itself or remove the item.
  const Action action = action_;
  action(*this);
  return true;
}

void MenuItem::changed() {
  if (menu_ != nullptr) {
    menu_->changed();
  }
}

// Items are shared and may outlive the menu; clearing their back pointers keeps a later setter
// from calling into a destroyed menu.
Menu::~Menu() {
  for (const auto& item : items_) {
    item->menu_ = nullptr;
  }
}

MenuItem* Menu::itemAt(size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }

// With duplicate titles the first item wins; null when none matches.
std::shared_ptr<MenuItem> Menu::itemWithTitle(const std::string& title) const {
  auto found =
      std::find_if(items_.begin(), items_.end(), [&title](const auto& item) { return item->title() == title; });
  return found != items_.end() ? *found : nullptr;
}

int Menu::indexOfItem(const MenuItem& item) const {
  for (size_t index = 0; index < items_.size(); ++index) {
    if (items_[index].get() == &item) {
      return static_cast<int>(index);
    }
  }
  return -1;
}

MenuItem& Menu::addItem(std::shared_ptr<MenuItem> item) {
  MenuItem& added = *item;
  insertItem(std::move(item), items_.size());
  return added;
}

MenuItem& Menu::addItem(std::string title, MenuItem::Action action, std::string keyEquivalent) {
  return addItem(std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent)));
}

// An item held by another menu leaves it first, so that menu's handler runs before the item
// appears here. The shared pointer passed in keeps the item alive in between. An index past the
// end appends.
void Menu::insertItem(std::shared_ptr<MenuItem> item, size_t index) {
  if (item->menu_ != nullptr && item->menu_ != this) {
    Menu* previous = item->menu_;
    previous->removeItemAt(static_cast<size_t>(previous->indexOfItem(*item)));
  }
  item->menu_ = this;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), std::move(item));
  changed();
}

void Menu::removeItemAt(size_t index) {
  if (index >= items_.size()) {
    return;
  }
  items_[index]->menu_ = nullptr;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  changed();
}

void Menu::removeAllItems() {
  for (const auto& item : items_) {
    item->menu_ = nullptr;
  }
  items_.clear();
  changed();
}

bool Menu::performActionForItemAt(size_t index) {
  MenuItem* item = itemAt(index);
  return item != nullptr && item->performAction();
}

namespace {

std::string asciiLowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// An upper-case key equivalent asks for Shift, as the toolkit has it.
bool matchesKeyEquivalent(const MenuItem& item, const Event& event) {
  const std::string& key = item.keyEquivalent();
  if (key.empty()) {
    return false;
  }
  const std::string lower = asciiLowerCased(key);
  // For example, key "S" with the shortcut mask lower-cases to "s", which differs, so Shift joins
  // the wanted modifiers. Modifiers outside kKeyEquivalentModifiers are masked off on both sides
  // and cannot spoil a match.
  const std::uint64_t wanted =
      (item.keyEquivalentModifierMask() | (lower != key ? std::uint64_t{kModifierShift} : 0)) & kKeyEquivalentModifiers;
  return (event.modifierFlags & kKeyEquivalentModifiers) == wanted &&
         asciiLowerCased(event.charactersIgnoringModifiers) == lower;
}

}  // namespace

bool Menu::performKeyEquivalent(const Event& event) {
  if (event.type != EventType::keyDown) {
    return false;
  }
  // A copy: an action may change this menu.
  const auto items = items_;
  for (const auto& item : items) {
    if (item->isHidden()) {
      continue;
    }
    // A submenu is searched before its own item's key is compared. A hidden item was skipped above
    // together with its submenu.
    if (const auto& submenu = item->submenu(); submenu && submenu->performKeyEquivalent(event)) {
      return true;
    }
    // A matching item that is disabled or has no action does not end the search; a later item with
    // the same key can still run.
    if (matchesKeyEquivalent(*item, event) && item->performAction()) {
      return true;
    }
  }
  return false;
}

void Menu::changed() {
  // A copy runs: the handler may replace itself (a host rebuilding what it shows re-watches the menu).
  if (auto handler = changeHandler_) {
    handler();
  }
}

}  // namespace kz::platform::ui
