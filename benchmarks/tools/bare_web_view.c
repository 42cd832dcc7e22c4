/* The least GTK 4 + WebKitGTK 6.0 program that opens one window and loads a page: the yardstick for the client's
 * start-up (benchmarks/startup_vs_bare_web_view.sh). Prints "页面加载完成" when the page has loaded.
 *   bare_web_view <page file> */
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <stdio.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer loop) {
  (void)view;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("页面加载完成\n");
    fflush(stdout);
    g_main_loop_quit(loop);
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <page file>\n", argv[0]);
    return 2;
  }
  gtk_init();
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  GtkWidget *window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1425, 840);
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), loop);
  gtk_window_set_child(GTK_WINDOW(window), view);
  gtk_window_present(GTK_WINDOW(window));
  GFile *page = g_file_new_for_path(argv[1]);
  char *uri = g_file_get_uri(page);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  g_object_unref(page);
  g_main_loop_run(loop);
  return 0;
}
