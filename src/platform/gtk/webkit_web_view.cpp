#include "platform/gtk/webkit_web_view.h"

#include "platform/crypto.h"
#include "platform/diagnostics.h"
#include "platform/gtk/web_process_extension/press_report.h"
#include "platform/json_text.h"

#include <webkit/webkit.h>

#include <algorithm>

namespace kz::platform::gtk {

namespace {

std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// True when the engine has the feature and it is now on for views with these settings.
bool enableFeature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize index = 0; index < webkit_feature_list_get_length(features) && !found; ++index) {
    WebKitFeature* feature = webkit_feature_list_get(features, index);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
      found = true;
    }
  }
  webkit_feature_list_unref(features);
  return found;
}

// A script value as JSON: text stays text, undefined and values without a JSON form become null.
nlohmann::json jsonFromScriptValue(JSCValue* value, std::size_t nesting = kMaxPageMessageNesting) {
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
  auto parsed = parseJson(text, nesting);
  g_free(text);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

// The handlers live in a script world of their own, apart from every page's scripts. The engine registers them in
// that world in every frame, but only the top frame runs our relay there, so a frame the page holds (a sandboxed
// one, a data: or blob: page, another site) has no way to reach them: only the top frame's page does, through the
// `window.webkit.messageHandlers` the page script below gives it.
constexpr const char* kBridgeWorld = "kz-page-bridge";
constexpr const char* kBridgeEvent = "kz-page-bridge-message";
constexpr const char* kDeliveryEvent = "kz-page-bridge-delivery";
// Names in the bridge world's window only, where no page script reaches.
constexpr const char* kBridgeObject = "kzPageBridge";
constexpr const char* kEarlyToken = "kzPageBridgeToken";

// Page world, top frame only, before the page's own scripts: `window.webkit.messageHandlers.<name>.postMessage`
// hands the body, as JSON text, to the relay in the bridge world through an event on the document, and what the
// relay delivers calls the page function it names. What it uses is taken before the page runs, so the page cannot
// redirect it.
std::string pageScript(const std::vector<std::string>& names) {
  return "(() => {\n"
         "  const names = " + jsonText(names) + ";\n"
         "  const eventName = " + jsonText(kBridgeEvent) + ";\n"
         "  const dispatch = EventTarget.prototype.dispatchEvent;\n"
         "  const Custom = CustomEvent;\n"
         "  const stringify = JSON.stringify;\n"
         "  const parse = JSON.parse;\n"
         "  const warn = console.warn;\n"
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
         "  doc.addEventListener(" + jsonText(kDeliveryEvent) + ", (event) => {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    const call = parse(event.detail);\n"
         "    const target = window[call.name];\n"
         "    if (typeof target === 'function') target.call(window, call.text);\n"
         "    else warn.call(console, '[NativeBridge] ' + call.name + ' is unavailable');\n"
         "  }, true);\n"
         "})();\n";
}

// Bridge world, top frame only. Posts what the page script hands over to the handler it names, stamped with the
// document's address and the token the view gave this document when it committed; what is posted before the
// token arrives waits for it. Delivers into the page only what carries this document's token.
std::string relayScript(const std::vector<std::string>& names) {
  return "(() => {\n"
         "  const names = new Set(" + jsonText(names) + ");\n"
         "  const handlers = window.webkit.messageHandlers;\n"
         "  const parse = JSON.parse;\n"
         "  const stringify = JSON.stringify;\n"
         "  const dispatch = EventTarget.prototype.dispatchEvent;\n"
         "  const Custom = CustomEvent;\n"
         "  const doc = document;\n"
         "  const waiting = [];\n"
         "  let token = typeof window." + std::string(kEarlyToken) + " === 'string' ? window." + kEarlyToken +
         " : null;\n"
         "  const post = (message) => handlers[message.name].postMessage(\n"
         "      {token, url: doc.URL, body: message.body === undefined ? null : message.body});\n"
         "  Object.defineProperty(window, " + jsonText(kBridgeObject) + ", {value: Object.freeze({\n"
         "    setToken(value) { token = value; while (waiting.length > 0) post(waiting.shift()); },\n"
         "    deliver(value, name, text) {\n"
         "      if (token === null || value !== token) return false;\n"
         "      dispatch.call(doc, new Custom(" + jsonText(kDeliveryEvent) + ", {detail: stringify({name, text})}));\n"
         "      return true;\n"
         "    },\n"
         "  })});\n"
         "  doc.addEventListener(" + jsonText(kBridgeEvent) + ", (event) => {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    let message;\n"
         "    try { message = parse(event.detail); } catch (error) { return; }\n"
         "    if (message === null || typeof message !== 'object' || !names.has(message.name)) return;\n"
         "    if (token === null) waiting.push(message); else post(message);\n"
         "  }, true);\n"
         "})();\n";
}

// Bridge world: gives the document the token, whether or not its relay runs yet.
std::string tokenScript(const std::string& token) {
  return std::string("(() => { const bridge = window.") + kBridgeObject + "; if (bridge !== undefined) bridge.setToken(" +
         jsonText(token) + "); else window." + kEarlyToken + " = " + jsonText(token) + "; return null; })()";
}

// Bridge world: calls the page function only when the showing document holds the token.
std::string deliveryScript(const std::string& token, const std::string& function, const std::string& text) {
  return std::string("(() => { const bridge = window.") + kBridgeObject +
         "; return bridge !== undefined && bridge.deliver(" + jsonText(token) + ", " + jsonText(function) + ", " +
         jsonText(text) + "); })()";
}

// A fresh secret per committed document, so no other document can pass for it.
std::optional<std::string> newDocumentToken() {
  unsigned char bytes[16];
  if (!secureRandomBytes(bytes, sizeof bytes)) {
    return std::nullopt;
  }
  return hexLower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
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
    // The handler name is not needed: every name is handled alike.
    // The relay's envelope adds one level to what the page posted.
    const nlohmann::json envelope = jsonFromScriptValue(value, kMaxPageMessageNesting + 1);
    if (!self->holdForReturn(envelope)) {
      self->client_->webViewDidReceiveScriptMessage(self->judgedMessage(envelope));
    }
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = backend(data);
    if (self == nullptr) {
      return;
    }
    if (event == WEBKIT_LOAD_STARTED) {
      self->failed_ = false;
      self->stopping_ = false;
      self->loadInFlight_ = true;
      self->answeredSinceStart_ = false;
      if (self->client_ != nullptr) {
        self->client_->webViewDidStartNavigation();
      }
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      self->commitDocument();
      self->loadInFlight_ = false;
      if (self->client_ != nullptr) {
        self->client_->webViewDidCommitNavigation();
      }
      // The client may have let the view go meanwhile.
      if (auto* still = backend(data); still != nullptr) {
        still->releaseHeldMessages();
      }
    } else if (event == WEBKIT_LOAD_FINISHED) {
      self->restoringFrames_ = false;
      if (!self->failed_ && self->client_ != nullptr) {
        self->client_->webViewDidFinishNavigation();
      }
    }
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* failingURI, GError* error,
                             gpointer data) {
    auto* self = backend(data);
    if (self == nullptr) {
      return TRUE;
    }
    if (failingURI != nullptr) {
      self->askedNavigations_.erase(withoutFragment(failingURI));  // that navigation is over, whoever asked for it
    }
    self->failed_ = true;
    self->ownLoadUnanswered_ = false;
    self->ownHistoryStepUnanswered_ = false;
    self->stepUncommitted_ = false;
    self->stepAllowedAt_.reset();
    self->restoringFrames_ = false;
    self->loadInFlight_ = false;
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
    if (target == nullptr) {
      webkit_policy_decision_use(decision);
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision), backend(data), target);
    } else {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      auto* self = backend(data);
      NavigationAction navigation =
          self->navigationFrom(action, type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation.historyNavigation) {
        navigation.restoringFrame = self->restoringFrames_;
        navigation.unasked = !self->judgeStep(navigation.url);
      } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        self->judgeAnnouncement(navigation.url, navigation.viewRequest);
      }
      const NavigationPolicy policy = target->webViewDecidePolicy(navigation);
      if (navigation.viewRequest) {
        self->ownLoadUnanswered_ = policy == NavigationPolicy::allow;
      }
      answer(decision, policy);
    }
    return TRUE;
  }

  // Only here does the engine say which frame a document is for: the top frame's new one is the client's to refuse
  // before it replaces the one showing. Every other response (a frame's, a sub-resource's) is the page's.
  static void decideResponse(WebKitResponsePolicyDecision* decision, WebKitWebViewBackend* self,
                             WebViewClient* target) {
    if (webkit_response_policy_decision_is_main_frame_main_resource(decision) == FALSE) {
      webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
      return;
    }
    self->answeredSinceStart_ = true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    const gchar* uri = webkit_uri_response_get_uri(response);
    if (uri == nullptr) {
      uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    }
    const gchar* mimeType = webkit_uri_response_get_mime_type(response);
    TopFrameResponse topFrame{uri != nullptr ? uri : "", mimeType != nullptr ? mimeType : "",
                              static_cast<int>(webkit_uri_response_get_status_code(response)),
                              std::exchange(self->ownLoadUnanswered_, false)};
    const bool ownHistoryStep = std::exchange(self->ownHistoryStepUnanswered_, false);
    topFrame.unasked = !topFrame.viewRequest && !ownHistoryStep && !self->takeAsked(topFrame.url);
    answer(WEBKIT_POLICY_DECISION(decision), target->webViewDecideTopFrameResponse(topFrame));
  }

  static void answer(WebKitPolicyDecision* decision, NavigationPolicy policy) {
    if (policy == NavigationPolicy::allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
  }

  // New windows are never made. A link with a blank target was already decided as a navigation, but the engine
  // asks for window.open() here alone: the client decides it as a new window's navigation.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = backend(data);
    if (self != nullptr && self->client_ != nullptr) {
      self->client_->webViewDecidePolicy(self->navigationFrom(action, false));
    }
    return nullptr;
  }

  // Each press is one user action; whatever it starts carries its number. The engine also lets a frame act on the
  // matching release, which may land in another document than the press (the focus moved on a key press, the
  // pointer moved with the button held). Where each press and release lands the web process says next, before the
  // page acts on it; until then it counts as a frame's.
  static gboolean input(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
    auto* self = backend(data);
    const GdkEventType type = gdk_event_get_event_type(event);
    if (self != nullptr && (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS)) {
      ++self->userActions_;
      self->actionDocument_ = ActionDocument::unknown;
      self->lastPressAt_ = self->clock_.now();
    }
    return FALSE;  // the page gets every event
  }

  // What the web process extension reports: which document a press, a release or a message landed in, and which
  // navigations the top document announced.
  static gboolean userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = backend(data);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (g_strcmp0(webkit_user_message_get_name(message), press_report::kTopNavigationMessageName) == 0) {
      if (self != nullptr && parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        self->announced(g_variant_get_string(parameters, nullptr));
      }
      return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), press_report::kHistoryStepMessageName) == 0) {
      if (self != nullptr) {
        self->stepAsked(parameters);
      }
      return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), press_report::kTopMovedWithinMessageName) == 0) {
      if (self != nullptr) {
        self->announcedNavigations_.clear();  // what it announced before went no further
        self->stepAsk_.reset();               // the step asked for was within the page
        self->stepAllowedAt_.reset();
      }
      return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), press_report::kMessageName) != 0 || parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN)) {
      return FALSE;
    }
    if (self != nullptr) {
      self->landed(g_variant_get_boolean(parameters) != FALSE);
    }
    return TRUE;
  }

  // The history gained an entry. One that comes while no other document loads is the committed document's own.
  static void historyChanged(WebKitBackForwardList*, WebKitBackForwardListItem* added, gpointer, gpointer data) {
    auto* self = backend(data);
    if (self != nullptr && added != nullptr && !self->loadInFlight_) {
      self->addSameDocumentEntry(added);
    }
  }

  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* target = client(data);
    if (target == nullptr) {
      return FALSE;
    }
    ScriptDialog request;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT: request.kind = ScriptDialogKind::alert; break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: request.kind = ScriptDialogKind::prompt; break;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: request.kind = ScriptDialogKind::beforeUnload; break;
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
      } else if (kind == ScriptDialogKind::confirm || kind == ScriptDialogKind::beforeUnload) {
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
                                           const Clock& clock, WebKitWebView* relatedView)
    : clock_(clock), self_(std::make_shared<WebKitWebViewBackend*>(this)) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, configuration.javaScriptEnabled);
  webkit_settings_set_media_playback_requires_user_gesture(settings, configuration.mediaPlaybackRequiresUserGesture);
  webkit_settings_set_enable_developer_extras(settings, configuration.developerExtrasEnabled);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, consoleToStandardOutput);
  announcesNavigations_ = enableFeature(settings, press_report::kNavigationFeature);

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
  connect(view_, "user-message-received", G_CALLBACK(&Signals::userMessage));
  connect(view_, "script-dialog", G_CALLBACK(&Signals::scriptDialog));
  connect(view_, "context-menu", G_CALLBACK(&Signals::contextMenu));
  connectSurfaces();
  connect(webkit_web_view_get_back_forward_list(view_), "changed", G_CALLBACK(&Signals::historyChanged));
  GtkEventController* presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
  connect(presses, "event", G_CALLBACK(&Signals::input));
  gtk_widget_add_controller(GTK_WIDGET(view_), presses);
}

