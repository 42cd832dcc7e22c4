#include "platform/gtk/gtk_alert_presenter.h"

#include <gtk/gtk.h>

#include <memory>

namespace kz::platform::gtk {

namespace {

// GtkMessageDialog is the toolkit's alert on the GTK 4 of this system (its replacement came later).
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkMessageType messageType(AlertStyle style) {
  switch (style) {
    case AlertStyle::informational: return GTK_MESSAGE_INFO;
    case AlertStyle::critical: return GTK_MESSAGE_ERROR;
    case AlertStyle::warning: break;
  }
  return GTK_MESSAGE_WARNING;
}

struct OpenAlert {
  OnceCallback<void(AlertResponse)> completion;
  GtkWidget* entry = nullptr;
  int buttonCount = 0;
};

void answer(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<OpenAlert> alert(static_cast<OpenAlert*>(data));
  AlertResponse result;
  result.buttonIndex = response >= 0 && response < alert->buttonCount ? response : alert->buttonCount - 1;
  if (alert->entry != nullptr) {
    result.text = gtk_editable_get_text(GTK_EDITABLE(alert->entry));
  }
  gtk_window_destroy(GTK_WINDOW(dialog));
  if (alert->completion) {
    std::move(alert->completion)(std::move(result));
  }
}

}  // namespace

void GtkAlertPresenter::present(const AlertRequest& request, OnceCallback<void(AlertResponse)> completion) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, messageType(request.style), GTK_BUTTONS_NONE,
                                             "%s", request.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.informativeText.c_str());
  auto* alert = new OpenAlert{std::move(completion), nullptr, static_cast<int>(request.buttons.size())};
  for (size_t index = 0; index < request.buttons.size(); ++index) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[index].c_str(), static_cast<int>(index));
  }
  if (!request.buttons.empty()) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  }
  if (request.textField) {
    alert->entry = gtk_entry_new();
    gtk_widget_set_size_request(alert->entry, 200, 24);
    gtk_editable_set_text(GTK_EDITABLE(alert->entry), request.textField->c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(alert->entry), TRUE);
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), alert->entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(answer), alert);
  gtk_window_present(GTK_WINDOW(dialog));
  if (alert->entry != nullptr) {
    gtk_widget_grab_focus(alert->entry);
  }
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace kz::platform::gtk
