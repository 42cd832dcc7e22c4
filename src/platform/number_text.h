#pragma once

#include <optional>
#include <string>

namespace kz::platform {

// The whole text as a number in the C locale whatever the process's locale (sign, exponent, "inf" and "nan"
// allowed; nothing around it), else none.
std::optional<double> parseWholeNumber(const std::string& text);

}  // namespace kz::platform
