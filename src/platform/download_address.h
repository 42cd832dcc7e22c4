#pragma once

#include <string_view>

namespace kz::platform {

// Whether the address may deliver what the client runs or relies on: https from anywhere, plain http only from the
// loopback interface (development servers and tests).
bool isHttpsOrLoopbackAddress(std::string_view address);

}  // namespace kz::platform
