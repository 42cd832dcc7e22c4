#pragma once

#include <string>
#include <string_view>

namespace kz {

// Orders version texts the way release numbers are read: runs of digits compare by their value (so "2.0.10" is
// above "2.0.9" and "01" equals "1"), every other character compares by itself, and a text that is a prefix of the
// other orders first. Negative, zero or positive like strcmp.
int compareVersionsNumerically(std::string_view left, std::string_view right);

// ASCII letters lower-cased, every other byte kept: for schemes, extensions and hexadecimal digests.
std::string asciiLowercased(std::string_view text);

}  // namespace kz
