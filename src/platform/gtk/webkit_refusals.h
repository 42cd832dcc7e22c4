#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace kz::platform::gtk {

// Refuses, for the view and its network session, what the engine would otherwise grant a page on its own: a
// permission (the pointer lock, which it allows by default, among them), its colour dialog, its HTTP sign-in dialog, a
// desktop notification and a download into the user's folder. The front end asks for none of them.
void refuseUngrantedRequests(WebKitWebView* view);

}  // namespace kz::platform::gtk
