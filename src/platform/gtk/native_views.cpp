#include "platform/gtk/native_views.h"

#include "platform/gtk/pango_text_metrics.h"
#include "platform/gtk/texture_cache.h"
#include "platform/ui/controls.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace kz::platform::gtk {

namespace {

enum class Kind { widget, popUp, checkButton, toggleButton, button, entry, label, bar, spinner };

Kind kindOf(ui::View& view) {
  if (dynamic_cast<NativeWidgetView*>(&view)) {
    return Kind::widget;
  }
  if (dynamic_cast<ui::PopUpButton*>(&view)) {
    return Kind::popUp;
  }
  if (auto* button = dynamic_cast<ui::Button*>(&view)) {
    switch (button->buttonType()) {
      case ui::Button::Type::checkbox:
      case ui::Button::Type::radio:
        return Kind::checkButton;
      case ui::Button::Type::pushOnPushOff:
      case ui::Button::Type::toggle:
        return Kind::toggleButton;
      default:
        return Kind::button;
    }
  }
  if (auto* field = dynamic_cast<ui::TextField*>(&view)) {
    return field->isEditable() ? Kind::entry : Kind::label;
  }
  auto* progress = dynamic_cast<ui::ProgressIndicator*>(&view);
  return progress && progress->style() == ui::ProgressIndicator::Style::spinning ? Kind::spinner : Kind::bar;
}

// Pango's weights for the toolkit's: regular 400, medium 500, semibold 600, bold 700.
int pangoWeight(double weight) {
  if (weight >= ui::font_weight::kBold) return PANGO_WEIGHT_BOLD;
  if (weight >= ui::font_weight::kSemibold) return PANGO_WEIGHT_SEMIBOLD;
  if (weight >= ui::font_weight::kMedium) return PANGO_WEIGHT_MEDIUM;
  return PANGO_WEIGHT_NORMAL;
}

guint16 channel(double value) { return static_cast<guint16>(std::lround(std::clamp(value, 0.0, 1.0) * 65535)); }

PangoAttrList* textAttributes(const ui::Font& font, const std::optional<ui::Color>& color) {
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_size_new(static_cast<int>(font.pointSize * PANGO_SCALE)));
  pango_attr_list_insert(attributes, pango_attr_weight_new(static_cast<PangoWeight>(pangoWeight(font.weight))));
  if (!font.family.empty()) {
    pango_attr_list_insert(attributes, pango_attr_family_new(font.family.c_str()));
  }
  if (color) {
    pango_attr_list_insert(attributes,
                           pango_attr_foreground_new(channel(color->red), channel(color->green), channel(color->blue)));
    pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(channel(color->alpha)));
  }
  return attributes;
}

float xAlign(ui::TextAlignment alignment) {
  switch (alignment) {
    case ui::TextAlignment::right:
      return 1;
    case ui::TextAlignment::center:
      return 0.5f;
    default:
      return 0;
  }
}

void setTooltip(GtkWidget* widget, const std::string& toolTip) {
  // While the control's menu is open its tip stays away (it would cover the menu); the text is kept for later.
  const char* text = toolTip.empty() ? nullptr : toolTip.c_str();
  if (g_strcmp0(gtk_widget_get_tooltip_text(widget), text) != 0) {
    gtk_widget_set_tooltip_text(widget, text);
  }
  if (g_object_get_data(G_OBJECT(widget), kMenuOpenKey) != nullptr) {
    gtk_widget_set_has_tooltip(widget, FALSE);
  }
}

}  // namespace

struct NativeChildren::Entry {
  std::weak_ptr<ui::View> view;
  GtkWidget* widget = nullptr;
  Kind kind = Kind::widget;
  GtkAllocation allocation{};
  bool visible = true;
  bool seen = false;
  // Set while the model's state is written into the widget, so the widget's change signals are not taken for the
  // user's.
  bool syncing = false;
  // What was last written, so an unchanged model costs no relayout.
  std::string content;
  std::vector<std::string> items;

