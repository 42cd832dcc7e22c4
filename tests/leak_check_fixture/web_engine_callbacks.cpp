// Works a web view the way the bridge does: a page posts a message to a named handler, the load's progress arrives,
// and a script's result comes back to a callback that reads it as text, all inside the engine's callbacks. Then it
// releases the view, while the engine keeps what it keeps for the rest of the process. The leak-checked run reports
// nothing for it. Given the fault to show, each callback also leaves a block of its own unreleased, and the result's
// text is never freed, which the same run must report, naming each callback here. Given the other fault, it adds a
// script to the page that the engine made for it and never releases its own reference, which the same run must
// report, naming the function that made it. Given the third, it keeps the text of an address as the engine shows it,
// which the engine made and handed over, and the same run must report it, naming the function that asked for it:
//   web_engine_callbacks [leak-in-every-callback | keeps-a-script-it-made | keeps-an-address-it-was-handed]
// It needs a display (run it under scripts/run-gui-test).
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string_view>

namespace {

bool leakInCallbacks = false;

struct Progress {
  GMainLoop* loop = nullptr;
  bool messageReceived = false;
  bool resultRead = false;
};

void quitWhenDone(Progress& progress) {
  if (progress.messageReceived && progress.resultRead) {
    g_main_loop_quit(progress.loop);
  }
}

// Blocks of different sizes, so each callback's leak is a report of its own.
void leakABlock(gsize size) {
  if (leakInCallbacks) {
    static_cast<void>(g_malloc0(size));
  }
}

void onScriptMessage(WebKitUserContentManager*, JSCValue* message, gpointer data) {
  leakABlock(4000);
  auto& progress = *static_cast<Progress*>(data);
  progress.messageReceived = jsc_value_is_string(message);
  quitWhenDone(progress);
}

void readResultText(JSCValue* value, Progress& progress) {
  gchar* text = jsc_value_to_string(value);
  progress.resultRead = text != nullptr && std::string_view(text).size() == 1000;
  if (!leakInCallbacks) {
    g_free(text);
  }
}

void onEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
  leakABlock(2000);
  auto& progress = *static_cast<Progress*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) {
    readResultText(value, progress);
    g_object_unref(value);
  }
  quitWhenDone(progress);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  leakABlock(3000);
  if (event == WEBKIT_LOAD_FINISHED) {
    const char* script = "'x'.repeat(1000)";
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, onEvaluated, data);
  }
}

// A script the page runs at its start, made by the engine for us and handed to the content manager, which takes a
// reference of its own: ours is never released.
void addAScriptThatIsNeverReleased(WebKitUserContentManager* manager) {
  WebKitUserScript* script = webkit_user_script_new("window.fixture = 1", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
}

// The page's address as a user reads it, made by the engine for its caller; the text is never freed.
void showTheAddressKeepingTheText() {
  const char* shown = webkit_uri_for_display("http://127.0.0.1/%E9%A1%B5");
  static_cast<void>(shown);
}

}  // namespace

int main(int argc, char** argv) {
  leakInCallbacks = argc > 1 && std::string_view(argv[1]) == "leak-in-every-callback";
  const bool keepsAScript = argc > 1 && std::string_view(argv[1]) == "keeps-a-script-it-made";
  gtk_init();
  if (argc > 1 && std::string_view(argv[1]) == "keeps-an-address-it-was-handed") {
    showTheAddressKeepingTheText();
  }
  Progress progress{g_main_loop_new(nullptr, FALSE)};
  WebKitUserContentManager* messages = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(messages, "fixture", nullptr);
  if (keepsAScript) {
    addAScriptThatIsNeverReleased(messages);
  }
  g_signal_connect(messages, "script-message-received::fixture", G_CALLBACK(onScriptMessage), &progress);
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", messages, nullptr));
  g_object_ref_sink(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &progress);
  webkit_web_view_load_html(view, "<script>webkit.messageHandlers.fixture.postMessage('ready')</script>", nullptr);
  g_main_loop_run(progress.loop);

  g_signal_handlers_disconnect_by_data(view, &progress);
  g_signal_handlers_disconnect_by_data(messages, &progress);
  g_object_unref(view);
  g_object_unref(messages);
  g_main_loop_unref(progress.loop);
  return progress.messageReceived && progress.resultRead ? 0 : 2;
}
