#include "platform/gtk/webkit_web_view.h"

#include "platform/crypto.h"
#include "platform/diagnostics.h"
#include "platform/gtk/page_bridge_scripts.h"
#include "platform/gtk/web_process_extension/press_report.h"
#include "platform/gtk/webkit_navigation_features.h"
#include "platform/json_text.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <string_view>

namespace kz::platform::gtk {

namespace {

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

// A history entry as the top-frame rule names it: the engine's entries carry no number of their own, so each gets one
// the first time it is named, which no other entry ever has.
HistoryEntry historyEntry(WebKitBackForwardListItem* item) {
  static const GQuark numberKey = g_quark_from_static_string("kz-history-entry-number");
  static std::uint64_t numbered = 0;
  auto number = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(g_object_get_qdata(G_OBJECT(item), numberKey)));
  if (number == 0) {
    number = ++numbered;
    g_object_set_qdata(G_OBJECT(item), numberKey, GSIZE_TO_POINTER(number));
  }
  const gchar* uri = webkit_back_forward_list_item_get_uri(item);
  const gchar* original = webkit_back_forward_list_item_get_original_uri(item);
  return {number, uri != nullptr ? uri : "", original != nullptr ? original : ""};
}

std::optional<HistoryEntry> currentEntry(WebKitWebView* view) {
  WebKitBackForwardListItem* current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
  return current != nullptr ? std::optional<HistoryEntry>(historyEntry(current)) : std::nullopt;
}

HistoryList historyList(WebKitWebView* view) {
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view);
  HistoryList list;
  list.current = currentEntry(view);
  for (const int way : {-1, 1}) {
    auto& side = way < 0 ? list.behind : list.ahead;
    for (int offset = way; WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(history, offset);
         offset += way) {
      side.push_back(historyEntry(item));
    }
  }
  return list;
}

// The step message's parameter: see press_report::kHistoryStepMessageName.
StepTarget stepTarget(GVariant* target) {
  if (target != nullptr && g_variant_is_of_type(target, G_VARIANT_TYPE_INT32)) {
    return StepByOffset{g_variant_get_int32(target)};
  }
  if (target != nullptr && g_variant_is_of_type(target, G_VARIANT_TYPE("(sii)"))) {
    const gchar* address = nullptr;
    gint32 direction = 0;
    gint32 passed = 0;
    g_variant_get(target, "(&sii)", &address, &direction, &passed);
    return StepToTopEntry{address, direction, passed};
  }
  if (target != nullptr && g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) {
    return FramesOwnStep{g_variant_get_string(target, nullptr)};
  }
  return std::monostate();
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
      self->topFrame_.finishedLoading();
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
    // A document that had come and stops loading (the view's own next load, decided just before, cuts it off) ends
    // no navigation decided since; only a navigation whose document had not come yet is over.
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->topFrame_.finishedLoading();
    } else {
      self->topFrame_.loadFailed(failingURI != nullptr ? std::optional<std::string>(failingURI) : std::nullopt);
    }
    self->failed_ = true;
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
      const bool historyStep =
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
      const NavigationAction navigation = self->navigationFrom(
          action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? DecidedNavigation::Kind::newWindow
                  : historyStep ? DecidedNavigation::Kind::historyStep
                                : DecidedNavigation::Kind::navigation);
      const NavigationPolicy policy = target->webViewDecidePolicy(navigation);
      if (navigation.viewRequest) {
        self->topFrame_.ownLoadAnswered(policy == NavigationPolicy::allow);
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
                              static_cast<int>(webkit_uri_response_get_status_code(response))};
    const ResponseFacts facts = self->topFrame_.topFrameResponded(topFrame.url);
    topFrame.viewRequest = facts.viewRequest;
    topFrame.unasked = facts.unasked;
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
      self->client_->webViewDecidePolicy(self->navigationFrom(action, DecidedNavigation::Kind::newWindow));
    }
    return nullptr;
  }

  // The engine also lets a frame act on the matching release, which may land in another document than the press (the
  // focus moved on a key press, the pointer moved with the button held): the web process says where each lands.
  // The keys that open a menu of the focused field (the Menu key, Shift+F10) open the toolkit's own menu of the text
  // the engine keeps for the page's field, which the engine's context-menu request never asks about: they follow the
  // context menu's rule instead.
  static gboolean input(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
    auto* self = backend(data);
    const GdkEventType type = gdk_event_get_event_type(event);
    if (self != nullptr && type == GDK_KEY_PRESS && opensAFieldsMenu(event) &&
        (self->client_ == nullptr || !self->client_->webViewShouldShowContextMenu())) {
      return TRUE;
    }
    if (self != nullptr && (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS)) {
      self->topFrame_.pressed();
    }
    return FALSE;  // the page gets every other event
  }

  static bool opensAFieldsMenu(GdkEvent* event) {
    const guint key = gdk_key_event_get_keyval(event);
    const auto modifiers = gdk_event_get_modifier_state(event) & GDK_MODIFIER_MASK;
    return key == GDK_KEY_Menu || (key == GDK_KEY_F10 && (modifiers & GDK_SHIFT_MASK) != 0);
  }

  // What the web process extension reports: which document a press or a release landed in, and what the top
  // document announced or asked for.
  static gboolean userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = backend(data);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const std::string_view name = webkit_user_message_get_name(message);
    const gboolean extensions = name.starts_with("kz-") ? TRUE : FALSE;  // whatever it carries, it is no page's
    const auto carries = [parameters](const GVariantType* type) {
      return parameters != nullptr && g_variant_is_of_type(parameters, type);
    };
    if (self == nullptr) {
      return extensions;
    }
    if (name == press_report::kTopNavigationMessageName && carries(G_VARIANT_TYPE_STRING)) {
      self->topFrame_.announced(g_variant_get_string(parameters, nullptr));
    } else if (name == press_report::kHistoryStepMessageName) {
      self->stepAsked(parameters);
    } else if (name == press_report::kTopMovedWithinMessageName) {
      self->topFrame_.movedWithin();
    } else if (name == press_report::kTopPrintMessageName) {
      self->printAnnounced();
    } else if (name == press_report::kMessageName && carries(G_VARIANT_TYPE("(bb)"))) {
      gboolean topDocument = FALSE;
      gboolean release = FALSE;
      g_variant_get(parameters, "(bb)", &topDocument, &release);
      self->topFrame_.landed(topDocument != FALSE, release != FALSE);
    }
    return extensions;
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

  static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = backend(data);
    if (self == nullptr) {
      return;
    }
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED: self->webProcessEnded(WebProcessTermination::crashed); break;
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        self->webProcessEnded(WebProcessTermination::exceededMemoryLimit);
        break;
      default: self->webProcessEnded(WebProcessTermination::endedByClient); break;
    }
  }

  static void destroyData(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WebKitWebViewBackend*>*>(data); }
};

