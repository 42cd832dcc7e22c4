// The surfaces a page of the web view asks for beyond its own content: the file field's chooser and the print dialog.
// The engine's own would be modal to the whole client (its chooser holds every window; its print dialog runs a loop of
// its own that keeps a quit from ending the client), so each is the client's instead: asked of the view's client, shown
// over the view's window alone and answered as cancelled when that window goes.

#include "platform/diagnostics.h"
#include "platform/gtk/webkit_refusals.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/gtk/window_dialogs.h"

#include <gtk/gtkunixprint.h>

#include <utility>
#include <webkit/webkit.h>

#include <memory>

namespace kz::platform::gtk {

namespace {

// How long after a press the page may print on it: the engine lets a document act on a press's gesture for a second.
constexpr Duration kPrintGestureLifetime = std::chrono::seconds(1);
// How long a print asked for on a press in the top document waits for that document's announcement of it.
constexpr std::chrono::milliseconds kAnnouncementWait = std::chrono::seconds(1);

// Keeps the engine's file request until the client answers; one never answered is cancelled, so the page's field
// never waits for nothing.
struct PendingFileRequest {
  explicit PendingFileRequest(WebKitFileChooserRequest* request)
      : request(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))) {}
  ~PendingFileRequest() {
    if (!answered) {
      webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(request);
  }
  PendingFileRequest(const PendingFileRequest&) = delete;
  PendingFileRequest& operator=(const PendingFileRequest&) = delete;

  void answer(const std::optional<std::vector<std::filesystem::path>>& chosen) {
    answered = true;
    if (!chosen || chosen->empty()) {
      webkit_file_chooser_request_cancel(request);
      return;
    }
    std::vector<const gchar*> paths;
    for (const auto& path : *chosen) {
      paths.push_back(path.c_str());
    }
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, paths.data());
  }

  WebKitFileChooserRequest* request;
  bool answered = false;
};

std::vector<std::string> mimeTypesOf(WebKitFileChooserRequest* request) {
  std::vector<std::string> types;
  if (const gchar* const* listed = webkit_file_chooser_request_get_mime_types(request)) {
    for (; *listed != nullptr; ++listed) {
      types.emplace_back(*listed);
    }
  }
  return types;
}

constexpr const char* kOperationKey = "kz-print-operation";
constexpr const char* kTieKey = "kz-print-tie";

// The user chose to print: the engine prints with the printer, settings and page they chose, without a dialog of its
// own.
void printAsChosen(GtkPrintUnixDialog* dialog, WebKitPrintOperation* operation) {
  GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
  GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
  if (printer != nullptr) {
    gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
  }
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(dialog));
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     reportDiagnostic(std::string("web view: printing failed: ") +
                                      (error != nullptr ? error->message : "unknown error"));
                   }),
                   nullptr);
  // Kept until the engine has sent it to the printer (or failed to): the dialog that held it goes now.
  g_signal_connect(g_object_ref(operation), "finished",
                   G_CALLBACK(+[](WebKitPrintOperation* finished, gpointer) { g_object_unref(finished); }), nullptr);
  webkit_print_operation_print(operation);
}

void answered(GtkDialog* dialog, int response, gpointer) {
  auto* window = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  const auto tie = static_cast<WindowDialogs::Tie>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(dialog), kTieKey)));
  if (window != nullptr && tie != 0) {
    WindowDialogs::untie(window, tie);
  }
  if (response == GTK_RESPONSE_OK) {
    printAsChosen(GTK_PRINT_UNIX_DIALOG(dialog),
                  WEBKIT_PRINT_OPERATION(g_object_get_data(G_OBJECT(dialog), kOperationKey)));
  }
  gtk_window_destroy(GTK_WINDOW(dialog));
}

