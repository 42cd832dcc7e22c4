/*
 * Checks that the application's main menu appears in the title bars of GTK windows and that its
 * actions run the callbacks of the ui::MenuItem objects behind it. The host's menu bar gives shown
 * items action names; the tests find the bar widget in a window's title bar and activate those
 * names through it. Each callback appends its item to senders_, which is read after the main queue
 * has been drained. Other tests change the menu under an open window and go through the window
 * styles that do without it.
 */
#include "gui_test.h"

#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/menu.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/window.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <tuple>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using platform::gtk::GtkHost;
using platform::gtk::GtkWindowPeer;
using platform::gtk::MainMenuBar;

class MenuBarTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    host_ = std::make_unique<GtkHost>([] {}, std::filesystem::path(KZ_GUI_TEST_OUTPUT_DIR) / "resources");
    application_ = std::make_unique<ui::Application>(*host_);
  }
  // Every window is closed and let go before the application and the host that shows them are
  // released.
  void TearDown() override {
    for (auto& window : windows_) {
      window->close();
    }
    windows_.clear();
    application_.reset();
    host_.reset();
    GuiTest::TearDown();
  }

  // The window is kept in windows_ until TearDown, so a test may drop its own pointer. It is
  // stored before the wait, so one that never draws is still closed. The wait uses EXPECT because
  // a fatal assertion cannot be used in a function that returns a value.
  std::shared_ptr<ui::Window> showWindow(unsigned styleMask) {
    auto window = ui::Window::make(ui::Rect{{100, 100}, {320, 120}}, styleMask);
    window->setBackgroundColor(ui::Color::calibratedWhite(1, 1));
    window->setContentView(std::make_shared<ui::View>());
    window->makeKeyAndOrderFront();
    windows_.push_back(window);
    EXPECT_TRUE(waitUntilDrawn(GtkHost::peerOf(*window)->contentWidget()));
    return window;
  }
  // Null means the window shows no menu bar, which several tests check for. The widget is searched
  // for on each call, so a change of menu or toolbar is seen by asking again.
  static GtkWidget* menuBarOf(const ui::Window& window) {
    GtkWidget* titlebar = gtk_window_get_titlebar(GtkHost::peerOf(window)->gtkWindow());
    return findDescendant(titlebar, GTK_TYPE_POPOVER_MENU_BAR);
  }
  // Turns the loop until everything queued on the main queue so far has run.
  void drainMainQueue() {
    // The marker stands behind whatever was posted earlier, so once it has run, so has that work.
    // Anything posted during the draining lands behind the marker and is not waited for.
    bool drained = false;
    platform::MainQueue::shared()->post([&drained] { drained = true; });
    iterateUntil([&] { return drained; });
  }
  // Empty for an item without an action, such as a hidden one.
  std::string actionOf(const ui::MenuItem& item) const { return host_->mainMenuBar().actionNameFor(item); }
  // The full name is the prefix, a dot and the action's own name, so the cut is at the prefix
  // length plus one: a prefix of 4 characters drops the first 5. The item must have an action,
  // since substr throws on an empty name.
  bool actionEnabled(const ui::MenuItem& item) const {
    // The group's own name for the action has no prefix.
    const std::string name = actionOf(item).substr(std::string(MainMenuBar::kActionPrefix).size() + 1);
    return g_action_group_get_action_enabled(G_ACTION_GROUP(host_->mainMenuBar().actions()), name.c_str());
  }

  // "Tessaly" with "Check" and, after a separator, a disabled "Off"; "File" with "New".
  std::shared_ptr<ui::Menu> makeMenu() {
    // Also points check_, disabled_ and newItem_ at the new items. The menu owns them, so the
    // pointers are good only as long as it lives, and the tests rely on them staying put when
    // further items are added.
    auto menu = std::make_shared<ui::Menu>();
    auto application = std::make_shared<ui::Menu>("Tessaly");
    check_ = &application->addItem("Check", [this](ui::MenuItem& sender) { senders_.push_back(&sender); });
    application->addItem(ui::MenuItem::separator());
    disabled_ = &application->addItem("Off", [this](ui::MenuItem& sender) { senders_.push_back(&sender); });
    disabled_->setEnabled(false);
    auto file = std::make_shared<ui::Menu>("File");
    newItem_ = &file->addItem("New", [this](ui::MenuItem& sender) { senders_.push_back(&sender); });
    // Each submenu hangs under a top-level item with its own title; the order makes the
    // application menu item 0 and "File" item 1.
    for (const auto& submenu : {application, file}) {
      menu->addItem(submenu->title()).setSubmenu(submenu);
    }
    return menu;
  }

  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  std::vector<std::shared_ptr<ui::Window>> windows_;
  ui::MenuItem* check_ = nullptr;
  ui::MenuItem* disabled_ = nullptr;
  ui::MenuItem* newItem_ = nullptr;
  // Keeps order and repeats, so a comparison with the expected list also catches a callback that
  // ran twice.
  std::vector<ui::MenuItem*> senders_;
};

