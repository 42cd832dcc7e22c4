// The client's web process extension: the engine loads it into every web process of the client's views. It tells
// the view which document each real press and release landed in, as the engine dispatched them, so the client knows
// whether what one starts (a navigation, a new window) may have come from one of the top frame's frames rather than
// its own document. Where the focus is cannot tell: a frame may move it before it acts, and one inside a shadow root
// never shows as focused. It also passes on each navigation the engine announces to the top document, which it does
// only for those the top document or a frame of its own origin starts, each new window, link and print the top
// document asks for, and each step through the history that a document able to script the top one asks for.
//
// It listens in a script world of its own, apart from every page's scripts, and only to events the engine marks as
// trusted (no page can dispatch one), so no page can report a press or a release, or stop a report. What the top
// document asks for is passed on from its own scripts' world, which no frame of another origin reaches.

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
  bool release = false;  // the events it reports are releases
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

void send(WebKitWebPage* page, const char* name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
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
  send(page, press_report::kMessageName, g_variant_new("(bb)", source->topFrame, source->release));
}

// A document that may script the top one asks for a step through the history: the view hears of it, and of where the
// step goes, before the engine asks about the step. A step of the History API names its offset in the page's history.
// One of the Navigation API names the address of the entry it goes to; in the top document also the direction and
// how many of the top's entries at that address it passes on the way.
void stepAsked(JSCValue* target, JSCValue* direction, JSCValue* passed, gpointer data) {
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension, static_cast<const PressSource*>(data)->pageID);
  if (page == nullptr) {
    return;
  }
  if (jsc_value_is_number(target)) {
    send(page, press_report::kHistoryStepMessageName, g_variant_new_int32(jsc_value_to_int32(target)));
  } else if (jsc_value_is_string(target) && jsc_value_is_number(direction) && jsc_value_is_number(passed)) {
    char* address = jsc_value_to_string(target);
    send(page, press_report::kHistoryStepMessageName,
         g_variant_new("(sii)", address, jsc_value_to_int32(direction), jsc_value_to_int32(passed)));
    g_free(address);
  } else if (jsc_value_is_string(target)) {
    send(page, press_report::kHistoryStepMessageName, g_variant_new_take_string(jsc_value_to_string(target)));
  }
}

bool booleanProperty(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) {
    return false;
  }
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool result = jsc_value_to_boolean(value);
  g_object_unref(value);
  return result;
}

bool isTraversal(JSCValue* event) {
  JSCValue* type = jsc_value_object_get_property(event, "navigationType");
  char* name = jsc_value_is_string(type) ? jsc_value_to_string(type) : nullptr;
  const bool traversal = g_strcmp0(name, "traverse") == 0;
  g_free(name);
  g_object_unref(type);
  return traversal;
}

// The navigation the top document announced, when it leaves that document: a move within it (a fragment, a route
// of its own) never reaches the client's checks. A step through the history the engine announces whoever takes it,
// and only after it asked about it, so it is never passed on: what asks for one says so itself (`stepAsked`).
void navigating(JSCValue* event, gpointer data) {
  const auto* source = static_cast<const PressSource*>(data);
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension, source->pageID);
  if (page == nullptr || !isTrusted(event) || isTraversal(event)) {
    return;
  }
  JSCValue* destination = jsc_value_object_get_property(event, "destination");
  JSCValue* url = jsc_value_is_object(destination) ? jsc_value_object_get_property(destination, "url") : nullptr;
  if (url != nullptr && jsc_value_is_string(url) && jsc_value_is_object(destination) &&
      !booleanProperty(destination, "sameDocument")) {
    send(page, press_report::kTopNavigationMessageName, g_variant_new_take_string(jsc_value_to_string(url)));
  }
  g_clear_object(&url);
  g_object_unref(destination);
}

void movedWithin(JSCValue* event, gpointer data) {
  const auto* source = static_cast<const PressSource*>(data);
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension, source->pageID);
  if (page != nullptr && isTrusted(event)) {
    send(page, press_report::kTopMovedWithinMessageName, nullptr);
  }
}

// A function of the document's scripts that calls back with up to three script values and the source.
JSCValue* sourceFunction(JSCContext* context, GCallback callback, const PressSource& source, guint parameters) {
  auto* copy = g_new(PressSource, 1);
  *copy = source;
  return jsc_value_new_function(context, nullptr, callback, copy, g_free, G_TYPE_NONE, parameters, JSC_TYPE_VALUE,
                                JSC_TYPE_VALUE, JSC_TYPE_VALUE);
}

void listenOn(JSCContext* context, JSCValue* target, const char* type, GCallback handler, const PressSource& source) {
  JSCValue* listener = sourceFunction(context, handler, source, 1);
  JSCValue* result = jsc_value_object_invoke_method(target, "addEventListener", G_TYPE_STRING, type, JSC_TYPE_VALUE,
                                                    listener, G_TYPE_BOOLEAN, TRUE, G_TYPE_NONE);
  g_clear_object(&result);
  g_object_unref(listener);
}

