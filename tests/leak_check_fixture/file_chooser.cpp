// Opens a file chooser the way the client's open panel does (a native chooser with a file filter, which without a
// desktop portal is GTK's own dialog) while no session bus is there: its places list asks the cloud-provider library
// for its collector, which keeps the error of its failed bus lookup, and GIO reads the shown folders' file information
// in its worker threads. It waits until the dialog shows and has drawn for a while, answers it as cancelled and
// releases it. The leak-checked run reports nothing for it. Given the fault to show, it also leaves a GObject of its
// own unreleased beside the dialog, reads a file's information and never releases it, and asks for the session bus
// and never frees the error, which the same run must report, naming each function here:
//   file_chooser [leaks-its-own]
// It needs a display (run it under scripts/run-gui-test).
#include <gtk/gtk.h>

#include <string_view>

namespace {

void makeAFilterThatIsNeverReleased() {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_add_suffix(filter, "kmp");
}

void readFileInformationThatIsNeverReleased() {
  GFile* root = g_file_new_for_path("/");
  static_cast<void>(
      g_file_query_info(root, G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  g_object_unref(root);
}

void askForTheSessionBusLeavingTheError() {
  GError* error = nullptr;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    g_object_unref(bus);
  }
}

GtkWindow* shownChooserDialog() {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint index = 0; index < g_list_model_get_n_items(windows); ++index) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, index));
    g_object_unref(window);  // the list holds it
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      return window;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const bool leaksItsOwn = argc > 1 && std::string_view(argv[1]) == "leaks-its-own";
  // No session bus, wherever it runs: neither an address nor a user's runtime folder to find one in.
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  g_unsetenv("XDG_RUNTIME_DIR");
  gtk_init();
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("选择文件", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_add_suffix(filter, "kmp");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  g_object_unref(filter);
  gboolean answered = FALSE;
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog*, int, gpointer done) { *static_cast<gboolean*>(done) = TRUE; }),
                   &answered);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  GtkWindow* dialog = nullptr;
  while ((dialog = shownChooserDialog()) == nullptr) {
    g_main_context_iteration(nullptr, TRUE);
  }
  // The dialog draws a few dozen frames, time for GIO's worker threads to read its folders and answer.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(dialog));
  const gint64 shownAt = gdk_frame_clock_get_frame_counter(clock);
  while (gdk_frame_clock_get_frame_counter(clock) < shownAt + 30) {
    gtk_widget_queue_draw(GTK_WIDGET(dialog));
    g_main_context_iteration(nullptr, TRUE);
  }
  if (leaksItsOwn) {
    makeAFilterThatIsNeverReleased();
    readFileInformationThatIsNeverReleased();
    askForTheSessionBusLeavingTheError();
  }
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  while (!answered) {
    g_main_context_iteration(nullptr, TRUE);
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
  g_object_unref(chooser);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return 0;
}