  template <typename T>
  T* model() const {
    auto strong = view.lock();
    return dynamic_cast<T*>(strong.get());
  }
};

namespace {

using Entry = NativeChildren::Entry;

void onClicked(GtkWidget*, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  if (entry->syncing) {
    return;
  }
  auto view = entry->view.lock();
  if (auto* button = dynamic_cast<ui::Button*>(view.get())) {
    button->performClick();
  }
}

void onEntryChanged(GtkEditable* editable, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  if (entry->syncing) {
    return;
  }
  std::string text = gtk_editable_get_text(editable);
  entry->content = text;
  auto view = entry->view.lock();
  if (auto* field = dynamic_cast<ui::TextField*>(view.get())) {
    field->userEdited(std::move(text));
  }
}

void onEntryActivated(GtkEntry*, gpointer data) {
  auto view = static_cast<Entry*>(data)->view.lock();
  if (auto* field = dynamic_cast<ui::TextField*>(view.get())) {
    field->endEditing();
  }
}

void onSelectedChanged(GObject* dropDown, GParamSpec*, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  if (entry->syncing) {
    return;
  }
  const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown));
  auto view = entry->view.lock();
  auto* popUp = dynamic_cast<ui::PopUpButton*>(view.get());
  if (popUp && selected != GTK_INVALID_LIST_POSITION && static_cast<int>(selected) != popUp->indexOfSelectedItem()) {
    popUp->chooseItemAt(static_cast<int>(selected));
  }
}

// Labels for a drop-down's titles. The button keeps to its frame and shows the chosen title cut in the middle, so
// titles that share a long start (plans named after one game) stay apart; the list shows each title whole.
GtkListItemFactory* titleLabels(bool cutInTheMiddle) {
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer cut) {
                     GtkWidget* label = gtk_label_new(nullptr);
                     gtk_label_set_xalign(GTK_LABEL(label), 0);
                     if (GPOINTER_TO_INT(cut) != 0) {
                       gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
                     }
                     gtk_list_item_set_child(item, label);
                   }),
                   GINT_TO_POINTER(cutInTheMiddle ? 1 : 0));
  g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
                     auto* title = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
                     gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)), gtk_string_object_get_string(title));
                   }),
                   nullptr);
  return factory;
}

GtkWidget* makeWidget(Entry& entry, ui::View& view) {
  switch (entry.kind) {
    case Kind::widget:
      return GTK_WIDGET(g_object_ref(static_cast<NativeWidgetView&>(view).widget()));
    case Kind::popUp: {
      GtkWidget* dropDown = gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(nullptr)), nullptr);
      GtkListItemFactory* buttonLabels = titleLabels(true);
      GtkListItemFactory* listLabels = titleLabels(false);
      gtk_drop_down_set_factory(GTK_DROP_DOWN(dropDown), buttonLabels);
      gtk_drop_down_set_list_factory(GTK_DROP_DOWN(dropDown), listLabels);
      g_object_unref(buttonLabels);
      g_object_unref(listLabels);
      g_signal_connect(dropDown, "notify::selected", G_CALLBACK(onSelectedChanged), &entry);
      return dropDown;
    }
    case Kind::checkButton: {
      GtkWidget* check = gtk_check_button_new();
      g_signal_connect(check, "toggled", G_CALLBACK(onClicked), &entry);
      return check;
    }
    case Kind::toggleButton: {
      GtkWidget* toggle = gtk_toggle_button_new();
      g_signal_connect(toggle, "toggled", G_CALLBACK(onClicked), &entry);
      return toggle;
    }
    case Kind::button: {
      GtkWidget* button = gtk_button_new();
      g_signal_connect(button, "clicked", G_CALLBACK(onClicked), &entry);
      return button;
    }
    case Kind::entry: {
      GtkWidget* field = gtk_entry_new();
      g_signal_connect(field, "changed", G_CALLBACK(onEntryChanged), &entry);
      g_signal_connect(field, "activate", G_CALLBACK(onEntryActivated), &entry);
      return field;
    }
    case Kind::label:
      return gtk_label_new(nullptr);
    case Kind::bar:
      return gtk_progress_bar_new();
    case Kind::spinner:
      return gtk_spinner_new();
  }
  return nullptr;
}

