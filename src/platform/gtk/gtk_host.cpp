#include "platform/gtk/gtk_host.h"

#include "platform/folders.h"
#include "platform/gtk/gtk_services.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/gtk/toolbar_header_bar.h"
#include "platform/main_queue.h"
#include "platform/gtk/native_views.h"
#include "platform/gtk/pango_text_metrics.h"
#include "platform/gtk/startup_notification.h"
#include "platform/gtk/view_canvas.h"
#include "platform/gtk/view_painter.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kz::platform::gtk {
namespace {

bool environmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

ui::Rect toModelScreenRect(const GdkRectangle& rect, double primaryHeight) {
  return ui::Rect::make(rect.x, primaryHeight - rect.y - rect.height, rect.width, rect.height);
}

// A point of a view (model coordinates) in its window's drawing widget (GTK coordinates).
std::optional<graphene_point_t> pointInCanvas(ui::View& view, ui::Point point, GtkWindowPeer& peer) {
  const ui::Point inWindow = view.convertPointToWindow(point);
  const double height = gtk_widget_get_height(peer.contentWidget());
  return graphene_point_t{static_cast<float>(inWindow.x), static_cast<float>(height - inWindow.y)};
}

GtkWindowPeer* peerOfView(ui::View& view) {
  ui::Window* window = view.window();
  return window ? GtkHost::peerOf(*window) : nullptr;
}

}  // namespace

// A popover's content view, drawn and laid out like a window's, inside a GtkPopover pointing at the anchor view.
// The peer holds a reference on its GtkPopover and takes it off its parent at the latest when it goes: a widget GTK
// finalises with children left leaves them pointing at freed memory.
class PopoverPeer final : private CanvasDelegate {
 public:
  // closedByGtk runs when the GtkPopover has closed (a click outside, or hide), inside GTK's signal.
  PopoverPeer(std::shared_ptr<ui::Popover> popover, GtkWidget* parent, TextureCache& textures,
              std::function<void(PopoverPeer&)> closedByGtk)
      : popover_(popover),
        widget_(GTK_WIDGET(g_object_ref_sink(gtk_popover_new()))),
        canvas_(makeViewCanvas(this)),
        painter_(textures),
        natives_(std::make_unique<NativeChildren>(canvas_, textures)),
        closedByGtk_(std::move(closedByGtk)) {
    gtk_popover_set_child(GTK_POPOVER(widget_), canvas_);
    gtk_widget_set_parent(widget_, parent);
    gtk_popover_set_autohide(GTK_POPOVER(widget_),
                             popover->behavior() != ui::Popover::Behavior::applicationDefined);
    g_signal_connect(widget_, "closed", G_CALLBACK(+[](GtkPopover*, gpointer data) {
                       auto* self = static_cast<PopoverPeer*>(data);
                       // First: what the model does when told may close the window, which takes this peer off.
                       self->closedByGtk_(*self);
                       if (auto popover = self->popover_.lock(); popover && popover->isShown()) {
                         popover->handleClosed();
                       }
                     }),
                     this);
  }
  ~PopoverPeer() override {
    takeOff();
    g_object_unref(widget_);
  }
  PopoverPeer(const PopoverPeer&) = delete;
  PopoverPeer& operator=(const PopoverPeer&) = delete;

  GtkWidget* parent() const { return gtk_widget_get_parent(widget_); }

  // Closes the popover for good and takes it off its parent. The widget itself lives until the peer goes, so this
  // may run inside one of its signals.
  void takeOff() {
    if (!natives_) {
      return;
    }
    g_signal_handlers_disconnect_by_data(widget_, this);
    detachViewCanvas(canvas_);
    natives_.reset();
    gtk_popover_popdown(GTK_POPOVER(widget_));
    if (gtk_widget_get_parent(widget_)) {
      gtk_widget_unparent(widget_);
    }
  }

