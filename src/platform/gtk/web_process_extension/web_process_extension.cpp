// The client's web process extension: the engine loads it into every web process of the client's views. It tells
// the view which document each real press and release landed in, which frame got a message, saw the focus move or went
// away, as the engine dispatched them, and which frames are of another origin than the top frame's, so the client
// knows whether what one starts (a navigation, a new window) may have come from one of the top frame's frames rather
// than its own document. Where the focus is cannot tell: a frame may move it before it acts, and one inside a shadow
// root never shows as focused.
//
// It listens in a script world of its own, apart from every page's scripts, and only to events the engine marks as
// trusted (no page can dispatch one), so no page can report a press or a release, or stop a report.

#include "platform/gtk/web_process_extension/press_report.h"

#include <webkit/webkit-web-process-extension.h>

namespace {

using namespace kz::platform::gtk;

constexpr const char* kListenerWorld = "kz-press-report";

WebKitWebProcessExtension* extension = nullptr;
WebKitScriptWorld* listenerWorld = nullptr;

// What one listener reports: its page by number, since the page may be gone when a press arrives, and whether its
// frame is the top one (a frame never changes that).
struct PressSource {
  guint64 pageID;
  bool topFrame;
};

bool isTrusted(JSCValue* event) {
  if (!jsc_value_is_object(event)) {
    return false;
  }
  JSCValue* trusted = jsc_value_object_get_property(event, "isTrusted");
  const bool result = jsc_value_is_boolean(trusted) && jsc_value_to_boolean(trusted);
  g_object_unref(trusted);
  return result;
}

void pressed(JSCValue* event, gpointer data) {
  const auto* source = static_cast<const PressSource*>(data);
  if (!isTrusted(event)) {
    return;
  }
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension, source->pageID);
  if (page == nullptr) {
    return;
  }
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(press_report::kMessageName, g_variant_new_boolean(source->topFrame)), nullptr,
      nullptr, nullptr);
}

void leaving(JSCValue* event, gpointer data) {
  const auto* source = static_cast<const PressSource*>(data);
  WebKitWebPage* page = isTrusted(event) ? webkit_web_process_extension_get_page(extension, source->pageID) : nullptr;
  if (page != nullptr) {
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(press_report::kFrameLeavingMessageName, nullptr),
                                         nullptr, nullptr, nullptr);
  }
}

// Reports every trusted event of the type that reaches the window.
void listen(JSCContext* context, JSCValue* window, const char* type, const PressSource& source,
            GCallback callback = G_CALLBACK(pressed)) {
  auto* copy = g_new(PressSource, 1);
  *copy = source;
  JSCValue* listener =
      jsc_value_new_function(context, nullptr, callback, copy, g_free, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* result = jsc_value_object_invoke_method(window, "addEventListener", G_TYPE_STRING, type, JSC_TYPE_VALUE,
                                                    listener, G_TYPE_BOOLEAN, TRUE, G_TYPE_NONE);
  g_clear_object(&result);
  g_object_unref(listener);
}

// Whether the document can reach the top frame's document, as its scripts would: the listener world keeps the
// page's origin rules. A sandboxed frame, a data: page and another site cannot.
bool reachesTopDocument(JSCContext* context) {
  JSCValue* result = jsc_context_evaluate(
      context, "(() => { try { return window.top.document !== null; } catch (error) { return false; } })()", -1);
  const bool reaches = jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
  g_object_unref(result);
  return reaches;
}

void reportIfForeign(JSCContext* context, guint64 pageID) {
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension, pageID);
  if (page == nullptr || reachesTopDocument(context)) {
    return;
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(press_report::kForeignFrameMessageName, nullptr),
                                       nullptr, nullptr, nullptr);
}

// A document the engine brings back from its page cache keeps its window and its scripts: it says again what it is.
void shown(JSCValue* event, gpointer data) {
  if (isTrusted(event)) {
    JSCContext* context = jsc_value_get_context(event);
    reportIfForeign(context, static_cast<const PressSource*>(data)->pageID);
  }
}

// Every new document of every frame, before the page's own scripts run: the listeners go on its window in the
// capturing phase, ahead of anything the page registers there.
void windowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, listenerWorld);
  JSCValue* window = jsc_context_get_global_object(context);
  const PressSource source{webkit_web_page_get_id(page), webkit_frame_is_main_frame(frame) != FALSE};
  for (const char* type : press_report::kReportedEvents) {
    listen(context, window, type, source);
  }
  if (!source.topFrame) {
    for (const char* type : press_report::kFrameReportedEvents) {
      listen(context, window, type, source);
    }
    for (const char* type : press_report::kFrameLeavingEvents) {
      listen(context, window, type, source, G_CALLBACK(leaving));
    }
    reportIfForeign(context, source.pageID);
    listen(context, window, "pageshow", source, G_CALLBACK(shown));
  }
  g_object_unref(window);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* loaded) {
  extension = loaded;
  listenerWorld = webkit_script_world_new_with_name(kListenerWorld);
  // The page's own world is cleared for every document of every frame that may run scripts.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
}
