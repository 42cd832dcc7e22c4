/*
 * Scans the text once, keeping the current and greatest bracket depth.
 */
#include "platform/web/json_nesting.h"

#include <algorithm>

namespace kz::platform {

int jsonNestingDepth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        // The next character is skipped, so an escaped quote does not end the string.
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Depth never drops below zero, so stray closers cannot hide later openers: "]][" gives 1.
      --depth;
    }
  }
  return deepest;
}

}  // namespace kz::platform