  void show(graphene_point_t at, ui::Size relativeSize, ui::Popover::Edge edge) {
    const GdkRectangle pointing{static_cast<int>(at.x), static_cast<int>(at.y),
                                std::max(1, static_cast<int>(relativeSize.width)),
                                std::max(1, static_cast<int>(relativeSize.height))};
    gtk_popover_set_pointing_to(GTK_POPOVER(widget_), &pointing);
    // Edges name the anchor's side in the model's y-up geometry: minY is the bottom.
    GtkPositionType position = GTK_POS_BOTTOM;
    switch (edge) {
      case ui::Popover::Edge::minX: position = GTK_POS_LEFT; break;
      case ui::Popover::Edge::maxX: position = GTK_POS_RIGHT; break;
      case ui::Popover::Edge::maxY: position = GTK_POS_TOP; break;
      case ui::Popover::Edge::minY: position = GTK_POS_BOTTOM; break;
    }
    gtk_popover_set_position(GTK_POPOVER(widget_), position);
    gtk_popover_popup(GTK_POPOVER(widget_));
  }
  void hide() { gtk_popover_popdown(GTK_POPOVER(widget_)); }

 private:
  void measureCanvas(bool horizontal, int* minimum, int* natural) const override {
    auto popover = popover_.lock();
    const ui::Size size = popover ? popover->contentSize() : ui::Size{};
    *minimum = *natural = static_cast<int>(std::lround(horizontal ? size.width : size.height));
  }
  void allocateCanvas(int width, int height) override {
    auto popover = popover_.lock();
    if (!popover || !popover->contentView()) {
      return;
    }
    ui::View& content = *popover->contentView();
    if (content.frame().size != ui::Size{static_cast<double>(width), static_cast<double>(height)}) {
      content.setFrame(ui::Rect::make(0, 0, width, height));
    }
    content.layoutSubtreeIfNeeded();
    natives_->sync(content);
    natives_->allocate();
  }
  void snapshotCanvas(GtkSnapshot* snapshot) override {
    if (auto popover = popover_.lock(); popover && popover->contentView()) {
      painter_.paint(snapshot, *popover->contentView());
    }
    natives_->snapshot(snapshot);
  }

  std::weak_ptr<ui::Popover> popover_;
  GtkWidget* widget_;
  GtkWidget* canvas_;
  ViewPainter painter_;
  std::unique_ptr<NativeChildren> natives_;
  std::function<void(PopoverPeer&)> closedByGtk_;
};

GtkHost::GtkHost(std::function<void()> quit, std::filesystem::path resources)
    : quit_(std::move(quit)),
      textures_(resources),
      pasteboard_(std::make_unique<GdkPasteboard>()),
      alerts_(std::make_unique<GtkAlertPresenter>()),
      openPanel_(std::make_unique<GtkOpenPanel>()),
      inputMethod_(std::make_shared<GtkInputMethod>(*this)),
      screens_(readScreens()),
      textMeasurer_(pangoTextMeasurer()),
      wrappedTextMeasurer_(pangoWrappedTextMeasurer()) {
  // Every window shows the launcher's icon, from the icon theme; the resources hold a copy so a client run from the
  // build tree or an install outside the theme's folders shows it too.
  gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                 (resources / "icons").c_str());
  gtk_window_set_default_icon_name(kBundleIdentifier);
}

GtkHost::~GtkHost() {
  popovers_.clear();
  closedPopovers_.clear();
}

bool GtkHost::displayAvailable() {
  return !environmentSet("KZ_HEADLESS") && (environmentSet("DISPLAY") || environmentSet("WAYLAND_DISPLAY"));
}

bool GtkHost::startOnDisplay() { return displayAvailable() && gtk_init_check(); }

std::unique_ptr<ui::WindowPeer> GtkHost::makeWindowPeer(ui::Window& window) {
  return std::make_unique<GtkWindowPeer>(window, *this, textures_);
}

