#include "platform/gtk/webkit_web_view.h"

#include "platform/json_text.h"

#include <webkit/webkit.h>

namespace kz::platform::gtk {

namespace {

// A script value as JSON: text stays text, undefined and values without a JSON form become null.
nlohmann::json jsonFromScriptValue(JSCValue* value) {
  if (value == nullptr || jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
    return nullptr;
  }
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    nlohmann::json result = text != nullptr ? nlohmann::json(std::string(text)) : nlohmann::json();
    g_free(text);
    return result;
  }
  gchar* text = jsc_value_to_json(value, 0);
  if (text == nullptr) {
    return nullptr;
  }
  // Too deep a value would make every later rendering of it recurse as deep: it counts as no value.
  auto parsed = parseJson(text, kMaxPageMessageNesting);
  g_free(text);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

// The handlers live in a script world of their own, apart from every page's scripts. The engine registers them in
// that world in every frame, but only the top frame runs our relay there, so a frame the page holds (a sandboxed
// one, a data: or blob: page, another site) has no way to reach them: only the top frame's page does, through the
// `window.webkit.messageHandlers` the page script below gives it.
constexpr const char* kBridgeWorld = "kz-page-bridge";
constexpr const char* kBridgeEvent = "kz-page-bridge-message";

// True while the top document's focus is its own rather than inside one of its frames.
constexpr const char* kFocusOutsideFramesScript =
    "(() => { const focused = document.activeElement;"
    " return !(focused instanceof HTMLIFrameElement || focused instanceof HTMLFrameElement ||"
    " focused instanceof HTMLObjectElement || focused instanceof HTMLEmbedElement); })()";

// Page world, top frame only, before the page's own scripts: `window.webkit.messageHandlers.<name>.postMessage`
// hands the body, as JSON text, to the relay in the bridge world through an event on the document. What it uses is
// taken before the page runs, so the page cannot redirect it.
std::string pageScript(const std::vector<std::string>& names) {
  return "(() => {\n"
         "  const names = " + jsonText(names) + ";\n"
         "  const eventName = " + jsonText(kBridgeEvent) + ";\n"
         "  const dispatch = EventTarget.prototype.dispatchEvent;\n"
         "  const Custom = CustomEvent;\n"
         "  const stringify = JSON.stringify;\n"
         "  const doc = document;\n"
         "  const handlers = {};\n"
         "  for (const name of names) {\n"
         "    handlers[name] = Object.freeze({\n"
         "      postMessage(body) {\n"
         "        const detail = stringify({name, body});\n"
         "        dispatch.call(doc, new Custom(eventName, {detail}));\n"
         "      },\n"
         "    });\n"
         "  }\n"
         "  Object.defineProperty(window, 'webkit', {\n"
         "    value: Object.freeze({messageHandlers: Object.freeze(handlers)}), enumerable: false,\n"
         "  });\n"
         "})();\n";
}

// Bridge world, top frame only: posts what the page script hands over to the handler it names.
std::string relayScript(const std::vector<std::string>& names) {
  return "(() => {\n"
         "  const names = new Set(" + jsonText(names) + ");\n"
         "  const handlers = window.webkit.messageHandlers;\n"
         "  const parse = JSON.parse;\n"
         "  document.addEventListener(" + jsonText(kBridgeEvent) + ", (event) => {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    let message;\n"
         "    try { message = parse(event.detail); } catch (error) { return; }\n"
         "    if (message === null || typeof message !== 'object' || !names.has(message.name)) return;\n"
         "    handlers[message.name].postMessage(message.body === undefined ? null : message.body);\n"
         "  }, true);\n"
         "})();\n";
}

void addTopFrameScript(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

Error errorFrom(const GError* error) {
  return error != nullptr ? Error(g_quark_to_string(error->domain), error->code, error->message)
                          : Error("WebKitWebView", -1, "unknown error");
}

// Keeps the engine's dialog until the client answers; an answer that never comes closes it unanswered.
struct PendingDialog {
  explicit PendingDialog(WebKitScriptDialog* dialog) : dialog(webkit_script_dialog_ref(dialog)) {}
  ~PendingDialog() {
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }
  PendingDialog(const PendingDialog&) = delete;
  PendingDialog& operator=(const PendingDialog&) = delete;
  WebKitScriptDialog* dialog;
};

}  // namespace

struct WebKitWebViewBackend::Signals {
  static WebKitWebViewBackend* backend(gpointer data) {
    return **static_cast<std::shared_ptr<WebKitWebViewBackend*>*>(data);
  }
  static WebViewClient* client(gpointer data) {
    auto* self = backend(data);
    return self != nullptr ? self->client_ : nullptr;
  }

