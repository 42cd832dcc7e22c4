#include "platform/gtk/webkit_navigation_features.h"

#include "platform/gtk/web_process_extension/press_report.h"

#include <webkit/webkit.h>

#include <vector>

namespace kz::platform::gtk {

namespace {

// In a non-persistent session the engine records none of the page's own history entries (pushState, replaceState)
// unless it may do what it counts as privacy-sensitive there, and its Navigation API, which it updates only where it
// records them, then loses them: navigation.entries() lacks the page's routes, navigation.forward() among them does
// nothing, and on such an entry navigation.currentEntry is null. What this also lets the engine do in the view's
// session stays in the client: the visited links of its pages in the engine's memory, the page's media titles for the
// desktop's media controls, and addresses in the engine's own logs where its logging was turned on.
constexpr const char* kHistoryInNonPersistentSession = "AllowPrivacySensitiveOperationsInNonPersistentDataStores";

}  // namespace

bool enableNavigationAnnouncements(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  std::vector<WebKitFeature*> found;
  for (gsize index = 0; index < webkit_feature_list_get_length(all); ++index) {
    WebKitFeature* feature = webkit_feature_list_get(all, index);
    const char* identifier = webkit_feature_get_identifier(feature);
    if (g_strcmp0(identifier, press_report::kNavigationFeature) == 0 ||
        g_strcmp0(identifier, kHistoryInNonPersistentSession) == 0) {
      found.push_back(feature);
    }
  }
  const bool available = found.size() == 2;
  if (available && settings != nullptr) {
    for (WebKitFeature* feature : found) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(all);
  return available;
}

}  // namespace kz::platform::gtk