std::vector<ui::Screen> GtkHost::readScreens() {
  std::vector<ui::Screen> result;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    return result;
  }
  GListModel* monitors = gdk_display_get_monitors(display);
  double primaryHeight = 0;
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    GdkRectangle workArea = geometry;
    if (GDK_IS_X11_MONITOR(monitor)) {
      gdk_x11_monitor_get_workarea(monitor, &workArea);
    }
    if (i == 0) {
      primaryHeight = geometry.height + geometry.y;
    }
    result.push_back(ui::Screen{toModelScreenRect(geometry, primaryHeight), toModelScreenRect(workArea, primaryHeight),
                                static_cast<double>(gdk_monitor_get_scale_factor(monitor))});
    g_object_unref(monitor);
  }
  return result;
}

ui::Pasteboard& GtkHost::pasteboard() { return *pasteboard_; }
ui::AlertPresenter& GtkHost::alerts() { return *alerts_; }
ui::OpenPanel& GtkHost::openPanel() { return *openPanel_; }
std::shared_ptr<ui::InputMethod> GtkHost::inputMethod() { return inputMethod_; }

void GtkHost::popUpMenu(const std::shared_ptr<ui::Menu>& menu, ui::View& view, ui::Point location,
                        ui::PopUpButton* forButton) {
  GtkWindowPeer* peer = peerOfView(view);
  // A toolbar button is not in a window's view tree: its menu hangs below its header-bar widget.
  GtkWidget* headerButton = peer ? nullptr : headerBarWidgetForView(view);
  if ((!peer && !headerButton) || !menu) {
    return;
  }
  GtkWidget* popover = gtk_popover_new();
  gtk_widget_add_css_class(popover, "menu");
  // The caller may have made the menu for this one showing: the popover keeps it until a choice has run.
  g_object_set_data_full(G_OBJECT(popover), "kz-menu", new std::shared_ptr<ui::Menu>(menu),
                         [](gpointer data) { delete static_cast<std::shared_ptr<ui::Menu>*>(data); });
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  std::weak_ptr<ui::View> weakButton = forButton ? forButton->weak_from_this() : std::weak_ptr<ui::View>();
  for (size_t index = 0; index < menu->items().size(); ++index) {
    const auto& item = menu->items()[index];
    if (item->isHidden()) {
      continue;
    }
    if (item->isSeparatorItem()) {
      gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
      continue;
    }
    // The state mark of the item, as the toolkit's menus show it.
    const std::string title = item->state() == ui::ControlState::on ? "✓ " + item->title() : item->title();
    GtkWidget* row = gtk_button_new_with_label(title.c_str());
    gtk_widget_add_css_class(row, "flat");
    gtk_widget_set_sensitive(row, item->isEnabled());
    // The choice runs after the menu has closed, from the main queue, as the toolkit's menus do.
    struct Choice {
      std::weak_ptr<ui::MenuItem> item;
      std::weak_ptr<ui::View> button;
      int index;
      GtkWidget* popover;
    };
    auto* choice = new Choice{item, weakButton, static_cast<int>(index), popover};
    g_signal_connect_data(
        row, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
          auto* choice = static_cast<Choice*>(data);
          gtk_popover_popdown(GTK_POPOVER(choice->popover));
          // Held strongly: the popover and its menu may be gone by the time the choice runs.
          MainQueue::shared()->post([chosen = choice->item.lock(), button = choice->button, index = choice->index] {
            if (auto popUp = std::dynamic_pointer_cast<ui::PopUpButton>(button.lock())) {
              popUp->chooseItemAt(index);
            } else if (chosen) {
              chosen->performAction();
            }
          });
        }),
        choice, [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags{});
    gtk_box_append(GTK_BOX(box), row);
  }
  gtk_popover_set_child(GTK_POPOVER(popover), box);
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  if (headerButton) {
    // Parented to the window's content, not the button: the header bar is rebuilt (and the button destroyed) as
    // soon as the choice changes the toolbar.
    GtkWidget* content = gtk_window_get_child(GTK_WINDOW(gtk_widget_get_root(headerButton)));
    graphene_rect_t bounds;
    if (!content || !gtk_widget_compute_bounds(headerButton, content, &bounds)) {
      g_object_ref_sink(popover);
      g_object_unref(popover);
      return;
    }
    gtk_widget_set_parent(popover, content);
    const GdkRectangle pointing{static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                                static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &pointing);
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  } else {
    gtk_widget_set_parent(popover, peer->contentWidget());
    if (auto at = pointInCanvas(view, location, *peer)) {
      const GdkRectangle pointing{static_cast<int>(at->x), static_cast<int>(at->y), 1, 1};
      gtk_popover_set_pointing_to(GTK_POPOVER(popover), &pointing);
    }
  }
  // The button's tool tip would cover the open menu: it is held back until the menu closes.
  GtkWidget* opener = headerButton ? headerButton : peer->widgetForView(view);
  auto* openerRef = new GWeakRef;
  g_weak_ref_init(openerRef, opener);
  if (opener) {
    g_object_set_data(G_OBJECT(opener), kMenuOpenKey, GINT_TO_POINTER(1));
    gtk_widget_set_has_tooltip(opener, FALSE);
    gtk_widget_trigger_tooltip_query(opener);
  }
  // The menu is a one-shot: it unparents itself once closed, which frees it.
  g_signal_connect_data(
      popover, "closed", G_CALLBACK(+[](GtkPopover* closed, gpointer data) {
        if (auto* widget = static_cast<GtkWidget*>(g_weak_ref_get(static_cast<GWeakRef*>(data)))) {
          g_object_set_data(G_OBJECT(widget), kMenuOpenKey, nullptr);
          gtk_widget_set_has_tooltip(widget, gtk_widget_get_tooltip_text(widget) != nullptr);
          g_object_unref(widget);
        }
        // Held until then: its window may go first and take it off (dropPopoversOf).
        g_idle_add_once(
            [](gpointer widget) {
              if (gtk_widget_get_parent(GTK_WIDGET(widget))) {
                gtk_widget_unparent(GTK_WIDGET(widget));
              }
              g_object_unref(widget);
            },
            g_object_ref(closed));
      }),
      openerRef,
      [](gpointer data, GClosure*) {
        g_weak_ref_clear(static_cast<GWeakRef*>(data));
        delete static_cast<GWeakRef*>(data);
      },
      GConnectFlags{});
  gtk_popover_popup(GTK_POPOVER(popover));
}