void listenForNavigations(JSCContext* context, JSCValue* window, const PressSource& source) {
  JSCValue* navigation = jsc_value_object_get_property(window, "navigation");
  if (jsc_value_is_object(navigation)) {
    listenOn(context, navigation, "navigate", G_CALLBACK(navigating), source);
    listenOn(context, navigation, "currententrychange", G_CALLBACK(movedWithin), source);
  }
  g_object_unref(navigation);
}

// Reports every trusted event of the type that reaches the window.
void listen(JSCContext* context, JSCValue* window, const char* type, const PressSource& source) {
  listenOn(context, window, type, G_CALLBACK(pressed), source);
}

// A frame's history steps move the whole page's history, the top frame's included; one of another origin (one that
// cannot reach the top document: another site, a sandboxed or data: frame) takes none. Set on the frame's own
// prototypes before its scripts run, fixed, so its scripts cannot restore the steps. Every step that may go ahead says
// so first, and where it goes (`ask`), the top document's own included, so that the view refuses a step nobody asked
// for: one taken through a frame that may not run scripts, which gets no script world and so none of this. A frame of
// the front end's own files may step unless it is sandboxed: a sandboxed frame may load a file of the package itself.
// Its origin is then opaque, which shows as the cookies it may not read; each file's own origin may read them.
// A step's argument is converted once, here, and the step taken with what the ask named. A Navigation API step that
// goes nowhere (no entry behind, ahead or with that key, or the entry that is current) asks for nothing.
constexpr const char* kHistoryGuard = R"(((mayStep, ownFile, ask) => {
  const sandboxed = () => {
    try { void document.cookie; return false; } catch (error) { return true; }
  };
  const mayAlwaysStep = mayStep || (ownFile && !sandboxed());
  const guard = (prototype, destinations) => {
    for (const name of Object.keys(destinations)) {
      const step = prototype[name];
      if (typeof step !== 'function') continue;
      const destination = destinations[name];
      Object.defineProperty(prototype, name, {
        value: function (...args) {
          if (!mayAlwaysStep) {
            try { void top.document; } catch (error) { return undefined; }
          }
          let target;
          try {
            const asked = destination(this, args);
            target = asked[0];
            args = asked[1];
          } catch (error) {
            target = undefined;
          }
          if (target !== undefined) ask(target[0], target[1], target[2]);
          return step.apply(this, args);
        },
        writable: false, configurable: false, enumerable: true,
      });
    }
  };
  const offsetOf = (args) => {
    const offset = args.length ? (+args[0] | 0) : 0;
    return [[offset], args.length ? [offset] : args];
  };
  guard(History.prototype, {
    back: (history, args) => [[-1], args],
    forward: (history, args) => [[1], args],
    go: (history, args) => offsetOf(args),
  });
  if (typeof Navigation !== 'function') return;
  const getter = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
  const entriesOf = Navigation.prototype.entries;
  const currentEntryOf = getter(Navigation.prototype, 'currentEntry');
  const urlOf = getter(NavigationHistoryEntry.prototype, 'url');
  const keyOf = getter(NavigationHistoryEntry.prototype, 'key');
  const indexOf = getter(NavigationHistoryEntry.prototype, 'index');
  const isTop = (navigation) => {
    try { return navigation === top.navigation; } catch (error) { return false; }
  };
  // What the ask names for a step to the entry: nothing for the current one (no step); its address; and for an entry
  // of the top's own, where it lies among the runs of entries of one address (the view sees the page's history as
  // such runs: a frame's navigations add entries at the top's address): the direction from the current run (0 within
  // it) and how many runs of that address lie between.
  const askFor = (navigation, isDestination) => {
    const entries = entriesOf.call(navigation);
    const current = currentEntryOf.call(navigation);
    const from = current ? indexOf.call(current) : -1;
    for (let to = 0; to < entries.length; ++to) {
      if (!isDestination(entries[to])) continue;
      const url = urlOf.call(entries[to]);
      if (to === from || from < 0 || !url) return undefined;
      if (!isTop(navigation)) return [url];
      const runOf = [];
      for (let i = 0, run = 0; i < entries.length; ++i) {
        if (i > 0 && urlOf.call(entries[i]) !== urlOf.call(entries[i - 1])) ++run;
        runOf[i] = run;
      }
      let passed = 0;
      for (let i = Math.min(from, to) + 1; i < Math.max(from, to); ++i) {
        const startsRun = runOf[i] !== runOf[i - 1] && runOf[i] !== runOf[from] && runOf[i] !== runOf[to];
        if (startsRun && urlOf.call(entries[i]) === url) ++passed;
      }
      return [url, Math.sign(runOf[to] - runOf[from]), passed];
    }
    return undefined;
  };
  const neighbour = (offset) => (navigation, args) => {
    const current = currentEntryOf.call(navigation);
    const index = current ? indexOf.call(current) + offset : -1;
    return [askFor(navigation, (entry) => indexOf.call(entry) === index), args];
  };
  guard(Navigation.prototype, {
    back: neighbour(-1),
    forward: neighbour(1),
    traverseTo: (navigation, args) => {
      const key = `${args[0]}`;
      return [askFor(navigation, (entry) => keyOf.call(entry) === key), [key, ...args.slice(1)]];
    },
  });
}))";

