// Opens a file chooser the way the client's open panel does (a native chooser with a file filter, which without a
// desktop portal is GTK's own dialog) while no session bus is there: its places list asks the cloud-provider library
// for its collector, which keeps the error of its failed bus lookup, and GIO reads the shown folders' file information
// in its worker threads. It waits until the dialog shows and has drawn for a while, types the start of a folder's name
// and completes it with Tab as a user does (the chooser drops lists of its own as it completes, with only this
// program's main loop of ours below them), answers it as cancelled and releases it. The leak-checked run reports
// nothing for it. Given the fault to show, it also leaves a GObject of its own unreleased beside the dialog, reads a
// file's information and never releases it, and asks for the session bus and never frees the error, which the same
// run must report, naming each function here. Given the other fault, it asks GIO for a file's information and drops
// the answer in its callback: GIO made it in its worker thread, so no function of ours is on the leak's stack, and the
// same run must report it all the same:
//   file_chooser [leaks-its-own | drops-a-queried-answer]
// It needs a display (run it under scripts/run-gui-test).
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <string>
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

void dropTheAnswer(GObject* file, GAsyncResult* result, gpointer done) {
  static_cast<void>(g_file_query_info_finish(G_FILE(file), result, nullptr));
  *static_cast<gboolean*>(done) = TRUE;
}

void queryFileInformationDroppingTheAnswer() {
  GFile* root = g_file_new_for_path("/");
  gboolean answered = FALSE;
  g_file_query_info_async(root, G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT,
                          nullptr, dropTheAnswer, &answered);
  while (!answered) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_object_unref(root);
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

// Turns the main loop while the dialog draws the frames.
void drawFrames(GtkWindow* dialog, gint64 frames) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(dialog));
  const gint64 from = gdk_frame_clock_get_frame_counter(clock);
  while (gdk_frame_clock_get_frame_counter(clock) < from + frames) {
    gtk_widget_queue_draw(GTK_WIDGET(dialog));
    g_main_context_iteration(nullptr, TRUE);
  }
}

// Keys pressed through the X server's test extension, as a user types them, each given time to take effect.
void typeInto(GtkWindow* dialog, std::initializer_list<KeySym> keys) {
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(GTK_WIDGET(dialog)));
  for (KeySym key : keys) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    XFlush(display);
    drawFrames(dialog, 10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool leaksItsOwn = argc > 1 && std::string_view(argv[1]) == "leaks-its-own";
  const bool dropsAnAnswer = argc > 1 && std::string_view(argv[1]) == "drops-a-queried-answer";
  // No session bus, wherever it runs: neither an address nor a user's runtime folder to find one in.
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  g_unsetenv("XDG_RUNTIME_DIR");
  gtk_init();
  // A folder of the fixture's own, holding one folder whose name the user completes.
  gchar* folder = g_dir_make_tmp("kz-leak-check-chooser-XXXXXX", nullptr);
  const std::string subfolder = std::string(folder) + "/subfolder";
  g_mkdir(subfolder.c_str(), 0700);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("选择文件", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GFile* shownFolder = g_file_new_for_path(folder);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), shownFolder, nullptr);
  g_object_unref(shownFolder);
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
  drawFrames(dialog, 30);
  typeInto(dialog, {XK_s, XK_u, XK_b, XK_Tab});
  drawFrames(dialog, 30);
  if (leaksItsOwn) {
    makeAFilterThatIsNeverReleased();
    readFileInformationThatIsNeverReleased();
    // The last error's address may stay behind in a register or a stack slot until exit, where the leak checker
    // would find it still referenced: the ones before it are left with no trace.
    for (int ask = 0; ask < 3; ++ask) {
      askForTheSessionBusLeavingTheError();
    }
  }
  if (dropsAnAnswer) {
    queryFileInformationDroppingTheAnswer();
  }
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  while (!answered) {
    g_main_context_iteration(nullptr, TRUE);
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
  g_object_unref(chooser);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_rmdir(subfolder.c_str());
  g_rmdir(folder);
  g_free(folder);
  return 0;
}