TEST_F(MenuBarTest, TitledWindowShowsTheMainMenuAndItsActionsRunTheItemsOnce) {
  application_->setMainMenu(makeMenu());
  auto window = showWindow(ui::kWindowStyleTitled | ui::kWindowStyleClosable);
  GtkWidget* bar = menuBarOf(*window);
  ASSERT_NE(bar, nullptr);

  // Two top-level menus; the first splits into two sections at its separator.
  GMenuModel* model = gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar));
  // One entry each for "Tessaly" and "File".
  ASSERT_EQ(g_menu_model_get_n_items(model), 2);
  // This call returns a new reference, which is released below; the model itself still belongs to
  // the bar and is not released.
  GMenuModel* first = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SUBMENU);
  // The sections are "Check" and "Off"; the separator divides them and is no entry of its own.
  EXPECT_EQ(g_menu_model_get_n_items(first), 2);
  g_object_unref(first);

  // Activated through the bar's own widget, as its menu items do.
  ASSERT_TRUE(gtk_widget_activate_action(bar, actionOf(*check_).c_str(), nullptr));
  ASSERT_TRUE(gtk_widget_activate_action(bar, actionOf(*newItem_).c_str(), nullptr));
  // The callbacks have to be given a turn of the main queue before senders_ is read.
  drainMainQueue();
  EXPECT_EQ(senders_, (std::vector<ui::MenuItem*>{check_, newItem_}));

  // The disabled item's action is disabled, and activating it runs nothing.
  EXPECT_TRUE(actionEnabled(*check_));
  EXPECT_FALSE(actionEnabled(*disabled_));
  // The return value is left unchecked: what matters is that senders_ still has two entries after
  // draining.
  gtk_widget_activate_action(bar, actionOf(*disabled_).c_str(), nullptr);
  drainMainQueue();
  EXPECT_EQ(senders_.size(), 2u);

  GtkWidget* titlebar = gtk_window_get_titlebar(GtkHost::peerOf(*window)->gtkWindow());
  ASSERT_TRUE(waitUntilDrawn(titlebar));
  const auto picture = render(titlebar, "main-menu-bar");
  // The menu titles are dark text at the bar's start.
  graphene_rect_t bounds;
  // Bounds are taken relative to the title bar because the picture is of the title bar, so they
  // serve directly as pixel positions.
  ASSERT_TRUE(gtk_widget_compute_bounds(bar, titlebar, &bounds));
  // Makes sure the scan below has a real area to look at.
  ASSERT_GT(bounds.size.width, 20);
  // Counts pixels with a red value under 100 as text. More than 20 are asked for, so a few stray
  // dark pixels do not pass as titles.
  int ink = 0;
  for (int y = static_cast<int>(bounds.origin.y); y < bounds.origin.y + bounds.size.height; ++y) {
    for (int x = static_cast<int>(bounds.origin.x); x < bounds.origin.x + bounds.size.width; ++x) {
      ink += picture.at(x, y).red < 100 ? 1 : 0;
    }
  }
  EXPECT_GT(ink, 20);
  // No stroke under the menu titles: below them the bar has the header bar's own colours beside it.
  const int middle = static_cast<int>(bounds.origin.x + bounds.size.width / 2);
  // For a bar that starts at 0 and is 80 wide, the columns compared are 40, under the titles, and
  // 100, clear of the bar.
  const int besideBar = static_cast<int>(bounds.origin.x + bounds.size.width) + 20;
  // Starts three quarters down the bar, at row 30 for one 40 high from row 0, and runs to the
  // picture's bottom. Comparing two pixels of the same row needs no fixed colour and allows a
  // background that changes from top to bottom.
  for (int y = static_cast<int>(bounds.origin.y + bounds.size.height * 3 / 4); y < picture.height; ++y) {
    SCOPED_TRACE(y);
    const auto under = picture.at(middle, y);
    const auto beside = picture.at(besideBar, y);
    EXPECT_EQ(std::tie(under.red, under.green, under.blue), std::tie(beside.red, beside.green, beside.blue));
  }
}

