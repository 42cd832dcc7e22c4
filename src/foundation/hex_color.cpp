#include "foundation/hex_color.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

namespace {

using platform::ui::Color;

constexpr Color kFallback = Color::calibratedWhite(0, 0);

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) {
    start = text.moveIndex32(start, 1);
  }
  while (end > start && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1)))) {
    end = text.moveIndex32(end, -1);
  }
  return icu::UnicodeString(text, start, end - start);
}

// Every "0x" in any case, left to right without overlaps.
icu::UnicodeString withoutHexPrefixes(const icu::UnicodeString& text) {
  icu::UnicodeString result;
  for (int32_t i = 0; i < text.length(); ++i) {
    if (text[i] == u'0' && i + 1 < text.length() && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
      ++i;
      continue;
    }
    result.append(text[i]);
  }
  return result;
}

// The user-perceived characters of the text.
std::vector<icu::UnicodeString> characters(const icu::UnicodeString& text) {
  std::vector<icu::UnicodeString> result;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    return result;
  }
  breaks->setText(text);
  for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    result.emplace_back(text, start, end - start);
  }
  return result;
}

int hexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The longest run of hexadecimal digits at the start, after an optional "0x"; none when there is no digit.
std::optional<std::uint64_t> scanHex(const icu::UnicodeString& text) {
  int32_t i = 0;
  if (text.length() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && hexDigitValue(text[2]) >= 0) {
    i = 2;
  }
  std::optional<std::uint64_t> value;
  for (; i < text.length() && hexDigitValue(text[i]) >= 0; ++i) {
    const std::uint64_t current = value.value_or(0);
    value =
        current > (UINT64_MAX >> 4) ? UINT64_MAX : (current << 4) | static_cast<std::uint64_t>(hexDigitValue(text[i]));
  }
  return value;
}

double component(std::uint64_t value, int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; }

}  // namespace

Color colorFromHex(std::string_view hex, double alpha) {
  icu::UnicodeString text =
      trimmed(icu::UnicodeString::fromUTF8(icu::StringPiece(hex.data(), static_cast<int32_t>(hex.size()))));
  text.findAndReplace(u"#", u"");
  text = withoutHexPrefixes(text);

  const auto parts = characters(text);
  icu::UnicodeString digits;
  switch (parts.size()) {
    case 3:
    case 4:
      for (const auto& part : parts) {
        digits.append(part).append(part);
      }
      break;
    case 6:
    case 8: digits = text; break;
    default: return kFallback;
  }
  const auto value = scanHex(digits);
  if (!value) {
    return kFallback;
  }
  if (parts.size() == 4 || parts.size() == 8) {
    return Color::calibratedRGB(component(*value, 24), component(*value, 16), component(*value, 8),
                                component(*value, 0));
  }
  return Color::calibratedRGB(component(*value, 16), component(*value, 8), component(*value, 0), alpha);
}

}  // namespace kz