// Our button styles, over the theme's:
// - Buttons that must keep to their frame lose the theme's padding and minimum size: the stacked ones (small buttons
//   with a caption under their image, a button column beside a video) and the ones whose frame is smaller than the
//   theme's minimum.
// - A see-through button (borderless, with no face of its own or a background its layer paints) shows what lies under
//   it; the theme's hover and press backgrounds would hide that.
void addButtonStyleClass(GtkWidget* button, const char* cssClass) {
  static bool installed = false;
  if (!installed) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider,
                                    "button.kz-stacked, button.kz-fitted { padding: 0; min-width: 0; min-height: 0; }\n"
                                    "button.kz-see-through, button.kz-see-through:hover, button.kz-see-through:active,"
                                    " button.kz-see-through:checked { background: none; box-shadow: none; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(button), GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    installed = true;
  }
  gtk_widget_add_css_class(button, cssClass);
}

void setButtonStyleClass(GtkWidget* button, const char* cssClass, bool on) {
  if (on) {
    addButtonStyleClass(button, cssClass);
  } else {
    gtk_widget_remove_css_class(button, cssClass);
  }
}

void useCompactStackedButtons(GtkWidget* button) { addButtonStyleClass(button, "kz-stacked"); }

// A push button's hit area is its model frame: grown to the theme's minimum it would take clicks meant for the
// views beside it (a marker's small close disc would cover the marker it closes). A button whose frame is smaller
// than the theme's minimum sheds the theme's padding instead, and keeps its frame; what still does not fit is cut.
void fitButtonToItsFrame(GtkWidget* widget, const GtkAllocation& frame) {
  int minimumWidth = 0, minimumHeight = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimumWidth, nullptr, nullptr, nullptr);
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, -1, &minimumHeight, nullptr, nullptr, nullptr);
  if (minimumWidth > frame.width || minimumHeight > frame.height) {
    addButtonStyleClass(widget, "kz-fitted");
  }
  gtk_widget_set_overflow(widget, GTK_OVERFLOW_HIDDEN);
}

// A button's face: its image, its title or both, with the title's look.
void updateButtonFace(Entry& entry, ui::Button& button, TextureCache& textures) {
  const auto& attributed = button.attributedTitle();
  const std::string title = attributed ? attributed->text : button.title();
  const auto font = attributed && attributed->font ? *attributed->font : button.font();
  std::optional<ui::Color> color = attributed ? attributed->foregroundColor : std::nullopt;
  if (!color) {
    color = button.contentTintColor();
  }
  // A content tint colours the image too (the ping's icon takes its read-out's colour).
  const auto& tint = button.contentTintColor();
  GdkTexture* texture = button.imageName().empty() ? nullptr
                        : tint                     ? textures.tintedImage(button.imageName(), *tint)
                                                   : textures.namedImage(button.imageName());
  const bool showsImage = texture && button.imagePosition() != ui::Button::ImagePosition::noImage;
  // A signature of everything the face shows: rebuilt only when it changes.
  std::string signature = title + '\n' + (showsImage ? button.imageName() : "") + '\n' +
                          (tint ? std::to_string(tint->red + 2 * tint->green + 4 * tint->blue) : "") + '\n' +
                          std::to_string(std::lround(std::min(button.frame().size.width, button.frame().size.height))) +
                          std::to_string(font.pointSize) + std::to_string(font.weight) +
                          (color ? std::to_string(color->red + 2 * color->green + 4 * color->blue + 8 * color->alpha)
                                 : "");
  if (signature == entry.content) {
    return;
  }
  entry.content = std::move(signature);
  // A caption under the image (a small toolbar-like button) stacks them and leaves the image half the room.
  const bool stacked = button.imagePosition() == ui::Button::ImagePosition::imageAbove && !title.empty();
  GtkWidget* face = gtk_box_new(stacked ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, stacked ? 0 : 4);
  if (stacked) {
    useCompactStackedButtons(entry.widget);
  }
  gtk_widget_set_halign(face, GTK_ALIGN_CENTER);
  if (showsImage) {
    GtkWidget* image = gtk_image_new_from_paintable(GDK_PAINTABLE(texture));
    const ui::Size size = button.frame().size;
    const int side = static_cast<int>(std::min(size.width, size.height));
    gtk_image_set_pixel_size(GTK_IMAGE(image), std::max(8, stacked ? side / 2 : side - 8));
    gtk_box_append(GTK_BOX(face), image);
  }
  if (!title.empty() && button.imagePosition() != ui::Button::ImagePosition::imageOnly) {
    GtkWidget* label = gtk_label_new(title.c_str());
    PangoAttrList* attributes = textAttributes(font, color);
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
    if (stacked) {
      // A caption too wide for its button, even in the smallest size the model picked, wraps rather than being
      // cut off at the button's edges.
      gtk_label_set_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
      gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    }
    gtk_box_append(GTK_BOX(face), label);
  }
  if (GTK_IS_CHECK_BUTTON(entry.widget)) {
    gtk_check_button_set_child(GTK_CHECK_BUTTON(entry.widget), face);
  } else {
    gtk_button_set_child(GTK_BUTTON(entry.widget), face);
  }
}

