#include "platform/gtk/webkit_refusals.h"

#include "platform/diagnostics.h"

#include <webkit/webkit.h>

#include <set>
#include <string>

namespace kz::platform::gtk {

namespace {

// One line per kind for each view (or session): a page asking again and again must not fill the log.
void reportRefusedOnce(gpointer asked, const std::string& what) {
  using Reported = std::set<std::string>;
  static const GQuark reportedKey = g_quark_from_static_string("kz-refusals-reported");
  auto* reported = static_cast<Reported*>(g_object_get_qdata(G_OBJECT(asked), reportedKey));
  if (reported == nullptr) {
    reported = new Reported;
    g_object_set_qdata_full(G_OBJECT(asked), reportedKey, reported,
                            [](gpointer data) { delete static_cast<Reported*>(data); });
  }
  if (reported->insert(what).second) {
    reportDiagnostic("web view: refused a page's " + what);
  }
}

gboolean refusePermission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  reportRefusedOnce(view, G_OBJECT_TYPE_NAME(request));
  webkit_permission_request_deny(request);
  return TRUE;
}

// The engine's colour dialog is a window of its own that neither the client's dialog rule nor its quit knows of.
gboolean refuseColorChooser(WebKitWebView* view, WebKitColorChooserRequest* request, gpointer) {
  reportRefusedOnce(view, "colour chooser");
  webkit_color_chooser_request_cancel(request);
  return TRUE;
}

// The page loads on without credentials, showing what the server sends to a refused sign-in.
gboolean refuseAuthentication(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
  reportRefusedOnce(view, "HTTP authentication");
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

gboolean refuseNotification(WebKitWebView* view, WebKitNotification*, gpointer) {
  reportRefusedOnce(view, "notification");
  return TRUE;
}

void refuseDownload(WebKitNetworkSession* session, WebKitDownload* download, gpointer) {
  reportRefusedOnce(session, "download");
  webkit_download_cancel(download);
}

// Views may share a session (the first view takes the one of the web process started ahead): its downloads are
// refused once, whichever view asks.
void refuseDownloads(WebKitNetworkSession* session) {
  static const GQuark refusingKey = g_quark_from_static_string("kz-refusing-downloads");
  if (session == nullptr || g_object_get_qdata(G_OBJECT(session), refusingKey) != nullptr) {
    return;
  }
  g_object_set_qdata(G_OBJECT(session), refusingKey, GINT_TO_POINTER(1));
  g_signal_connect(session, "download-started", G_CALLBACK(refuseDownload), nullptr);
}

}  // namespace

void refuseUngrantedRequests(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(refusePermission), nullptr);
  g_signal_connect(view, "run-color-chooser", G_CALLBACK(refuseColorChooser), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(refuseAuthentication), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(refuseNotification), nullptr);
  refuseDownloads(webkit_web_view_get_network_session(view));
}

}  // namespace kz::platform::gtk