void WebKitWebViewBackend::UnrefEntry::operator()(WebKitBackForwardListItem* item) const { g_object_unref(item); }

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
  rememberOwnRequest(url);
}

void WebKitWebViewBackend::loadRequest(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
  rememberOwnRequest(url);
}

void WebKitWebViewBackend::loadHTML(const std::string& html, const std::optional<std::string>& baseURL) {
  webkit_web_view_load_html(view_, html.c_str(), baseURL ? baseURL->c_str() : nullptr);
  rememberOwnRequest(baseURL.value_or("about:blank"));
}

void WebKitWebViewBackend::stopLoading() {
  stopping_ = true;
  webkit_web_view_stop_loading(view_);
}

void WebKitWebViewBackend::evaluateScript(const std::string& script, ScriptCompletion completion) {
  evaluate(script, nullptr, std::move(completion));
}

void WebKitWebViewBackend::evaluate(const std::string& script, const char* world, ScriptCompletion completion) {
  auto* pending = new ScriptCompletion(std::move(completion));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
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

NavigationAction WebKitWebViewBackend::navigationFrom(WebKitNavigationAction* action, bool hasTargetFrame) {
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The engine does not say which frame a navigation is for; it does when the document's response arrives.
  NavigationAction navigation{uri != nullptr ? uri : "", std::nullopt, hasTargetFrame,
                              webkit_navigation_action_is_user_gesture(action) != FALSE};
  navigation.historyNavigation =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
  // The view's own load is the first navigation to the address the engine made of it when it was asked.
  const bool own = !ownRequestURI_.empty() && (navigation.url == ownRequestURI_ || navigation.url == ownRequestText_);
  if (hasTargetFrame && own && !navigation.userGesture && webkit_navigation_action_is_redirect(action) == FALSE) {
    ownRequestURI_.clear();
    ownRequestText_.clear();
    navigation.viewRequest = true;
    navigation.mainFrame = true;
  }
  if (navigation.userGesture) {
    navigation.userAction = userActions_;
    navigation.pressInTopDocument = isTopDocumentsAction();
  }
  return navigation;
}

// Once anything of a user action lands in a frame, the action is the frame's, wherever the rest of it lands.
void WebKitWebViewBackend::landed(bool inTopDocument) {
  if (!inTopDocument) {
    actionDocument_ = ActionDocument::frame;
    lastFrameInput_ = clock_.now();
  } else if (actionDocument_ == ActionDocument::unknown) {
    actionDocument_ = ActionDocument::top;
  }
}

// The engine does not say which press the gesture a navigation carries came from: a frame keeps its own press's for
// a while (its timers, the messages it posts), and may use it after the user went on to press in the top document.
// So the top document's action counts only once no frame had input for that long.
bool WebKitWebViewBackend::isTopDocumentsAction() const {
  return actionDocument_ == ActionDocument::top &&
         (!lastFrameInput_ || clock_.now() - *lastFrameInput_ > kFrameGestureLifetime);
}

// The engine asks about an announced navigation at once, in the same turn of the web process. So an announcement
// counts only for the navigation decided next, and only briefly: one the document gave up (its own script cancelled
// it, or turned it into a move within the page) lends nothing to a frame's later try at the same address.
void WebKitWebViewBackend::announced(const std::string& url) {
  if (announcedNavigations_.size() >= kMaxAnnouncedNavigations) {
    announcedNavigations_.erase(announcedNavigations_.begin());
  }
  announcedNavigations_.push_back({withoutFragment(url), clock_.now()});
}

// Each navigation decided is the top document's own when the announcement just before it names its address; its
// response, whenever it comes, is judged by the latest navigation decided for that address. Without the feature that
// announces them, every navigation counts as the top document's, as the engine cannot tell. The top document's own
// navigation, or the view's, takes the place of a step still on its way; a frame's does not.
void WebKitWebViewBackend::judgeAnnouncement(const std::string& url, bool viewRequest) {
  const std::string address = withoutFragment(url);
  const TimePoint now = clock_.now();
  const bool announced = std::any_of(announcedNavigations_.begin(), announcedNavigations_.end(), [&](const auto& made) {
    return made.url == address && now - made.at <= kAnnouncementLifetime;
  });
  announcedNavigations_.clear();
  const bool topDocumentsOwn = announced || !announcesNavigations_;
  if (topDocumentsOwn || viewRequest) {
    stepUncommitted_ = false;
    stepAllowedAt_.reset();
  }
  recordJudged(address, topDocumentsOwn);
}

// A step through the history is asked for just before the engine takes it, by the view itself (its way back, whoever
// the document showing is) or by a document that may script the top one; the engine announces it to the top document
// only after it asked about it. The engine points the history at the entry a step goes to before it decides the step,
// so an ask counts for the next step that goes where it named (with each frame that step moves, decided right after
// it), and for a second at most: a frame's step elsewhere takes nothing from it. One there was no room for
// (history.back() on the first entry) names no entry and counts for nothing; one whose step stayed within the page
// ends there. A page the step loads anew restores its frames as steps of their own, until it has loaded. A
// decision counts with the one before it only while the history still points at that entry; and as a step that moves
// the top document moves nothing else, never when it moves the top document: either is another step, a frame's.
bool WebKitWebViewBackend::judgeStep(const std::string& url) {
  if (restoringFrames_) {
    return true;
  }
  const TimePoint now = clock_.now();
  const std::string address = withoutFragment(url);
  WebKitBackForwardListItem* goingTo =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_));
  const bool askedNow = stepAsk_ && now - stepAsk_->at <= kAnnouncementLifetime && goesWhereAsked(goingTo, address);
  const bool sameStep = stepAllowedAt_ && now - *stepAllowedAt_ <= kOneStepsDecisions &&
                        stepAllowedEntry_.get() == goingTo && !isTopDocumentOfCurrentEntry(address);
  const bool asked = ownHistoryStepUnanswered_ || !announcesNavigations_ || askedNow || sameStep;
  if (askedNow) {
    stepAllowedAt_ = now;
    stepAllowedEntry_.reset(goingTo != nullptr ? WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(goingTo)) : nullptr);
    stepAsk_.reset();
  }
  stepUncommitted_ = stepUncommitted_ || asked;
  recordJudged(address, asked);
  return asked;
}

