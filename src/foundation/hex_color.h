#pragma once

#include "platform/ui/color.h"

#include <string_view>

namespace kz {

// A colour from hexadecimal text: "#", "0x" and surrounding white space are ignored; 3 or 4 digits stand for 6 or 8
// with each digit doubled; 8 digits carry their own alpha (RRGGBBAA), 6 take the given alpha. Any other length, or
// text that does not start with a hexadecimal digit, gives transparent black.
platform::ui::Color colorFromHex(std::string_view hex, double alpha);

}  // namespace kz