// The top document's own new windows, links and prints, announced as it asks for them: the engine names no document
// for a new window or a print, and a frame that acts inside a press in the top document (a message the top posted it,
// its focus moving) asks for its own, which no frame of another origin can ask of the top document. Set on the top
// document's window before its scripts run, fixed. A link announces its address as a click reaches it, whether its
// target is a new window or the page's script then keeps the click. window.open's address is converted once, here.
constexpr const char* kTopActsGuard = R"(((announce, announcePrint) => {
  const open = window.open;
  const print = window.print;
  const fix = (name, value) => Object.defineProperty(window, name, {
    value, writable: false, configurable: false, enumerable: true,
  });
  fix('open', function (...args) {
    try {
      if (args.length && args[0] !== undefined) args[0] = `${args[0]}`;
      announce(new URL(args[0] || 'about:blank', document.baseURI).href);
    } catch (error) {
      // No address: window.open throws for it itself.
    }
    return open.apply(window, args);
  });
  fix('print', function () {
    announcePrint();
    return print.apply(window);
  });
  const Anchor = HTMLAnchorElement;
  const Area = HTMLAreaElement;
  const announceLink = (event) => {
    for (const node of event.composedPath()) {
      if ((node instanceof Anchor || node instanceof Area) && node.href) {
        announce(node.href);
        return;
      }
    }
  };
  window.addEventListener('click', announceLink, true);
  window.addEventListener('auxclick', announceLink, true);
}))";

void topOpened(JSCValue* address, gpointer data) {
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension, static_cast<const PressSource*>(data)->pageID);
  if (page != nullptr && jsc_value_is_string(address)) {
    send(page, press_report::kTopNavigationMessageName, g_variant_new_take_string(jsc_value_to_string(address)));
  }
}

void topPrinted(gpointer data) {
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension, static_cast<const PressSource*>(data)->pageID);
  if (page != nullptr) {
    send(page, press_report::kTopPrintMessageName, nullptr);
  }
}

void guardTopActs(WebKitFrame* frame, const PressSource& source) {
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* guard = jsc_context_evaluate(context, kTopActsGuard, -1);
  JSCValue* announce = sourceFunction(context, G_CALLBACK(topOpened), source, 1);
  JSCValue* announcePrint = sourceFunction(context, G_CALLBACK(topPrinted), source, 0);
  JSCValue* result =
      jsc_value_function_call(guard, JSC_TYPE_VALUE, announce, JSC_TYPE_VALUE, announcePrint, G_TYPE_NONE);
  g_clear_object(&result);
  g_object_unref(announcePrint);
  g_object_unref(announce);
  g_object_unref(guard);
  g_object_unref(context);
}

bool isFile(const char* uri) { return uri != nullptr && g_str_has_prefix(uri, "file:"); }

// A frame's document from a file, under a top document from a file, is the installed front end's own: the engine
// keeps file documents apart from each other, but no frame of another origin can load a file.
bool isFrontEndsOwnFileFrame(WebKitWebPage* page, WebKitFrame* frame) {
  return isFile(webkit_frame_get_uri(frame)) && isFile(webkit_web_page_get_uri(page));
}

void guardHistory(WebKitWebPage* page, WebKitFrame* frame, const PressSource& source) {
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* guard = jsc_context_evaluate(context, kHistoryGuard, -1);
  JSCValue* ask = sourceFunction(context, G_CALLBACK(stepAsked), source, 3);
  JSCValue* result =
      jsc_value_function_call(guard, G_TYPE_BOOLEAN, source.topFrame, G_TYPE_BOOLEAN,
                              isFrontEndsOwnFileFrame(page, frame), JSC_TYPE_VALUE, ask, G_TYPE_NONE);
  g_clear_object(&result);
  g_object_unref(ask);
  g_object_unref(guard);
  g_object_unref(context);
}

// Every new document of every frame, before the page's own scripts run: the listeners go on its window in the
// capturing phase, ahead of anything the page registers there.
void windowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, listenerWorld);
  JSCValue* window = jsc_context_get_global_object(context);
  const PressSource source{webkit_web_page_get_id(page), webkit_frame_is_main_frame(frame) != FALSE};
  for (const char* type : press_report::kPressEvents) {
    listen(context, window, type, source);
  }
  PressSource releases = source;
  releases.release = true;
  for (const char* type : press_report::kReleaseEvents) {
    listen(context, window, type, releases);
  }
  if (source.topFrame) {
    listenForNavigations(context, window, source);
    guardTopActs(frame, source);
  }
  g_object_unref(window);
  g_object_unref(context);
  guardHistory(page, frame, source);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* loaded) {
  extension = loaded;
  listenerWorld = webkit_script_world_new_with_name(kListenerWorld);
  // The page's own world is cleared for every document of every frame that may run scripts.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
}
