#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/menu.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kz::platform::ui {

class View;
class Toolbar;

// The toolkit's standard item that takes the free width, pushing the items after it to the end. The toolbar makes
// it itself; its delegate is not asked.
inline constexpr const char* kToolbarFlexibleSpaceItemIdentifier = "ToolbarFlexibleSpaceItem";

// One item of a toolbar: an identifier and usually a view (a button); label and tool tip for the host.
class ToolbarItem {
 public:
  explicit ToolbarItem(std::string identifier) : identifier_(std::move(identifier)) {}

  const std::string& itemIdentifier() const { return identifier_; }
  const std::shared_ptr<View>& view() const { return view_; }
  void setView(std::shared_ptr<View> view);
  const std::string& label() const { return label_; }
  void setLabel(std::string label);
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string toolTip);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  // The label in the customisation palette.
  const std::string& paletteLabel() const { return paletteLabel_; }
  void setPaletteLabel(std::string label);
  // The menu item that stands for the item when the toolbar shows it as text or in its overflow menu.
  const std::shared_ptr<MenuItem>& menuFormRepresentation() const { return menuFormRepresentation_; }
  void setMenuFormRepresentation(std::shared_ptr<MenuItem> item);
  // The toolbar that shows the item; null until inserted.
  Toolbar* toolbar() const { return toolbar_; }

 private:
  friend class Toolbar;
  void changed();

  std::string identifier_;
  std::shared_ptr<View> view_;
  std::string label_;
  std::string toolTip_;
  bool enabled_ = true;
  std::string paletteLabel_;
  std::shared_ptr<MenuItem> menuFormRepresentation_;
  Toolbar* toolbar_ = nullptr;
};

// Makes a toolbar's items on demand (the toolkit's toolbar delegate).
class ToolbarDelegate {
 public:
  virtual ~ToolbarDelegate() = default;
  // The item for an identifier, or null for an identifier the delegate does not know.
  virtual std::shared_ptr<ToolbarItem> toolbarItemForIdentifier(Toolbar& toolbar, const std::string& identifier,
                                                                bool willBeInserted) = 0;
  virtual std::vector<std::string> toolbarDefaultItemIdentifiers(Toolbar& toolbar) = 0;
  virtual std::vector<std::string> toolbarAllowedItemIdentifiers(Toolbar& toolbar) = 0;
};

// A window's toolbar: the delegate's default items, made when the toolbar is set on a window (or when asked for
// them first), in order. Changes to the items reach the window's host through the change handler the window sets.
class Toolbar {
 public:
  enum class DisplayMode { defaultMode, iconAndLabel, iconOnly, labelOnly };

  explicit Toolbar(std::string identifier) : identifier_(std::move(identifier)) {}
  Toolbar(const Toolbar&) = delete;
  Toolbar& operator=(const Toolbar&) = delete;
  // Items may outlive their toolbar; they forget it.
  ~Toolbar();

  const std::string& identifier() const { return identifier_; }
  ToolbarDelegate* delegate() const { return delegate_.lock().get(); }
  void setDelegate(std::weak_ptr<ToolbarDelegate> delegate) { delegate_ = std::move(delegate); }
  DisplayMode displayMode() const { return displayMode_; }
  void setDisplayMode(DisplayMode mode);
  bool allowsUserCustomization() const { return allowsUserCustomization_; }
  void setAllowsUserCustomization(bool allows) { allowsUserCustomization_ = allows; }
  bool isVisible() const { return visible_; }
  void setVisible(bool visible);

  // The items, asking the delegate for the default ones the first time.
  const std::vector<std::shared_ptr<ToolbarItem>>& items();
  // Asks the delegate for the item and inserts it (an index past the end appends); nothing when it gives none.
  void insertItem(const std::string& identifier, size_t index);
  void removeItem(size_t index);
  std::shared_ptr<ToolbarItem> item(const std::string& identifier);

  // Called whenever items or their look change; the window forwards it to its host.
  void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }
  void changed();

 private:
  void loadDefaultItemsOnce();
  std::shared_ptr<ToolbarItem> makeItem(ToolbarDelegate& delegate, const std::string& identifier);

  std::string identifier_;
  std::weak_ptr<ToolbarDelegate> delegate_;
  DisplayMode displayMode_ = DisplayMode::defaultMode;
  bool allowsUserCustomization_ = false;
  bool visible_ = true;
  bool loaded_ = false;
  std::vector<std::shared_ptr<ToolbarItem>> items_;
  std::function<void()> changeHandler_;
};

}  // namespace kz::platform::ui
