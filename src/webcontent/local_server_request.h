#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// One request to the local server as read from its bytes: the request line's method and target, and its headers.
struct LocalServerRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names; the first of a repeated header wins

  bool isHead() const { return method == "HEAD"; }
  std::optional<std::string> header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
};

// The request in the bytes, or nothing when they are not UTF-8 or hold no request line of a method and a target.
std::optional<LocalServerRequest> parseLocalServerRequest(std::string_view requestBytes);

// The percent-decoded value of the first query item of the name in the target, or nothing: also when an item
// before it does not decode, and when the item has no "=".
std::optional<std::string> firstQueryValue(std::string_view target, std::string_view name);

std::vector<std::string> splitDroppingEmpty(std::string_view text, std::string_view separator);
std::string lowercased(std::string_view text);
// Fails on a "%" without two hexadecimal digits and on a result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);
// Keeps the characters a URL path may hold as they are (letters, digits and "-._~!$&'()*+,;=:@") and writes every
// other byte as %XX. Pieces never hold "/", which the caller places between them.
std::string percentEncodedPathPiece(std::string_view piece);

}  // namespace kz
