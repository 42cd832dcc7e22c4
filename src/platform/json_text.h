#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kz::platform {

// The one way JSON becomes text in the client. nlohmann's plain dump() throws on a text that is not valid UTF-8,
// and such text reaches us from file names, framework reports and the page; here each invalid sequence becomes
// U+FFFD instead. `indent` as for dump(): negative for the compact form.
std::string jsonText(const nlohmann::json& value, int indent = -1);

// The exact text, or nothing when some text in the value is not valid UTF-8: for values that must read back as
// they were (stored records, messages whose receiver acts on them), where a replaced byte would be wrong data.
std::optional<std::string> exactJsonText(const nlohmann::json& value);

// Deeper nesting than any message, answer or file of ours has; past it, the recursive work done on a parsed value
// (copies, key conversion, printing) could run out of stack.
inline constexpr std::size_t kMaximumJsonDepth = 256;

// Whether the lists and objects of a JSON text nest deeper than the limit, counted without parsing (brackets inside
// strings do not count). It only has to be right for text that is JSON: other text is refused by the parser anyway.
bool jsonNestsDeeperThan(std::string_view text, std::size_t maximumDepth);

// Parses JSON that comes from outside the process (page messages, server answers, framework reports, stored
// files). Text that is not JSON, or nests lists and objects deeper than the limit, gives a discarded value
// (is_discarded()), as nlohmann's non-throwing parse does.
nlohmann::json parseJson(std::string_view text, std::size_t maximumDepth = kMaximumJsonDepth);

}  // namespace kz::platform
