#include "platform/gtk/webkit_web_view.h"

#include <webkit/webkit.h>

namespace kz::platform::gtk {

// The engine keeps the history and starts a new web process for the next load. Nothing the ended documents asked
// for, announced or posted may count for that load or for the documents it brings: they are all new ones, and the
// view's own load of them is judged as a first one.
void WebKitWebViewBackend::webProcessEnded(WebProcessTermination reason) {
  stopping_ = false;
  failed_ = false;
  committed_.reset();
  committedToken_.clear();
  topFrame_.webProcessEnded();
  documentEntries_.clear();
  returningTo_ = 0;
  loadInFlight_ = false;
  answeredSinceStart_ = false;
  heldMessages_.clear();
  if (client_ != nullptr) {
    client_->webViewWebProcessTerminated(reason);
  }
}

}  // namespace kz::platform::gtk
