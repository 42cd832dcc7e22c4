/*
 * Shows an alert without blocking: present() builds the dialog and returns, and answer() delivers
 * the result when GTK emits the response. The two share a heap-allocated OpenAlert, passed as
 * signal data, which carries the completion, the optional entry and the button count. Button
 * indexes serve as GTK response ids, which is how a click finds its way back to a model button.
 */
#include "platform/gtk/gtk_alert_presenter.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace kz::platform::gtk {

namespace {

// GtkMessageDialog is the toolkit's alert on the GTK 4 of this system (its replacement came later).
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkMessageType messageType(ui::Alert::Style style) {
  switch (style) {
    case ui::Alert::Style::informational: return GTK_MESSAGE_INFO;
    case ui::Alert::Style::critical: return GTK_MESSAGE_ERROR;
    case ui::Alert::Style::warning: break;
  }
  return GTK_MESSAGE_WARNING;
}

struct OpenAlert {
  OnceCallback<void(ui::AlertResponse)> completion;
  GtkWidget* entry = nullptr;
  int buttonCount = 0;
};

void answer(GtkDialog* dialog, int response, gpointer data) {
  // Takes over the allocation made in present(), so it is freed on return.
  std::unique_ptr<OpenAlert> alert(static_cast<OpenAlert*>(data));
  ui::AlertResponse result;
  // GTK's own response ids are negative, such as the one for closing the window, and map to the
  // last button. With three buttons, response 1 gives first + 1 and a close gives first + 2. The
  // count is at least 1, so the offset can't be negative.
  result.buttonReturn =
      ui::kAlertFirstButtonReturn + (response >= 0 && response < alert->buttonCount ? response : alert->buttonCount - 1);
  if (alert->entry != nullptr) {
    result.text = gtk_editable_get_text(GTK_EDITABLE(alert->entry));
  }
  // The entry belongs to the dialog, so its text has to be read before this. The completion comes
  // after, once the modal dialog is out of the way of anything it opens.
  gtk_window_destroy(GTK_WINDOW(dialog));
  if (alert->completion) {
    std::move(alert->completion)(std::move(result));
  }
}

}  // namespace

void GtkAlertPresenter::present(const ui::Alert& alert, ui::Window* window,
                                OnceCallback<void(ui::AlertResponse)> completion) {
  GtkWindow* parent = parent_ ? parent_(window) : nullptr;
  // Texts are passed through "%s" so that percent signs in them show literally.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, messageType(alert.style), GTK_BUTTONS_NONE,
                                             "%s", alert.messageText.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informativeText.c_str());
  // An alert without buttons gets one, so it can be answered.
  const std::vector<std::string> buttons = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  auto* open = new OpenAlert{std::move(completion), nullptr, static_cast<int>(buttons.size())};
  for (size_t index = 0; index < buttons.size(); ++index) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[index].c_str(), static_cast<int>(index));
  }
  // Together with activates-default on the entry, this makes Enter in the text field answer as the
  // first button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  if (alert.textField) {
    open->entry = gtk_entry_new();
    gtk_widget_set_size_request(open->entry, 200, 24);
    gtk_editable_set_text(GTK_EDITABLE(open->entry), alert.textField->text.c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(open->entry), alert.textField->placeholder.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), open->entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(answer), open);
  gtk_window_present(GTK_WINDOW(dialog));
  if (open->entry != nullptr) {
    gtk_widget_grab_focus(open->entry);
  }
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace kz::platform::gtk
