#pragma once

#include <string_view>

namespace kz {

// Web packages are code the client runs, so they come over https; plain http is accepted only from the loopback
// interface (development servers and tests).
bool isAllowedPackageAddress(std::string_view address);

}  // namespace kz
