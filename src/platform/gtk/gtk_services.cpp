#include "platform/gtk/gtk_services.h"

#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/gtk/window_dialogs.h"
#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

#include <gtk/gtk.h>

namespace kz::platform::gtk {
namespace {

GtkWindow* gtkWindowOf(ui::Window* window) {
  GtkWindowPeer* peer = window ? GtkHost::peerOf(*window) : nullptr;
  return peer ? peer->gtkWindow() : nullptr;
}

// The window a dialog belongs to: the one it was opened for, else (a dialog for the whole application) the main
// window, the key one, or the front one shown. The window manager keeps a dialog over its parent and places it there,
// where a dialog of no window would be placed like any new window.
GtkWindow* dialogParent(ui::Window* window) {
  if (GtkWindow* parent = gtkWindowOf(window)) {
    return parent;
  }
  ui::Application* application = ui::Application::shared();
  if (application == nullptr) {
    return nullptr;
  }
  for (ui::Window* candidate : {application->mainWindow(), application->keyWindow()}) {
    if (candidate != nullptr && candidate->isVisible()) {
      return gtkWindowOf(candidate);
    }
  }
  for (const auto& candidate : application->windows()) {
    if (candidate->isVisible()) {
      return gtkWindowOf(candidate.get());
    }
  }
  return nullptr;
}

// Moves a completion into a heap cell that a C callback can carry and run once.
template <typename Completion>
gpointer carry(Completion completion) {
  return new Completion(std::move(completion));
}

template <typename Completion>
Completion take(gpointer cell) {
  std::unique_ptr<Completion> owned(static_cast<Completion*>(cell));
  return std::move(*owned);
}

// The tie of a dialog to its window, kept on the dialog; none once the dialog is answered or its window went.
constexpr const char* kTieKey = "kz-window-tie";

// Ties the dialog to its window (when it has one); `cancel` answers it as cancelled when the window goes first.
void tieToWindow(GObject* dialog, GtkWindow* window, std::function<void()> cancel) {
  if (window == nullptr) {
    return;
  }
  const WindowDialogs::Tie tie = WindowDialogs::tie(window, [dialog, cancel = std::move(cancel)] {
    g_object_set_data(dialog, kTieKey, nullptr);
    cancel();
  });
  g_object_set_data(dialog, kTieKey, GUINT_TO_POINTER(tie));
}

// The dialog was answered: its window takes input again.
void untieFromWindow(GObject* dialog, GtkWindow* window) {
  const auto tie = static_cast<WindowDialogs::Tie>(GPOINTER_TO_UINT(g_object_get_data(dialog, kTieKey)));
  if (tie != 0 && window != nullptr) {
    WindowDialogs::untie(window, tie);
  }
  g_object_set_data(dialog, kTieKey, nullptr);
}

}  // namespace

// ---- clipboard ----

GdkPasteboard::GdkPasteboard() : clipboard_(gdk_display_get_clipboard(gdk_display_get_default())) {
  g_signal_connect(clipboard_, "changed", G_CALLBACK(changed), this);
}

GdkPasteboard::~GdkPasteboard() { g_signal_handlers_disconnect_by_data(clipboard_, this); }

void GdkPasteboard::changed(GdkClipboard*, void* self) {
  auto* pasteboard = static_cast<GdkPasteboard*>(self);
  if (pasteboard->ownChange_) {
    return;
  }
  // Another program owns the clipboard now: what we knew of it is stale until the next read.
  ++pasteboard->changeCount_;
  pasteboard->known_.reset();
  pasteboard->ownContent_ = nullptr;
}

void GdkPasteboard::readString(OnceCallback<void(std::optional<std::string>)> completion) {
  using Completion = OnceCallback<void(std::optional<std::string>)>;
  // Our own text is answered at once; anything else the clipboard holds, including what another part of this
  // process put there (the main window's page or a text field), is read through GDK, which reads local content
  // from its provider without a round trip through the window system.
  if (gdk_clipboard_is_local(clipboard_) && ownContent_ != nullptr &&
      gdk_clipboard_get_content(clipboard_) == ownContent_) {
    auto known = known_;
    MainQueue::shared()->post([known, completion = std::move(completion)]() mutable { completion.run(known); });
    return;
  }
  gdk_clipboard_read_text_async(
      clipboard_, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer cell) {
        auto completion = take<Completion>(cell);
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        std::optional<std::string> value;
        if (text) {
          value = std::string(text);
          g_free(text);
        }
        completion.run(value);
      },
      carry(std::move(completion)));
}

void GdkPasteboard::clearContents() {
  ownChange_ = true;
  gdk_clipboard_set_content(clipboard_, nullptr);
  ownChange_ = false;
  ownContent_ = nullptr;
  known_.reset();
  ++changeCount_;
}

bool GdkPasteboard::setString(const std::string& text) {
  ownChange_ = true;
  gdk_clipboard_set_text(clipboard_, text.c_str());
  ownChange_ = false;
  ownContent_ = gdk_clipboard_get_content(clipboard_);
  known_ = text;
  ++changeCount_;
  return true;
}

// ---- alerts ----

void GtkAlertPresenter::showAndWait(const ui::Alert& alert) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkAlertPresenter().present(alert, nullptr, [loop](ui::AlertResponse) { g_main_loop_quit(loop); });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