  static void scriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = backend(data);
    if (self == nullptr || self->client_ == nullptr) {
      return;
    }
    const gchar* uri = webkit_web_view_get_uri(self->view_);
    // The handler name is not needed: every name is handled alike.
    self->client_->webViewDidReceiveScriptMessage({"", jsonFromScriptValue(value), uri != nullptr ? uri : "about:blank"});
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = backend(data);
    if (self == nullptr) {
      return;
    }
    if (event == WEBKIT_LOAD_STARTED) {
      self->failed_ = false;
      self->stopping_ = false;
      if (self->client_ != nullptr) {
        self->client_->webViewDidStartNavigation();
      }
    } else if (event == WEBKIT_LOAD_FINISHED && !self->failed_ && self->client_ != nullptr) {
      self->client_->webViewDidFinishNavigation();
    }
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
    auto* self = backend(data);
    if (self == nullptr) {
      return TRUE;
    }
    self->failed_ = true;
    const bool interrupted =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE);
    if (!(interrupted && self->stopping_) && self->client_ != nullptr) {
      Error reported = errorFrom(error);
      if (interrupted) {
        reported = Error(kLoadInterruptedErrorDomain, error->code, error->message);
      }
      self->client_->webViewDidFailNavigation(reported, event == WEBKIT_LOAD_STARTED);
    }
    return TRUE;  // no engine error page: the owner shows its own
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* target = client(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE || target == nullptr) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The engine does not say which frame a navigation is for.
    NavigationAction navigation{uri != nullptr ? uri : "", std::nullopt,
                                type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                webkit_navigation_action_is_user_gesture(action) != FALSE};
    if (!navigation.userGesture || !navigation.hasTargetFrame) {
      decide(decision, target, navigation);
      return TRUE;
    }
    // What the user started happened in the top document unless its focus is inside a frame: asked of the top
    // frame in the bridge world, where no page script reaches, while the engine waits for the decision.
    auto* pending = new PendingDecision{WEBKIT_POLICY_DECISION(g_object_ref(decision)), std::move(navigation),
                                        *static_cast<std::shared_ptr<WebKitWebViewBackend*>*>(data)};
    webkit_web_view_evaluate_javascript(backend(data)->view_, kFocusOutsideFramesScript, -1, kBridgeWorld, nullptr,
                                        nullptr, &Signals::decideOnFocus, pending);
    return TRUE;
  }

  struct PendingDecision {
    WebKitPolicyDecision* decision;
    NavigationAction navigation;
    std::shared_ptr<WebKitWebViewBackend*> self;
  };

  static void decideOnFocus(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingDecision> pending(static_cast<PendingDecision*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // No answer counts as a frame's navigation: it is then refused rather than sent anywhere.
    pending->navigation.mainFrame = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) {
      g_object_unref(value);
    }
    g_clear_error(&error);
    WebKitWebViewBackend* self = *pending->self;
    decide(pending->decision, self != nullptr ? self->client_ : nullptr, pending->navigation);
    g_object_unref(pending->decision);
  }

  static void decide(WebKitPolicyDecision* decision, WebViewClient* target, const NavigationAction& navigation) {
    if (target != nullptr && target->webViewDecidePolicy(navigation) == NavigationPolicy::allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
  }

  // New windows are never made; the navigation policy already loaded the page in this view.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* target = client(data);
    if (target == nullptr) {
      return FALSE;
    }
    ScriptDialog request;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT: request.kind = ScriptDialogKind::alert; break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: request.kind = ScriptDialogKind::prompt; break;
      default: request.kind = ScriptDialogKind::confirm; break;
    }
    request.message = webkit_script_dialog_get_message(dialog);
    if (request.kind == ScriptDialogKind::prompt) {
      const gchar* text = webkit_script_dialog_prompt_get_default_text(dialog);
      request.defaultText = text != nullptr ? text : "";
    }
    auto pending = std::make_shared<PendingDialog>(dialog);
    target->webViewRunScriptDialog(request, [pending, kind = request.kind](ScriptDialogAnswer answer) {
      if (kind == ScriptDialogKind::prompt) {
        // NULL answers the page's prompt() with null, as a cancelled prompt does.
        webkit_script_dialog_prompt_set_text(pending->dialog, answer.text ? answer.text->c_str() : nullptr);
      } else if (kind == ScriptDialogKind::confirm) {
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, answer.confirmed);
      }
    });
    return TRUE;
  }

  static gboolean contextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer data) {
    auto* target = client(data);
    if (target != nullptr && target->webViewShouldShowContextMenu()) {
      return FALSE;
    }
    webkit_context_menu_remove_all(menu);
    return TRUE;  // no menu opens
  }

  static void destroyData(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WebKitWebViewBackend*>*>(data); }
};