void GtkHost::showPopover(const std::shared_ptr<ui::Popover>& popover, ui::View& anchor, ui::Rect relativeRect,
                          ui::Popover::Edge edge) {
  GtkWindowPeer* peer = peerOfView(anchor);
  if (!peer || !popover) {
    return;
  }
  auto& slot = popovers_[popover.get()];
  slot = std::make_unique<PopoverPeer>(popover, peer->contentWidget(), textures_,
                                       [this](PopoverPeer& closed) { retirePopover(closed); });
  // The rectangle's top-left corner in GTK's coordinates is its model top edge.
  const ui::Point topLeft{relativeRect.minX(), relativeRect.maxY()};
  if (auto at = pointInCanvas(anchor, topLeft, *peer)) {
    slot->show(*at, relativeRect.size, edge);
  }
}

void GtkHost::closePopover(ui::Popover& popover) {
  if (auto found = popovers_.find(&popover); found != popovers_.end()) {
    PopoverPeer& peer = *found->second;
    retirePopover(peer);
    peer.hide();
  }
}

void GtkHost::retirePopover(PopoverPeer& peer) {
  auto found = std::find_if(popovers_.begin(), popovers_.end(),
                            [&](const auto& entry) { return entry.second.get() == &peer; });
  if (found == popovers_.end()) {
    return;
  }
  // Dropped on a later turn: this may run inside the popover's own signal. Without a main queue (windows going
  // at teardown) it stays until its window or the host goes.
  closedPopovers_.push_back(std::move(found->second));
  popovers_.erase(found);
  if (MainQueue* queue = MainQueue::shared()) {
    queue->post(guard_.wrap([this] { closedPopovers_.clear(); }));
  }
}