void GtkAlertPresenter::present(const ui::Alert& alert, ui::Window* window,
                                OnceCallback<void(ui::AlertResponse)> completion) {
  using Completion = OnceCallback<void(ui::AlertResponse)>;
  const GtkMessageType type = alert.style == ui::Alert::Style::critical        ? GTK_MESSAGE_ERROR
                              : alert.style == ui::Alert::Style::informational ? GTK_MESSAGE_INFO
                                                                               : GTK_MESSAGE_WARNING;
  GtkWindow* parent = parent_ ? parent_(window) : dialogParent(window);
  // Modal to its window alone, through the tie below: the toolkit's modality would hold every window of the client.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags{}, type, GTK_BUTTONS_NONE, "%s", alert.messageText.c_str());
  // An alert's message is its heading; its window is named after the application, as the desktop lists it.
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name());
  if (!alert.informativeText.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informativeText.c_str());
  }
  std::vector<std::string> buttons = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  for (size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), ui::kAlertFirstButtonReturn + static_cast<int>(i));
  }
  const int cancelResponse = ui::kAlertFirstButtonReturn + static_cast<int>(buttons.size()) - 1;
  const int defaultResponse = alert.firstButtonIsDestructive ? cancelResponse : ui::kAlertFirstButtonReturn;
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultResponse);
  if (alert.firstButtonIsDestructive) {
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), defaultResponse));
  }
  GtkWidget* entry = nullptr;
  if (alert.textField) {
    entry = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(entry), alert.textField->text.c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), alert.textField->placeholder.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry);
  }
  // Escape, the dialog's close button or its window going answer as the last button does, the toolkit's cancel
  // position.
  g_object_set_data(G_OBJECT(dialog), "kz-cancel-response", GINT_TO_POINTER(cancelResponse));
  g_object_set_data(G_OBJECT(dialog), "kz-entry", entry);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer cell) {
                     auto completion = take<Completion>(cell);
                     untieFromWindow(G_OBJECT(dialog), gtk_window_get_transient_for(GTK_WINDOW(dialog)));
                     ui::AlertResponse answer;
                     answer.buttonReturn =
                         response >= ui::kAlertFirstButtonReturn
                             ? response
                             : GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "kz-cancel-response"));
                     if (auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), "kz-entry"))) {
                       answer.text = gtk_editable_get_text(GTK_EDITABLE(entry));
                     }
                     gtk_window_destroy(GTK_WINDOW(dialog));
                     completion.run(std::move(answer));
                   }),
                   carry(std::move(completion)));
  tieToWindow(G_OBJECT(dialog), parent,
              [dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT); });
  gtk_window_present(GTK_WINDOW(dialog));
}

// ---- file chooser ----

void GtkOpenPanel::begin(const ui::OpenPanelOptions& options, ui::Window* window,
                         OnceCallback<void(std::optional<std::vector<std::filesystem::path>>)> completion) {
  using Completion = OnceCallback<void(std::optional<std::vector<std::filesystem::path>>)>;
  const GtkFileChooserAction action =
      options.canChooseDirectories && !options.canChooseFiles ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = !options.title.empty() ? options.title : options.message;
  GtkWindow* parent = dialogParent(window);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, action, options.prompt.empty() ? nullptr : options.prompt.c_str(), nullptr);
  GtkFileChooser* fileChooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fileChooser, options.allowsMultipleSelection);
  gtk_file_chooser_set_create_folders(fileChooser, options.canCreateDirectories);
  if (options.directory) {
    GFile* folder = g_file_new_for_path(options.directory->c_str());
    gtk_file_chooser_set_current_folder(fileChooser, folder, nullptr);
    g_object_unref(folder);
  }
  const bool filtered = !options.allowedExtensions.empty() || !options.allowedMimeTypes.empty();
  if (filtered && action == GTK_FILE_CHOOSER_ACTION_OPEN) {
    GtkFileFilter* filter = gtk_file_filter_new();
    for (const auto& extension : options.allowedExtensions) {
      gtk_file_filter_add_suffix(filter, extension.c_str());
    }
    for (const auto& type : options.allowedMimeTypes) {
      gtk_file_filter_add_mime_type(filter, type.c_str());
    }
    gtk_file_chooser_add_filter(fileChooser, filter);
    g_object_unref(filter);
  }
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer cell) {
                     auto completion = take<Completion>(cell);
                     untieFromWindow(G_OBJECT(dialog), gtk_native_dialog_get_transient_for(dialog));
                     std::optional<std::vector<std::filesystem::path>> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       chosen.emplace();
                       GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                       for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                         auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
                         if (char* path = g_file_get_path(file)) {
                           chosen->emplace_back(path);
                           g_free(path);
                         }
                         g_object_unref(file);
                       }
                       g_object_unref(files);
                     }
                     g_object_unref(dialog);
                     completion.run(std::move(chosen));
                   }),
                   carry(std::move(completion)));
  tieToWindow(G_OBJECT(chooser), parent, [chooser] {
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
    g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// ---- input methods ----

bool GtkInputMethod::handleEvent(const ui::KeyEvent&, ui::TextInputContext& textContext) {
  GdkEvent* event = host_.currentKeyEvent();
  GtkIMContext* context = host_.currentInputMethod();
  // A key made up by the program, not typed, has no GDK event: the text-input context types its characters itself.
  if (!event || !context) {
    return false;
  }
  invalidateCharacterCoordinates(textContext);
  return gtk_im_context_filter_keypress(context, event);
}

void GtkInputMethod::discardMarkedText(ui::TextInputContext&) {
  ui::Application* application = ui::Application::shared();
  ui::Window* window = application ? application->keyWindow() : nullptr;
  if (GtkWindowPeer* peer = window ? GtkHost::peerOf(*window) : nullptr) {
    gtk_im_context_reset(peer->inputMethodContext());
  }
}

}  // namespace kz::platform::gtk
