#pragma once

#include <string_view>

namespace kz::platform {

// How deeply the arrays and objects of a JSON text nest, counted without parsing (brackets inside strings do not
// count). Page messages deeper than the bridge's limit are refused before parsing: writing such a value back out, as
// the log lines do, would recurse once per level.
int jsonNestingDepth(std::string_view text);

inline constexpr int kMaxPageMessageNesting = 128;

}  // namespace kz::platform