// Where the history points when the ask arrives is where the step starts: the engine moves it for a step only after
// the document asked. A step that names no entry there (nothing behind, nothing ahead) leaves nothing asked.
void WebKitWebViewBackend::stepAsked(GVariant* target) {
  stepAsk_.reset();
  if (target == nullptr) {
    return;
  }
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view_);
  StepAsk ask{clock_.now(), {}, "", ""};
  if (g_variant_is_of_type(target, G_VARIANT_TYPE_INT32)) {
    if (WebKitBackForwardListItem* entry =
            webkit_back_forward_list_get_nth_item(history, g_variant_get_int32(target))) {
      ask.entries.emplace_back(WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(entry)));
    }
  } else if (g_variant_is_of_type(target, G_VARIANT_TYPE("(sii)"))) {
    const gchar* address = nullptr;
    gint32 direction = 0;
    gint32 passed = 0;
    g_variant_get(target, "(&sii)", &address, &direction, &passed);
    ask.entries = entriesOfTopEntry(address, direction, passed);
  } else if (g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) {
    WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(history);
    const gchar* top = current != nullptr ? webkit_back_forward_list_item_get_uri(current) : nullptr;
    if (top != nullptr) {
      ask.frameAddress = withoutFragment(g_variant_get_string(target, nullptr));
      ask.topAddress = withoutFragment(top);
    }
  }
  if (!ask.entries.empty() || !ask.frameAddress.empty()) {
    stepAsk_ = std::move(ask);
  }
}

