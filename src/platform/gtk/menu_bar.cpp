#include "platform/gtk/menu_bar.h"

#include "platform/main_queue.h"
#include "platform/ui/menu.h"

#include <gtk/gtk.h>

#include <cctype>

namespace kz::platform::gtk {

std::string acceleratorFor(const ui::MenuItem& item) {
  const std::string& key = item.keyEquivalent();
  if (key.size() != 1) {
    return {};
  }
  const std::uint64_t mask = item.keyEquivalentModifierMask();
  std::string accelerator;
  if ((mask & ui::kModifierControl) != 0) accelerator += "<Control>";
  if ((mask & ui::kModifierShift) != 0 || std::isupper(static_cast<unsigned char>(key[0]))) accelerator += "<Shift>";
  if ((mask & ui::kModifierOption) != 0) accelerator += "<Alt>";
  if ((mask & ui::kModifierCommand) != 0) accelerator += "<Super>";
  return accelerator + static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
}

namespace {

// The theme draws a line under a menu bar that stands in a window; inside the header bar it would end with the menu
// titles, a stroke under part of the title bar.
void withoutUnderline(GtkWidget* bar) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, "menubar { box-shadow: none; }", -1);
  gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

MainMenuBar::MainMenuBar() : model_(g_menu_new()), actions_(g_simple_action_group_new()) {}

MainMenuBar::~MainMenuBar() {
  unwatch();
  g_object_unref(actions_);
  g_object_unref(model_);
}

void MainMenuBar::setMenu(std::shared_ptr<ui::Menu> menu) {
  unwatch();
  menu_ = std::move(menu);
  rebuild();
}

GtkWidget* MainMenuBar::makeHeaderBar() const {
  GtkWidget* bar = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(model_));
  gtk_widget_insert_action_group(bar, kActionPrefix, G_ACTION_GROUP(actions_));
  withoutUnderline(bar);
  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), bar);
  return header;
}

std::string MainMenuBar::actionNameFor(const ui::MenuItem& item) const {
  for (size_t index = 0; index < items_.size(); ++index) {
    if (items_[index].lock().get() == &item) {
      return std::string(kActionPrefix) + "." + actionNames_[index];
    }
  }
  return {};
}

void MainMenuBar::rebuild() {
  unwatch();
  for (const auto& name : actionNames_) {
    g_action_map_remove_action(G_ACTION_MAP(actions_), name.c_str());
  }
  items_.clear();
  actionNames_.clear();
  g_menu_remove_all(model_);
  if (menu_) {
    watch(menu_);
    appendItems(model_, *menu_);
  }
}

// Items up to the first separator go straight into the menu; each separator starts a section, which GTK draws
// with a line above it.
void MainMenuBar::appendItems(GMenu* into, ui::Menu& menu) {
  GMenu* section = into;
  const auto closeSection = [&] {
    if (section != into) {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
        g_menu_append_section(into, nullptr, G_MENU_MODEL(section));
      }
      g_object_unref(section);
    }
  };
  for (const auto& item : menu.items()) {
    if (item->isHidden()) {
      continue;
    }
    if (item->isSeparatorItem()) {
      closeSection();
      section = g_menu_new();
      continue;
    }
    if (const auto& submenu = item->submenu()) {
      watch(submenu);
      GMenu* child = g_menu_new();
      appendItems(child, *submenu);
      g_menu_append_submenu(section, item->title().c_str(), G_MENU_MODEL(child));
      g_object_unref(child);
      continue;
    }
    addAction(section, item);
  }
  closeSection();
}

void MainMenuBar::addAction(GMenu* section, const std::shared_ptr<ui::MenuItem>& item) {
  const std::string name = "item" + std::to_string(items_.size());
  // An item marked on shows GTK's check mark: its action carries a true state.
  GSimpleAction* action = item->state() == ui::ControlState::on
                              ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(TRUE))
                              : g_simple_action_new(name.c_str(), nullptr);
  g_simple_action_set_enabled(action, item->isEnabled() && item->action());
  auto* weakItem = new std::weak_ptr<ui::MenuItem>(item);
  g_signal_connect_data(
      action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        // Run from the main queue, as a chosen item does once its menu has closed; the action may change (and
        // rebuild) this very menu.
        if (auto chosen = static_cast<std::weak_ptr<ui::MenuItem>*>(data)->lock()) {
          MainQueue::shared()->post([chosen] { chosen->performAction(); });
        }
      }),
      weakItem, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<ui::MenuItem>*>(data); },
      GConnectFlags{});
  g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
  g_object_unref(action);
  const std::string detailed = std::string(kActionPrefix) + "." + name;
  GMenuItem* entry = g_menu_item_new(item->title().c_str(), detailed.c_str());
  // Shown beside the title; the key itself reaches the item through the model window's key handling.
  if (const std::string accelerator = acceleratorFor(*item); !accelerator.empty()) {
    g_menu_item_set_attribute(entry, "accel", "s", accelerator.c_str());
  }
  g_menu_append_item(section, entry);
  g_object_unref(entry);
  items_.push_back(item);
  actionNames_.push_back(name);
}

void MainMenuBar::watch(const std::shared_ptr<ui::Menu>& menu) {
  menu->setChangeHandler([this] { rebuild(); });
  watched_.push_back(menu);
}

void MainMenuBar::unwatch() {
  for (const auto& weak : watched_) {
    if (auto menu = weak.lock()) {
      menu->setChangeHandler({});
    }
  }
  watched_.clear();
}

}  // namespace kz::platform::gtk