void updateButton(Entry& entry, ui::Button& button, TextureCache& textures) {
  updateButtonFace(entry, button, textures);
  // Stacked buttons keep growing to their caption for now: the button column's frames are narrower than some
  // captions.
  if (entry.kind == Kind::button && !gtk_widget_has_css_class(entry.widget, "kz-stacked")) {
    fitButtonToItsFrame(entry.widget, entry.allocation);
  }
  const bool on = button.state() == ui::ControlState::on;
  if (entry.kind == Kind::checkButton) {
    gtk_check_button_set_active(GTK_CHECK_BUTTON(entry.widget), on);
  } else if (entry.kind == Kind::toggleButton) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(entry.widget), on);
  }
  if (entry.kind != Kind::checkButton) {
    setButtonStyleClass(entry.widget, "flat", !button.isBordered());
    // A borderless button with no face of its own is a click area over the views under it; one whose layer paints
    // its background (a coloured disc) is drawn by that layer. The theme's hover would cover either.
    const bool hasNoFace = button.title().empty() && !button.attributedTitle() && button.imageName().empty();
    const bool layerPaintsBackground = button.layer() && button.layer()->backgroundColor();
    setButtonStyleClass(entry.widget, "kz-see-through", !button.isBordered() && (hasNoFace || layerPaintsBackground));
  }
}

void updatePopUp(Entry& entry, ui::PopUpButton& popUp) {
  auto titles = popUp.itemTitles();
  if (titles != entry.items) {
    std::vector<const char*> strings;
    for (const auto& title : titles) {
      strings.push_back(title.c_str());
    }
    strings.push_back(nullptr);
    GtkStringList* list = gtk_string_list_new(strings.data());
    gtk_drop_down_set_model(GTK_DROP_DOWN(entry.widget), G_LIST_MODEL(list));
    g_object_unref(list);
    entry.items = std::move(titles);
  }
  const int selected = popUp.indexOfSelectedItem();
  gtk_drop_down_set_selected(GTK_DROP_DOWN(entry.widget),
                             selected < 0 ? GTK_INVALID_LIST_POSITION : static_cast<guint>(selected));
}

