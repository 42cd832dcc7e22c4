#pragma once

#include <string>

namespace kz::platform {

// Opens the address in the user's browser through the desktop's default handler ("xdg-open"), started with an
// argument vector so the address cannot change what runs. False when the handler could not be started.
bool openInDefaultBrowser(const std::string& url);

}  // namespace kz::platform