// The top's entries of one address in a row, with the entries a frame's navigations added at that address, are one
// run of history entries: past the current run, the run of the address that the count names; or, within the current
// run, its other entries.
std::vector<WebKitWebViewBackend::HistoryEntry> WebKitWebViewBackend::entriesOfTopEntry(const std::string& address,
                                                                                        int direction,
                                                                                        int passed) const {
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view_);
  const auto addressAt = [history](int offset) -> std::optional<std::string> {
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(history, offset);
    const gchar* uri = item != nullptr ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    return uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
  };
  const auto entryAt = [history](int offset) {
    return HistoryEntry(
        WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(webkit_back_forward_list_get_nth_item(history, offset))));
  };
  std::vector<HistoryEntry> run;
  const std::optional<std::string> current = addressAt(0);
  if (!current || direction < -1 || direction > 1) {
    return run;
  }
  if (direction == 0) {
    for (const int way : {-1, 1}) {
      for (int offset = way; *current == address && addressAt(offset) == address; offset += way) {
        run.push_back(entryAt(offset));
      }
    }
    return run;
  }
  int offset = direction;
  while (addressAt(offset) == current) {
    offset += direction;
  }
  for (std::optional<std::string> at = addressAt(offset); at; at = addressAt(offset)) {
    if (*at != address) {
      offset += direction;
      continue;
    }
    for (; addressAt(offset) == address; offset += direction) {
      run.push_back(entryAt(offset));
    }
    if (passed-- == 0) {
      return run;
    }
    run.clear();
  }
  return run;
}