void updateTextField(Entry& entry, ui::TextField& field) {
  const auto& attributed = field.attributedStringValue();
  const std::string& text = attributed ? attributed->text : field.stringValue();
  if (entry.kind == Kind::entry) {
    if (text != gtk_editable_get_text(GTK_EDITABLE(entry.widget))) {
      gtk_editable_set_text(GTK_EDITABLE(entry.widget), text.c_str());
    }
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry.widget), field.placeholderString().c_str());
    gtk_entry_set_alignment(GTK_ENTRY(entry.widget), xAlign(field.alignment()));
    return;
  }
  GtkLabel* label = GTK_LABEL(entry.widget);
  if (text != gtk_label_get_text(label)) {
    gtk_label_set_text(label, text.c_str());
  }
  const auto font = attributed && attributed->font ? *attributed->font : field.font();
  const auto color = attributed && attributed->foregroundColor ? attributed->foregroundColor : field.textColor();
  PangoAttrList* attributes = textAttributes(font, color);
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
  gtk_label_set_xalign(label, xAlign(field.alignment()));
  gtk_label_set_wrap(label, field.maximumNumberOfLines() != 1);
  // As the text measurer counts the lines: a word wider than the label (a long file name) breaks rather than runs
  // past its edge.
  gtk_label_set_wrap_mode(label, static_cast<PangoWrapMode>(kLabelWrapMode));
  gtk_label_set_lines(label, field.maximumNumberOfLines() > 0 ? field.maximumNumberOfLines() : -1);
  gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
  gtk_label_set_selectable(label, field.isSelectable());
}

void updateProgress(Entry& entry, ui::ProgressIndicator& progress) {
  if (entry.kind == Kind::spinner) {
    gtk_spinner_set_spinning(GTK_SPINNER(entry.widget), progress.isAnimating());
    return;
  }
  GtkProgressBar* bar = GTK_PROGRESS_BAR(entry.widget);
  if (progress.isIndeterminate()) {
    if (progress.isAnimating()) {
      gtk_progress_bar_pulse(bar);
    }
  } else {
    gtk_progress_bar_set_fraction(bar, progress.fraction());
  }
}

void updateWidget(Entry& entry, ui::View& view, TextureCache& textures) {
  entry.syncing = true;
  if (auto* popUp = dynamic_cast<ui::PopUpButton*>(&view)) {
    updatePopUp(entry, *popUp);
  } else if (auto* button = dynamic_cast<ui::Button*>(&view)) {
    updateButton(entry, *button, textures);
  } else if (auto* field = dynamic_cast<ui::TextField*>(&view)) {
    updateTextField(entry, *field);
  } else if (auto* progress = dynamic_cast<ui::ProgressIndicator*>(&view)) {
    updateProgress(entry, *progress);
  }
  if (auto* control = dynamic_cast<ui::Control*>(&view)) {
    gtk_widget_set_sensitive(entry.widget, control->isEnabled());
  }
  if (entry.kind != Kind::widget) {
    setTooltip(entry.widget, view.toolTip());
    gtk_widget_set_opacity(entry.widget, view.alphaValue());
  }
  entry.syncing = false;
}

bool hiddenWhenStopped(ui::View& view) {
  auto* progress = dynamic_cast<ui::ProgressIndicator*>(&view);
  return progress && !progress->isAnimating() && !progress->isDisplayedWhenStopped();
}

}  // namespace

NativeWidgetView::NativeWidgetView(GtkWidget* widget, ui::Rect frame)
    : View(frame), widget_(GTK_WIDGET(g_object_ref_sink(widget))) {}

NativeWidgetView::~NativeWidgetView() { g_object_unref(widget_); }

bool isNativelyShown(const ui::View& view) {
  return dynamic_cast<const NativeWidgetView*>(&view) || dynamic_cast<const ui::Control*>(&view) ||
         dynamic_cast<const ui::ProgressIndicator*>(&view);
}

NativeChildren::NativeChildren(GtkWidget* parent, TextureCache& textures) : parent_(parent), textures_(textures) {}

NativeChildren::~NativeChildren() {
  for (auto& [view, entry] : entries_) {
    g_signal_handlers_disconnect_by_data(entry->widget, entry.get());
    gtk_widget_unparent(entry->widget);
    g_object_unref(entry->widget);
  }
}

