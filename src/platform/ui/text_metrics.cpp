#include "platform/ui/text_metrics.h"

#include <utility>
#include <vector>

namespace kz::platform::ui {

namespace {

TextMeasurer& installedMeasurer() {
  static TextMeasurer measurer;
  return measurer;
}

bool isWide(char32_t codePoint) {
  return (codePoint >= 0x1100 && codePoint <= 0x115F) || (codePoint >= 0x2E80 && codePoint <= 0xA4CF) ||
         (codePoint >= 0xAC00 && codePoint <= 0xD7A3) || (codePoint >= 0xF900 && codePoint <= 0xFAFF) ||
         (codePoint >= 0xFE30 && codePoint <= 0xFE4F) || (codePoint >= 0xFF00 && codePoint <= 0xFF60) ||
         (codePoint >= 0xFFE0 && codePoint <= 0xFFE6) || codePoint >= 0x1F300;
}

// Code points of the text; a malformed byte counts as one narrow character.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> result;
  for (std::size_t index = 0; index < text.size();) {
    const auto lead = static_cast<unsigned char>(text[index]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    char32_t value = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int extra = 1; extra < length && index + extra < text.size(); ++extra) {
      value = (value << 6) | (static_cast<unsigned char>(text[index + extra]) & 0x3F);
    }
    result.push_back(value);
    index += static_cast<std::size_t>(length);
  }
  return result;
}

}  // namespace

Size estimatedTextSize(const std::string& text, const Font& font) {
  const double narrow = font.weight >= font_weight::kBold ? 0.62 : 0.6;
  double width = 0;
  for (const char32_t codePoint : codePoints(text)) {
    width += (isWide(codePoint) ? 1.0 : narrow) * font.pointSize;
  }
  return Size{width, font.pointSize * 1.2};
}

Size measureText(const std::string& text, const Font& font) {
  const auto& measurer = installedMeasurer();
  return measurer ? measurer(text, font) : estimatedTextSize(text, font);
}

void setTextMeasurer(TextMeasurer measurer) { installedMeasurer() = std::move(measurer); }

}  // namespace kz::platform::ui