// A step named by its entries goes to one of them. A frame's own step goes where that frame's document is the one
// decided and the top document stays.
bool WebKitWebViewBackend::goesWhereAsked(WebKitBackForwardListItem* goingTo, const std::string& address) const {
  if (!stepAsk_->entries.empty()) {
    return std::any_of(stepAsk_->entries.begin(), stepAsk_->entries.end(),
                       [goingTo](const HistoryEntry& entry) { return entry.get() == goingTo; });
  }
  const gchar* top = goingTo != nullptr ? webkit_back_forward_list_item_get_uri(goingTo) : nullptr;
  return stepAsk_->frameAddress == address && top != nullptr && withoutFragment(top) == stepAsk_->topAddress;
}

void WebKitWebViewBackend::recordJudged(const std::string& address, bool asked) {
  if (askedNavigations_.size() >= kMaxJudgedNavigations && !askedNavigations_.contains(address)) {
    // Frames that navigate on and on make room: a navigation of the top document's own waiting for its response
    // goes last.
    const auto unasked = std::find_if(askedNavigations_.begin(), askedNavigations_.end(),
                                      [](const auto& judged) { return !judged.second; });
    askedNavigations_.erase(unasked != askedNavigations_.end() ? unasked : askedNavigations_.begin());
  }
  askedNavigations_[address] = asked;
}