WebKitWebViewBackend::WebKitWebViewBackend(const WebViewConfiguration& configuration, bool consoleToStandardOutput,
                                           WebKitWebView* relatedView)
    : self_(std::make_shared<WebKitWebViewBackend*>(this)) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, configuration.javaScriptEnabled);
  webkit_settings_set_media_playback_requires_user_gesture(settings, configuration.mediaPlaybackRequiresUserGesture);
  webkit_settings_set_enable_developer_extras(settings, configuration.developerExtrasEnabled);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, consoleToStandardOutput);

  WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
  WebKitNetworkSession* session =
      configuration.ephemeralWebsiteData && relatedView == nullptr ? webkit_network_session_new_ephemeral() : nullptr;
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
      relatedView != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", contentManager,
                         "related-view", relatedView, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", contentManager,
                         session != nullptr ? "network-session" : nullptr, session, nullptr)));
  g_object_unref(settings);
  g_object_unref(contentManager);
  if (session != nullptr) {
    g_object_unref(session);
  }
  webkit_web_view_set_zoom_level(view_, 1.0);

  auto connect = [this](gpointer instance, const std::string& signal, GCallback callback) {
    g_signal_connect_data(instance, signal.c_str(), callback, new std::shared_ptr<WebKitWebViewBackend*>(self_),
                          &Signals::destroyData, GConnectFlags(0));
  };
  for (const auto& name : configuration.scriptMessageHandlerNames) {
    webkit_user_content_manager_register_script_message_handler(contentManager, name.c_str(), kBridgeWorld);
    connect(contentManager, "script-message-received::" + name, G_CALLBACK(&Signals::scriptMessage));
  }
  if (!configuration.scriptMessageHandlerNames.empty()) {
    addTopFrameScript(contentManager, relayScript(configuration.scriptMessageHandlerNames), kBridgeWorld);
    addTopFrameScript(contentManager, pageScript(configuration.scriptMessageHandlerNames), nullptr);
  }
  connect(view_, "load-changed", G_CALLBACK(&Signals::loadChanged));
  connect(view_, "load-failed", G_CALLBACK(&Signals::loadFailed));
  connect(view_, "decide-policy", G_CALLBACK(&Signals::decidePolicy));
  connect(view_, "create", G_CALLBACK(&Signals::create));
  connect(view_, "script-dialog", G_CALLBACK(&Signals::scriptDialog));
  connect(view_, "context-menu", G_CALLBACK(&Signals::contextMenu));
}

WebKitWebViewBackend::~WebKitWebViewBackend() {
  *self_ = nullptr;
  client_ = nullptr;
  webkit_web_view_stop_loading(view_);
  g_object_unref(view_);
}

GtkWidget* WebKitWebViewBackend::widget() const { return GTK_WIDGET(view_); }

void WebKitWebViewBackend::loadFileURL(const std::string& url, const std::filesystem::path&) {
  // The engine gives file pages access to local files by its own rules; there is no per-folder grant to pass.
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebKitWebViewBackend::loadRequest(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void WebKitWebViewBackend::loadHTML(const std::string& html, const std::optional<std::string>& baseURL) {
  webkit_web_view_load_html(view_, html.c_str(), baseURL ? baseURL->c_str() : nullptr);
}

void WebKitWebViewBackend::stopLoading() {
  stopping_ = true;
  webkit_web_view_stop_loading(view_);
}

void WebKitWebViewBackend::evaluateScript(const std::string& script, ScriptCompletion completion) {
  auto* pending = new ScriptCompletion(std::move(completion));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptCompletion> completion(static_cast<ScriptCompletion*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (*completion) {
          if (value == nullptr) {
            std::move (*completion)(errorFrom(error));
          } else {
            std::move (*completion)(jsonFromScriptValue(value));
          }
        }
        if (value != nullptr) {
          g_object_unref(value);
        }
        g_clear_error(&error);
      },
      pending);
}

std::optional<std::string> WebKitWebViewBackend::currentURL() const {
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
}

// The engine has one switch for the developer tools of a page: its developer extras.
void WebKitWebViewBackend::setInspectable(bool inspectable) {
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), inspectable);
}

bool WebKitWebViewBackend::isInspectable() const {
  return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_));
}

WebKitWebViewFactory::~WebKitWebViewFactory() {
  if (warmView_ != nullptr) {
    g_object_unref(warmView_);
  }
}

void WebKitWebViewFactory::startWebProcess() {
  if (warmView_ != nullptr) {
    return;
  }
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  warmView_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)));
  g_object_unref(session);
  webkit_web_view_load_uri(warmView_, "about:blank");
}

// Only the first such view joins the started process: each later one (the pop-ups) keeps a process of its own.
std::shared_ptr<WebView> WebKitWebViewFactory::createWebView(const WebViewConfiguration& configuration) {
  WebKitWebView* related = nullptr;
  if (warmView_ != nullptr && !warmViewTaken_ && configuration.ephemeralWebsiteData) {
    related = warmView_;
    warmViewTaken_ = true;
  }
  return std::make_shared<WebKitWebViewBackend>(configuration, consoleToStandardOutput_, related);
}

}  // namespace kz::platform::gtk
