#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kz {

// Text rules of plan and package names. Names come from files and from the user, so every function here accepts
// any bytes (invalid UTF-8 included).

// The file-safe form of package and plan names: "/", "\", ":", line breaks and control characters each become one
// "_"; so the form of a joined text is the join of the forms of its parts.
std::string keyMappingSafeFileName(std::string_view text);

// Whether a name read from a file names a file directly inside a folder: not empty, no "/" or "\", not "." or "..".
bool isSinglePathComponent(std::string_view name);

// The text without Unicode white space and line breaks at either end.
std::string trimmedWhiteSpaceAndNewlines(std::string_view text);

// The text in upper case by the language-neutral rules, where one letter may become several ("ß" gives "SS").
std::string uppercased(std::string_view text);

// The text without its path extension: the last "." of its last path component (not a leading one) and what follows.
std::string deletingPathExtension(std::string_view text);

// The lower-cased extension of the last path component, without its dot.
std::string lowercasePathExtension(std::string_view name);

// How many user-perceived characters (grapheme clusters) the text holds.
std::size_t graphemeClusterCount(std::string_view text);

// Plain text order: Unicode scalar order after canonical normalisation, not locale-aware.
bool plainTextLess(std::string_view left, std::string_view right);

}  // namespace kz