bool WebKitWebViewBackend::takeAsked(const std::string& url) {
  const auto found = askedNavigations_.find(withoutFragment(url));
  if (found == askedNavigations_.end()) {
    return !announcesNavigations_;
  }
  const bool asked = found->second;
  askedNavigations_.erase(found);
  return asked;
}

void WebKitWebViewBackend::rememberOwnRequest(const std::string& requested) {
  const gchar* uri = webkit_web_view_get_uri(view_);
  ownRequestURI_ = uri != nullptr ? uri : requested;
  ownRequestText_ = requested;
}

// A document the view went back to, at an entry of its own, that came back without loading (the engine kept it while it
// was away) is the same document as it left: it keeps its number and its token, so what it posted just before it left
// is still its own. Anything else, the same address loaded anew included, is a new document with a fresh token.
void WebKitWebViewBackend::commitDocument() {
  const gchar* uri = webkit_web_view_get_uri(view_);
  const std::string url = uri != nullptr ? uri : "about:blank";
  ownLoadUnanswered_ = false;
  ownHistoryStepUnanswered_ = false;
  announcedNavigations_.clear();
  askedNavigations_.clear();
  stepAsk_.reset();
  stepAllowedAt_.reset();
  restoringFrames_ = std::exchange(stepUncommitted_, false);
  const auto returning = documentEntries_.find(std::exchange(returningTo_, 0));
  WebKitBackForwardListItem* current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_));
  const auto holdsCurrent = [current](const DocumentEntry& entry) {
    return std::any_of(entry.items.begin(), entry.items.end(),
                       [current](const HistoryEntry& item) { return item.get() == current; });
  };
  if (returning != documentEntries_.end() && !answeredSinceStart_ && holdsCurrent(returning->second)) {
    committed_ = PageDocument{returning->first, url};
    committedToken_ = returning->second.token;
  } else {
    committed_ = PageDocument{++documentCount_, url};
    // Without a token the document reaches no handler and receives nothing.
    committedToken_ = newDocumentToken().value_or("");
  }
  rememberEntry(committed_->id);
  if (!committedToken_.empty()) {
    webkit_web_view_evaluate_javascript(view_, tokenScript(committedToken_).c_str(), -1, kBridgeWorld, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

// A message that arrives after its document left, carrying the token of a document that may come back, waits for
// the next commit: it is that document's own if that document is the one that came back, and nobody's otherwise.
bool WebKitWebViewBackend::holdForReturn(const nlohmann::json& envelope) {
  const auto token = envelope.is_object() ? envelope.find("token") : envelope.end();
  if (token == envelope.end() || !token->is_string() || token->get_ref<const std::string&>() == committedToken_ ||
      heldMessages_.size() >= kMaxHeldMessages) {
    return false;
  }
  const bool mayReturn = std::any_of(documentEntries_.begin(), documentEntries_.end(), [&](const auto& entry) {
    return !entry.second.token.empty() && entry.second.token == token->get_ref<const std::string&>();
  });
  if (mayReturn) {
    heldMessages_.push_back(envelope);
  }
  return mayReturn;
}

void WebKitWebViewBackend::releaseHeldMessages() {
  auto held = std::exchange(heldMessages_, {});
  for (const auto& envelope : held) {
    const ScriptMessage message = judgedMessage(envelope);
    if (message.document && client_ != nullptr) {
      client_->webViewDidReceiveScriptMessage(message);
    }
  }
}

ScriptMessage WebKitWebViewBackend::judgedMessage(const nlohmann::json& envelope) const {
  ScriptMessage message;
  if (!envelope.is_object()) {
    return message;
  }
  const auto url = envelope.find("url");
  message.pageURL = url != envelope.end() && url->is_string() ? url->get<std::string>() : "";
  const auto body = envelope.find("body");
  message.body = body != envelope.end() ? *body : nlohmann::json();
  const auto token = envelope.find("token");
  const bool fromCommitted = token != envelope.end() && token->is_string() && !committedToken_.empty() &&
                             token->get_ref<const std::string&>() == committedToken_;
  // A navigation still provisional changes nothing: until another document commits, this one shows.
  if (fromCommitted) {
    message.document = committed_;
  }
  return message;
}

void WebKitWebViewBackend::callPageFunction(std::uint64_t document, const std::string& function,
                                            const std::string& text, ScriptCompletion completion) {
  if (!committed_ || committed_->id != document || committedToken_.empty()) {
    if (completion) {
      std::move(completion)(Error(kDocumentGoneErrorDomain, 1, "the document no longer shows"));
    }
    return;
  }
  evaluate(deliveryScript(committedToken_, function, text), kBridgeWorld,
           [completion = std::move(completion)](Result<nlohmann::json> result) mutable {
             if (!completion) {
               return;
             }
             if (result && result.value() != nlohmann::json(true)) {
               std::move(completion)(Error(kDocumentGoneErrorDomain, 1, "the document no longer shows"));
               return;
             }
             std::move(completion)(result ? Result<nlohmann::json>(nlohmann::json()) : std::move(result));
           });
}

std::optional<std::string> WebKitWebViewBackend::currentURL() const {
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
}

// To the latest entry the document made that is still behind: the engine keeps a document on the entry it was left
// from, and an older one of its own would load it anew.
bool WebKitWebViewBackend::goBackToDocument(std::uint64_t document) {
  const auto entry = documentEntries_.find(document);
  if (entry == documentEntries_.end()) {
    return false;
  }
  const auto& items = entry->second.items;
  const auto latest = std::find_if(items.rbegin(), items.rend(), [this](const HistoryEntry& item) {
    return isBehind(item.get());
  });
  if (latest == items.rend()) {
    return false;
  }
  returningTo_ = document;
  ownHistoryStepUnanswered_ = true;
  webkit_web_view_go_to_back_forward_list_item(view_, latest->get());
  return true;
}

// Whether the address is that of the top document at the history's current entry (fragment left out). While a step
// is decided, the engine already points the history at the entry it goes to, so a decision at that entry's own
// address moves the top document; one of a frame's is at the frame's address.
bool WebKitWebViewBackend::isTopDocumentOfCurrentEntry(const std::string& address) const {
  WebKitBackForwardListItem* current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_));
  if (current == nullptr) {
    return false;
  }
  for (const gchar* uri :
       {webkit_back_forward_list_item_get_uri(current), webkit_back_forward_list_item_get_original_uri(current)}) {
    if (uri != nullptr && withoutFragment(uri) == address) {
      return true;
    }
  }
  return false;
}

