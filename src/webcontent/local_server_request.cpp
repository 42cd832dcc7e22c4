/*
 * Parses HTTP request text for the local server and converts percent escapes both ways.
 * parseLocalServerRequest() cuts the bytes into lines and the first line into words, then files
 * later lines as headers; the target is kept raw. firstQueryValue() works on that raw target and
 * decodes each item only after splitting. Failures come back as an empty optional, and the
 * functions share no state.
 */
#include "webcontent/local_server_request.h"

#include "platform/utf8.h"

#include <fmt/format.h>

#include <algorithm>

namespace kz {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// An empty piece is skipped, so "a&&b&" split at "&" gives "a" and "b". The separator must not be
// empty, since its length is what moves the search on.
std::vector<std::string> splitDroppingEmpty(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > start) {
      pieces.emplace_back(text.substr(start, end - start));
    }
    start = end + separator.size();
  }
  return pieces;
}

std::string lowercased(std::string_view text) {
  std::string result(text);
  // std::tolower() needs a value in the range of unsigned char, which a negative char would miss.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%41" has size 3 and passes, while "%4" stops here.
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    result.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked on the whole result, as one character may span several escapes: "%C3%A9" is a single
  // "é".
  if (!platform::isValidUtf8(result)) {
    return std::nullopt;
  }
  return result;
}

std::string percentEncodedPathPiece(std::string_view piece) {
  static constexpr std::string_view kAllowedMarks = "-._~!$&'()*+,;=:@";
  std::string result;
  for (char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    // std::isalnum() follows the locale, so the range test keeps bytes of a multi-byte character
    // out: "é" becomes "%C3%A9".
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      result.push_back(c);
    } else if (kAllowedMarks.find(c) != std::string_view::npos) {
      result.push_back(c);
    } else {
      result += fmt::format("%{:02X}", byte);
    }
  }
  return result;
}

std::optional<LocalServerRequest> parseLocalServerRequest(std::string_view requestBytes) {
  if (!platform::isValidUtf8(requestBytes)) {
    return std::nullopt;
  }
  const auto lines = splitDroppingEmpty(requestBytes, "\r\n");
  if (lines.empty()) {
    return std::nullopt;
  }
  const auto words = splitDroppingEmpty(lines.front(), " ");
  if (words.size() < 2) {
    return std::nullopt;
  }
  LocalServerRequest request;
  request.method = words[0];
  request.target = words[1];
  for (size_t i = 1; i < lines.size(); ++i) {
    // Only the first colon divides name from value, so "Host: localhost:8080" keeps its port.
    const size_t colon = lines[i].find(':');
    if (colon != std::string::npos) {
      request.headers.emplace(lowercased(trimmed(std::string_view(lines[i]).substr(0, colon))),
                              std::string(trimmed(std::string_view(lines[i]).substr(colon + 1))));
    }
  }
  return request;
}

std::optional<std::string> firstQueryValue(std::string_view target, std::string_view name) {
  const size_t questionMark = target.find('?');
  if (questionMark == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view query = target.substr(questionMark + 1);
  query = query.substr(0, query.find('#'));
  for (const std::string& item : splitDroppingEmpty(query, "&")) {
    const size_t equals = item.find('=');
    // Items are decoded after the split, so an escaped separator stays in the value:
    // "deviceId=a%26b" gives "a&b".
    const auto itemName = percentDecoded(std::string_view(item).substr(0, equals));
    const auto value = equals == std::string::npos ? std::optional<std::string>()
                                                   : percentDecoded(std::string_view(item).substr(equals + 1));
    if (!itemName || (equals != std::string::npos && !value)) {
      return std::nullopt;
    }
    if (*itemName == name) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace kz
