/*
 * Keeps a toolbar's items and reports changes to them through one handler. Items are made by the
 * delegate when first needed, and each holds a plain pointer back to its toolbar, through which
 * its setters report. That pointer is set on insertion and cleared on removal or when the toolbar
 * is destroyed.
 */
#include "platform/ui/toolbar.h"

#include "platform/ui/main_thread_check.h"
#include "platform/ui/view.h"

#include <algorithm>

namespace kz::platform::ui {

// Like the other item setters, reports a change even when the new value equals the old.
void ToolbarItem::setView(std::shared_ptr<View> view) {
  view_ = std::move(view);
  changed();
}

void ToolbarItem::setLabel(std::string label) {
  label_ = std::move(label);
  changed();
}

void ToolbarItem::setToolTip(std::string toolTip) {
  toolTip_ = std::move(toolTip);
  changed();
}

void ToolbarItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  changed();
}

void ToolbarItem::setPaletteLabel(std::string label) {
  paletteLabel_ = std::move(label);
  changed();
}

void ToolbarItem::setMenuFormRepresentation(std::shared_ptr<MenuItem> item) {
  menuFormRepresentation_ = std::move(item);
  changed();
}

void ToolbarItem::changed() {
  // An item not yet in a toolbar can be set up without notifying anyone.
  if (toolbar_ != nullptr) {
    toolbar_->changed();
  }
}

Toolbar::~Toolbar() {
  for (const auto& item : items_) {
    item->toolbar_ = nullptr;
  }
}

void Toolbar::setDisplayMode(DisplayMode mode) {
  displayMode_ = mode;
  changed();
}

void Toolbar::setVisible(bool visible) {
  visible_ = visible;
  changed();
}

const std::vector<std::shared_ptr<ToolbarItem>>& Toolbar::items() {
  loadDefaultItemsOnce();
  return items_;
}

void Toolbar::loadDefaultItemsOnce() {
  if (loaded_) {
    return;
  }
  ToolbarDelegate* delegate = this->delegate();
  if (delegate == nullptr) {
    return;
  }
  // Set only once a delegate exists, so an earlier call without one is retried later. It is set
  // before the delegate is called, so a delegate that asks for items() meanwhile does not start a
  // second load.
  loaded_ = true;
  for (const auto& identifier : delegate->toolbarDefaultItemIdentifiers(*this)) {
    if (auto item = makeItem(*delegate, identifier)) {
      item->toolbar_ = this;
      items_.push_back(std::move(item));
    }
  }
  changed();
}

void Toolbar::insertItem(const std::string& identifier, size_t index) {
  checkMainThread("Toolbar::insertItem");
  // The default items come first so that index counts among them: with A and B loaded, index 1
  // puts the new item between them.
  loadDefaultItemsOnce();
  ToolbarDelegate* delegate = this->delegate();
  if (delegate == nullptr) {
    return;
  }
  auto item = makeItem(*delegate, identifier);
  if (!item) {
    return;
  }
  item->toolbar_ = this;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), std::move(item));
  changed();
}

void Toolbar::removeItem(size_t index) {
  checkMainThread("Toolbar::removeItem");
  if (index >= items_.size()) {
    return;
  }
  // Cleared before the erase, which may release the last reference to the item.
  items_[index]->toolbar_ = nullptr;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  changed();
}

std::shared_ptr<ToolbarItem> Toolbar::makeItem(ToolbarDelegate& delegate, const std::string& identifier) {
  if (identifier == kToolbarFlexibleSpaceItemIdentifier) {
    return std::make_shared<ToolbarItem>(identifier);
  }
  return delegate.toolbarItemForIdentifier(*this, identifier, true);
}

std::shared_ptr<ToolbarItem> Toolbar::item(const std::string& identifier) {
  // Going through items() may trigger the first load. With repeated identifiers, such as several
  // flexible spaces, the first match is returned.
  for (const auto& item : items()) {
    if (item->itemIdentifier() == identifier) {
      return item;
    }
  }
  return nullptr;
}

void Toolbar::changed() {
  if (changeHandler_) {
    changeHandler_();
  }
}

}  // namespace kz::platform::ui