bool WebKitWebViewBackend::isBehind(WebKitBackForwardListItem* item) const {
  GList* back = webkit_back_forward_list_get_back_list(webkit_web_view_get_back_forward_list(view_));
  const bool found = g_list_find(back, item) != nullptr;
  g_list_free(back);
  return found;
}

// The history entries of each document, for as long as they are in the history: a page that replaces an entry
// (location.replace) takes it out, and the document can no longer come back from there.
void WebKitWebViewBackend::rememberEntry(std::uint64_t document) {
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view_);
  WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(history);
  GList* back = webkit_back_forward_list_get_back_list(history);
  GList* forward = webkit_back_forward_list_get_forward_list(history);
  // An entry holds one document: a new one that loaded into it took it from the one before.
  for (auto& [id, entry] : documentEntries_) {
    std::erase_if(entry.items, [&](const HistoryEntry& item) {
      return item.get() == current ? id != document
                                   : g_list_find(back, item.get()) == nullptr &&
                                         g_list_find(forward, item.get()) == nullptr;
    });
  }
  std::erase_if(documentEntries_, [](const auto& entry) { return entry.second.items.empty(); });
  g_list_free(back);
  g_list_free(forward);
  if (current == nullptr) {
    return;
  }
  auto& entry = documentEntries_[document];
  entry.token = committedToken_;
  if (std::none_of(entry.items.begin(), entry.items.end(),
                   [current](const HistoryEntry& item) { return item.get() == current; })) {
    entry.items.emplace_back(WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(current)));
  }
}

