#pragma once

typedef struct _WebKitSettings WebKitSettings;

namespace kz::platform::gtk {

// Turns on, for views with these settings, the engine feature that announces the top document's navigations to the
// client's web process extension (the Navigation API), with what the page's own Navigation API needs to keep its
// entries in the view's non-persistent session. Both or neither: where the engine lacks either, nothing changes.
// Null settings only ask. True when such views announce their navigations.
bool enableNavigationAnnouncements(WebKitSettings* settings);

}  // namespace kz::platform::gtk