// The print dialog as the client's dialogs are: over the view's window, holding that window alone, and cancelled when
// it goes (closed, or the client quits).
void showPrintDialog(WebKitWebView* view, WebKitPrintOperation* operation) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  GtkWindow* window = GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
  if (window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) {
    reportDiagnostic("web view: the page's print is refused: its view shows in no window");
    return;
  }
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, window);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_print_unix_dialog_set_embed_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), TRUE);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation)) {
    gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(dialog), settings);
  }
  if (GtkPageSetup* page = webkit_print_operation_get_page_setup(operation)) {
    gtk_print_unix_dialog_set_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), page);
  }
  g_object_set_data_full(G_OBJECT(dialog), kOperationKey, g_object_ref(operation), g_object_unref);
  g_signal_connect(dialog, "response", G_CALLBACK(answered), nullptr);
  const WindowDialogs::Tie tie = WindowDialogs::tie(window, [dialog] {
    g_object_set_data(G_OBJECT(dialog), kTieKey, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  });
  g_object_set_data(G_OBJECT(dialog), kTieKey, GUINT_TO_POINTER(tie));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

struct WebKitWebViewBackend::Surfaces {
  using Self = std::shared_ptr<WebKitWebViewBackend*>;

  static void connect(WebKitWebViewBackend& backend) {
    for (const auto& [signal, callback] : {std::pair{"run-file-chooser", G_CALLBACK(&Surfaces::runFileChooser)},
                                           std::pair{"print", G_CALLBACK(&Surfaces::print)}}) {
      g_signal_connect_data(backend.view_, signal, callback, new Self(backend.self_),
                            [](gpointer data, GClosure*) { delete static_cast<Self*>(data); }, GConnectFlags(0));
    }
    refuseUngrantedRequests(backend.view_);
  }

  static WebKitWebViewBackend* backend(gpointer data) { return **static_cast<Self*>(data); }

  // Always answered here: without a client the field gets nothing, never the engine's chooser.
  static gboolean runFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = backend(data);
    auto pending = std::make_shared<PendingFileRequest>(request);
    if (self == nullptr || self->client_ == nullptr) {
      return TRUE;
    }
    const FileChooserRequest asked{webkit_file_chooser_request_get_select_multiple(request) != FALSE,
                                   mimeTypesOf(request)};
    self->client_->webViewRunFileChooser(
        asked, [pending](std::optional<std::vector<std::filesystem::path>> chosen) { pending->answer(chosen); });
    return TRUE;
  }

  // Always answered here: a print the client refuses prints nothing, and the engine's own dialog never opens.
  static gboolean print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto* self = backend(data);
    if (self != nullptr && self->client_ != nullptr) {
      if (self->waitingPrint_ != nullptr) {  // one print at a time: an earlier one still waiting is refused
        self->dropWaitingPrint();
        self->client_->webViewShouldPrint(PrintRequest{});
      }
      decide(*self, operation);
    }
    return TRUE;
  }

  static void decide(WebKitWebViewBackend& self, WebKitPrintOperation* operation) {
    PrintRequest request;
    if (const auto press = self.topFrame_.printDecided(kPrintGestureLifetime)) {
      if (press->announcementDue) {
        wait(self, operation);
        return;
      }
      request.userAction = press->userAction;
      request.pressInTopDocument = press->inTopDocument;
    }
    if (self.client_ != nullptr && self.client_->webViewShouldPrint(request)) {
      showPrintDialog(self.view_, operation);
    }
  }

  static void wait(WebKitWebViewBackend& self, WebKitPrintOperation* operation) {
    self.waitingPrint_ = WEBKIT_PRINT_OPERATION(g_object_ref(operation));
    self.waitingPrintTimer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kAnnouncementWait.count()), &Surfaces::announcementMissed,
        new Self(self.self_), [](gpointer data) { delete static_cast<Self*>(data); });
  }

  // No announcement came: the print is decided as one the top document did not ask for.
  static gboolean announcementMissed(gpointer data) {
    auto* self = backend(data);
    if (self != nullptr) {
      self->waitingPrintTimer_ = 0;
      WebKitPrintOperation* operation = std::exchange(self->waitingPrint_, nullptr);
      if (self->client_ != nullptr) {
        self->client_->webViewShouldPrint(PrintRequest{});
      }
      g_object_unref(operation);
    }
    return G_SOURCE_REMOVE;
  }
};

void WebKitWebViewBackend::printAnnounced() {
  topFrame_.printAnnounced();
  if (waitingPrint_ == nullptr) {
    return;
  }
  g_source_remove(std::exchange(waitingPrintTimer_, 0));
  WebKitPrintOperation* operation = std::exchange(waitingPrint_, nullptr);
  Surfaces::decide(*this, operation);
  g_object_unref(operation);
}

void WebKitWebViewBackend::dropWaitingPrint() {
  if (waitingPrint_ == nullptr) {
    return;
  }
  g_source_remove(std::exchange(waitingPrintTimer_, 0));
  g_object_unref(std::exchange(waitingPrint_, nullptr));
}

void WebKitWebViewBackend::connectSurfaces() { Surfaces::connect(*this); }

}  // namespace kz::platform::gtk