WebKitWebViewBackend::WebKitWebViewBackend(const WebViewConfiguration& configuration, bool consoleToStandardOutput,
                                           const Clock& clock, WebKitWebView* relatedView)
    : topFrame_(clock, enableNavigationAnnouncements(nullptr)),
      self_(std::make_shared<WebKitWebViewBackend*>(this)) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, configuration.javaScriptEnabled);
  webkit_settings_set_media_playback_requires_user_gesture(settings, configuration.mediaPlaybackRequiresUserGesture);
  webkit_settings_set_enable_developer_extras(settings, configuration.developerExtrasEnabled);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, FALSE);  // a page never takes over its window
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, consoleToStandardOutput);
  enableNavigationAnnouncements(settings);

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
  connect(view_, "web-process-terminated", G_CALLBACK(&Signals::webProcessTerminated));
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
  dropWaitingPrint();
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

// The engine does not say which frame a navigation is for; it does when the document's response arrives.
NavigationAction WebKitWebViewBackend::navigationFrom(WebKitNavigationAction* action, DecidedNavigation::Kind kind) {
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  DecidedNavigation decided{uri != nullptr ? uri : "", kind, webkit_navigation_action_is_user_gesture(action) != FALSE,
                            webkit_navigation_action_is_redirect(action) != FALSE};
  if (kind == DecidedNavigation::Kind::historyStep) {
    decided.goingTo = currentEntry(view_);  // the engine points the history at the entry a step goes to first
  }
  const NavigationFacts facts = topFrame_.navigationDecided(decided);
  NavigationAction navigation{decided.url, std::nullopt, kind != DecidedNavigation::Kind::newWindow,
                              decided.userGesture};
  navigation.historyNavigation =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
  if (facts.viewRequest) {
    navigation.viewRequest = true;
    navigation.mainFrame = true;
  }
  navigation.userAction = facts.userAction;
  navigation.pressInTopDocument = facts.pressInTopDocument;
  navigation.unasked = facts.unasked;
  navigation.restoringFrame = facts.restoringFrame;
  return navigation;
}

void WebKitWebViewBackend::stepAsked(GVariant* target) { topFrame_.stepAsked(stepTarget(target), historyList(view_)); }

void WebKitWebViewBackend::rememberOwnRequest(const std::string& requested) {
  const gchar* uri = webkit_web_view_get_uri(view_);
  topFrame_.ownLoadRequested(uri != nullptr ? uri : requested, requested);
}

// A document the view went back to, at an entry of its own, that came back without loading (the engine kept it while it
// was away) is the same document as it left: it keeps its number and its token, so what it posted just before it left
// is still its own. Anything else, the same address loaded anew included, is a new document with a fresh token.
void WebKitWebViewBackend::commitDocument() {
  const gchar* uri = webkit_web_view_get_uri(view_);
  const std::string url = uri != nullptr ? uri : "about:blank";
  topFrame_.committed();
  const auto returning = documentEntries_.find(std::exchange(returningTo_, 0));
  WebKitBackForwardListItem* current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_));
  const auto holdsCurrent = [current](const DocumentEntry& entry) {
    return std::any_of(entry.items.begin(), entry.items.end(),
                       [current](const EntryRef& item) { return item.get() == current; });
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
  const auto latest = std::find_if(items.rbegin(), items.rend(), [this](const EntryRef& item) {
    return isBehind(item.get());
  });
  if (latest == items.rend()) {
    return false;
  }
  returningTo_ = document;
  topFrame_.ownStepTaken();
  webkit_web_view_go_to_back_forward_list_item(view_, latest->get());
  return true;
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
    std::erase_if(entry.items, [&](const EntryRef& item) {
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
                   [current](const EntryRef& item) { return item.get() == current; })) {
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