NativeChildren::Entry& NativeChildren::entryFor(ui::View& view) {
  auto& slot = entries_[&view];
  auto owner = view.sharedAs<ui::View>();
  const Kind kind = kindOf(view);
  // A view freed and another made at its address, or a text field that became editable, needs a new widget.
  if (slot && (slot->view.lock() != owner || slot->kind != kind)) {
    g_signal_handlers_disconnect_by_data(slot->widget, slot.get());
    gtk_widget_unparent(slot->widget);
    g_object_unref(slot->widget);
    slot.reset();
  }
  if (!slot) {
    slot = std::make_unique<Entry>();
    slot->view = owner;
    slot->kind = kind;
    slot->widget = makeWidget(*slot, view);
    if (kind != Kind::widget) {
      g_object_ref_sink(slot->widget);
    }
    gtk_widget_set_parent(slot->widget, parent_);
  }
  return *slot;
}

void NativeChildren::sync(ui::View& root) {
  for (auto& [view, entry] : entries_) {
    entry->seen = false;
  }
  order_.clear();
  const double rootHeight = root.frame().size.height;
  for (const auto& subview : root.subviews()) {
    visit(*subview, ui::Point{}, rootHeight, true);
  }
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second->seen) {
      ++it;
      continue;
    }
    g_signal_handlers_disconnect_by_data(it->second->widget, it->second.get());
    gtk_widget_unparent(it->second->widget);
    g_object_unref(it->second->widget);
    it = entries_.erase(it);
  }
}

void NativeChildren::visit(ui::View& view, ui::Point originInRoot, double rootHeight, bool ancestorsVisible) {
  const ui::Rect frame = view.frame();
  const ui::Point origin{originInRoot.x + frame.origin.x, originInRoot.y + frame.origin.y};
  const bool visible = ancestorsVisible && !view.isHidden() && view.alphaValue() > 0;
  if (!isNativelyShown(view)) {
    for (const auto& subview : view.subviews()) {
      visit(*subview, origin, rootHeight, visible);
    }
    return;
  }
  if (!view.sharedAs<ui::View>()) {
    return;  // only a shared view can be reached from the widget's signals
  }
  Entry& entry = entryFor(view);
  entry.seen = true;
  entry.visible = visible && !hiddenWhenStopped(view);
  entry.allocation = GtkAllocation{static_cast<int>(std::lround(origin.x)),
                                   static_cast<int>(std::lround(rootHeight - origin.y - frame.size.height)),
                                   static_cast<int>(std::lround(frame.size.width)),
                                   static_cast<int>(std::lround(frame.size.height))};
  updateWidget(entry, view, textures_);
  gtk_widget_set_visible(entry.widget, entry.visible);
  order_.push_back(&entry);
}

void NativeChildren::allocate() {
  for (Entry* entry : order_) {
    if (!entry->visible) {
      continue;
    }
    if (entry->kind == Kind::button && !gtk_widget_has_css_class(entry->widget, "kz-stacked")) {
      gtk_widget_size_allocate(entry->widget, &entry->allocation, -1);
      continue;
    }
    // GTK refuses a widget less room than its minimum, so a frame smaller than that grows to it.
    int minimumWidth = 0, minimumHeight = 0;
    gtk_widget_measure(entry->widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimumWidth, nullptr, nullptr, nullptr);
    GtkAllocation allocation = entry->allocation;
    allocation.width = std::max(allocation.width, minimumWidth);
    gtk_widget_measure(entry->widget, GTK_ORIENTATION_VERTICAL, allocation.width, &minimumHeight, nullptr, nullptr,
                       nullptr);
    allocation.height = std::max(allocation.height, minimumHeight);
    gtk_widget_size_allocate(entry->widget, &allocation, -1);
  }
}

void NativeChildren::snapshot(GtkSnapshot* snapshot) {
  for (Entry* entry : order_) {
    if (entry->visible) {
      gtk_widget_snapshot_child(parent_, entry->widget, snapshot);
    }
  }
}

GtkWidget* NativeChildren::widgetFor(const ui::View& view) const {
  auto found = entries_.find(&view);
  return found == entries_.end() ? nullptr : found->second->widget;
}

}  // namespace kz::platform::gtk