void WebKitWebViewBackend::addSameDocumentEntry(WebKitBackForwardListItem* item) {
  if (!committed_) {
    return;
  }
  const auto entry = documentEntries_.find(committed_->id);
  if (entry != documentEntries_.end()) {
    entry->second.items.emplace_back(WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(item)));
  }
}

// The engine has one switch for the developer tools of a page: its developer extras.
void WebKitWebViewBackend::setInspectable(bool inspectable) {
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), inspectable);
}

bool WebKitWebViewBackend::isInspectable() const {
  return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_));
}

namespace {

// One folder serves every web process of the client: the engine asks for it as each one starts, and the folder
// must be inside their sandbox before the first one does.
void useWebProcessExtensions(const std::filesystem::path& folder) {
  static std::string used;
  if (!used.empty()) {
    if (used != folder.string()) {
      reportDiagnostic("web view: the web process extension stays the one of " + used);
    }
    return;
  }
  used = folder.string();
  std::error_code error;
  if (!std::filesystem::is_regular_file(folder / press_report::kModuleFileName, error)) {
    reportDiagnostic("web view: no web process extension in " + used +
                     ": every press counts as a frame's, so no page opens the browser");
    return;
  }
  webkit_web_context_add_path_to_sandbox(webkit_web_context_get_default(), used.c_str(), TRUE);
  g_signal_connect(webkit_web_context_get_default(), "initialize-web-process-extensions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer) {
                     webkit_web_context_set_web_process_extensions_directory(context, used.c_str());
                   }),
                   nullptr);
}

}  // namespace

WebKitWebViewFactory::WebKitWebViewFactory(const std::filesystem::path& extensionFolder, bool consoleToStandardOutput,
                                           const Clock& clock)
    : consoleToStandardOutput_(consoleToStandardOutput), clock_(clock) {
  useWebProcessExtensions(extensionFolder);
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
  return std::make_shared<WebKitWebViewBackend>(configuration, consoleToStandardOutput_, clock_, related);
}

}  // namespace kz::platform::gtk