void GtkHost::dropPopoversOf(GtkWidget* canvas) {
  // The canvas goes with its window, and GTK leaves a finalised widget's children pointing at it: every popover
  // parented to it comes off now, open or closing, ours or a menu's. This may run inside a popover's own signal, so
  // ours are freed on a later turn.
  std::vector<PopoverPeer*> shownThere;
  for (const auto& [model, peer] : popovers_) {
    if (peer->parent() == canvas) {
      shownThere.push_back(peer.get());
    }
  }
  for (PopoverPeer* peer : shownThere) {
    retirePopover(*peer);
  }
  for (const auto& peer : closedPopovers_) {
    if (peer->parent() == canvas) {
      peer->takeOff();
    }
  }
  for (GtkWidget* child = gtk_widget_get_first_child(canvas); child != nullptr;) {
    GtkWidget* next = gtk_widget_get_next_sibling(child);
    if (GTK_IS_POPOVER(child)) {
      // Closed first: an open popover holds the display's pointer and keyboard, and unparenting it alone leaves that
      // grab behind for whatever window comes next.
      gtk_popover_popdown(GTK_POPOVER(child));
      gtk_widget_unparent(child);
    }
    child = next;
  }
}

void GtkHost::setMainMenu(const std::shared_ptr<ui::Menu>& menu) {
  mainMenuBar_.setMenu(menu);
  for (GtkWindowPeer* peer : peers_) {
    peer->updateMenuBar();
  }
}

void GtkHost::setCursorHidden(bool hidden) {
  cursorHidden_ = hidden;
  for (GtkWindowPeer* peer : peers_) {
    gtk_widget_set_cursor_from_name(peer->contentWidget(), hidden ? "none" : nullptr);
  }
}

void GtkHost::activateApplication() {
  ui::Application* application = ui::Application::shared();
  ui::Window* window = application ? application->keyWindow() : nullptr;
  if (GtkWindowPeer* peer = window ? peerOf(*window) : nullptr) {
    gtk_window_present(peer->gtkWindow());
  }
}

void GtkHost::activateForLaunch(ui::Window& window, const LaunchIdentity& launch) {
  if (GtkWindowPeer* peer = peerOf(window)) {
    presentForLaunch(peer->gtkWindow(), launch);
  }
}

void GtkHost::terminate() {
  if (quit_) {
    quit_();
  }
}

GtkWindowPeer* GtkHost::peerOf(const ui::Window& window) { return dynamic_cast<GtkWindowPeer*>(window.peer()); }

void GtkHost::dispatchKeyEvent(ui::Window& window, GtkIMContext* inputMethod, GdkEvent* gdkEvent,
                               const ui::Event& event) {
  // Held for the dispatch: the model may close the window, and with it the peer that owns the context.
  g_object_ref(inputMethod);
  currentKeyEvent_ = gdkEvent;
  currentInputMethod_ = inputMethod;
  window.handleKeyEvent(event);
  currentKeyEvent_ = nullptr;
  currentInputMethod_ = nullptr;
  g_object_unref(inputMethod);
}

void GtkHost::peerCreated(GtkWindowPeer* peer) {
  peers_.push_back(peer);
  peer->updateMenuBar();
  if (cursorHidden_) {
    gtk_widget_set_cursor_from_name(peer->contentWidget(), "none");
  }
}

void GtkHost::peerDestroyed(GtkWindowPeer* peer) {
  std::erase(peers_, peer);
  dropPopoversOf(peer->contentWidget());
}

}  // namespace kz::platform::gtk
