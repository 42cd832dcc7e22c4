#pragma once

#include <string>
#include <vector>

namespace kz::platform::gtk {

// The handlers live in a script world of their own, apart from every page's scripts. The engine registers them in
// that world in every frame, but only the top frame runs our relay there, so a frame the page holds (a sandboxed
// one, a data: or blob: page, another site) has no way to reach them: only the top frame's page does, through the
// `window.webkit.messageHandlers` the page script below gives it.
inline constexpr const char* kBridgeWorld = "kz-page-bridge";

// Page world, top frame only, before the page's own scripts: gives the page `window.webkit.messageHandlers.<name>`.
std::string pageScript(const std::vector<std::string>& names);
// Bridge world, top frame only: posts what the page hands over, stamped with the document's token.
std::string relayScript(const std::vector<std::string>& names);
// Bridge world: gives the document the token, whether or not its relay runs yet.
std::string tokenScript(const std::string& token);
// Bridge world: calls the page function only when the showing document holds the token.
std::string deliveryScript(const std::string& token, const std::string& function, const std::string& text);

}  // namespace kz::platform::gtk