TEST_F(MenuBarTest, MenuChangesReachWindowsThatAlreadyShowIt) {
  auto window = showWindow(ui::kWindowStyleTitled);
  // Without a main menu even a titled window has no bar, so the one found below comes from
  // setMainMenu alone.
  EXPECT_EQ(menuBarOf(*window), nullptr);
  auto menu = makeMenu();
  application_->setMainMenu(menu);
  GtkWidget* bar = menuBarOf(*window);
  ASSERT_NE(bar, nullptr);

  // An item added to a submenu gets an action; enabling and disabling follow the model.
  auto& added = menu->itemAt(1)->submenu()->addItem("Added", [this](ui::MenuItem& sender) {
    senders_.push_back(&sender);
  });
  ASSERT_FALSE(actionOf(added).empty());
  ASSERT_TRUE(gtk_widget_activate_action(bar, actionOf(added).c_str(), nullptr));
  drainMainQueue();
  EXPECT_EQ(senders_, std::vector<ui::MenuItem*>{&added});
  // Both items are flipped from their starting state, with no second setMainMenu, so each
  // direction of the change must reach the existing actions.
  check_->setEnabled(false);
  disabled_->setEnabled(true);
  EXPECT_FALSE(actionEnabled(*check_));
  EXPECT_TRUE(actionEnabled(*disabled_));
  // A hidden item is not shown.
  newItem_->setHidden(true);
  // Checked by name, as actionEnabled() cannot be asked about an item without an action.
  EXPECT_TRUE(actionOf(*newItem_).empty());

  // A null menu takes the bar away from the open window again.
  application_->setMainMenu(nullptr);
  EXPECT_EQ(menuBarOf(*window), nullptr);
}

TEST_F(MenuBarTest, OnlyTitledWindowsWithoutToolbarOrHudStyleShowIt) {
  application_->setMainMenu(makeMenu());
  struct Case {
    const char* name;
    unsigned styleMask;
    bool toolbar;
    bool shows;
  };
  // The HUD and toolbar rows are titled too, so it is the extra style or the toolbar that accounts
  // for the missing bar.
  const Case cases[] = {
      {"titled", ui::kWindowStyleTitled | ui::kWindowStyleResizable, false, true},
      {"borderless", ui::kWindowStyleBorderless, false, false},
      {"hud player", ui::kWindowStyleTitled | ui::kWindowStyleHUD, false, false},
      {"with toolbar", ui::kWindowStyleTitled, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = showWindow(c.styleMask);
    // The toolbar is set once the window is already drawn, so this row needs the bar to go from an
    // open window.
    if (c.toolbar) {
      window->setToolbar(std::make_shared<ui::Toolbar>("tools"));
    }
    EXPECT_EQ(menuBarOf(*window) != nullptr, c.shows);
  }
}

}  // namespace
}  // namespace kz::testing
