/*
 * Measures text on one line or wrapped, and shortens it to fit a width or height. The public
 * measuring functions ask the application when there is one and otherwise fall back on estimates
 * built from character classes. Text is decoded from UTF-8 into code points first, so that cuts
 * fall between characters, and encoded again before it is measured or returned. The wrapped
 * estimate splits the text into breakable pieces and fills lines with them; the fitting functions
 * try ever different starts of the text against the measuring functions.
 */
#include "platform/ui/text_metrics.h"

#include "platform/ui/application.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace kz::platform::ui {

namespace {

// Ranges counted as one em wide. U+4E2D falls in the second range, half-width forms from U+FF61
// stay narrow, and everything from U+1F300 up is wide.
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
    // The lead byte's high bits give the sequence length; a stray continuation byte such as 0x85
    // matches none of the patterns and gets length 1.
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // The mask strips the length bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. For E4 B8
    // AD the value goes 0x4, 0x138, 0x4E2D.
    char32_t value = length == 1 ? lead : lead & (0x3F >> (length - 1));
    // The second bound stops a sequence cut off by the end of the text from reading past it.
    for (int extra = 1; extra < length && index + extra < text.size(); ++extra) {
      value = (value << 6) | (static_cast<unsigned char>(text[index + extra]) & 0x3F);
    }
    result.push_back(value);
    index += static_cast<std::size_t>(length);
  }
  return result;
}

// The reverse of codePoints for one character; U+2026 becomes E2 80 A6.
std::string utf8(char32_t codePoint) {
  std::string text;
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return text;
}

// Dot, underscore and hyphen count as word characters, so "3.14" and "file-name" are not split.
// Narrow characters beyond ASCII, such as accented letters, do too.
bool isWordCharacter(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
         c == '-' || (c >= 0x80 && !isWide(c));
}

// Punctuation a line never starts with: it stays with the character before it.
bool isClosingPunctuation(char32_t c) {
  static constexpr char32_t kClosing[] = {U',', U';', U':', U'!', U'?', U')', U']', U'}', U'%',
                                          U'，', U'。', U'、', U'；', U'：', U'！', U'？', U'）', U'」',
                                          U'』', U'】', U'》', U'〉', U'”', U'’', U'…'};
  return std::find(std::begin(kClosing), std::end(kClosing), c) != std::end(kClosing);
}

// The pieces a line may break between: a word with the spaces after it, or one wide character; closing
// punctuation joins the piece before it.
std::vector<std::vector<char32_t>> breakablePieces(const std::vector<char32_t>& text) {
  std::vector<std::vector<char32_t>> pieces;
  for (std::size_t index = 0; index < text.size();) {
    std::size_t end = index + 1;
    if (isWordCharacter(text[index])) {
      while (end < text.size() && isWordCharacter(text[end])) {
        ++end;
      }
    }
    // Trailing spaces and closing punctuation stay with the piece: "Hi, you" gives "Hi, " and
    // "you".
    while (end < text.size() && (text[end] == ' ' || isClosingPunctuation(text[end]))) {
      ++end;
    }
    if (!pieces.empty() && isClosingPunctuation(text[index])) {
      pieces.back().insert(pieces.back().end(), text.begin() + index, text.begin() + end);
    } else {
      pieces.emplace_back(text.begin() + index, text.begin() + end);
    }
    index = end;
  }
  return pieces;
}

std::string utf8(const std::vector<char32_t>& codePoints) {
  std::string text;
  for (const char32_t c : codePoints) {
    text += utf8(c);
  }
  return text;
}

}  // namespace

// At 10 points in a regular weight, "Hi" followed by one wide character is 6 + 6 + 10 = 22 wide
// and 12 high. An empty text has no width but keeps the line height.
Size estimatedTextSize(const std::string& text, const Font& font) {
  const double narrow = font.weight >= font_weight::kBold ? 0.62 : 0.6;
  double width = 0;
  for (const char32_t codePoint : codePoints(text)) {
    width += (isWide(codePoint) ? 1.0 : narrow) * font.pointSize;
  }
  return Size{width, font.pointSize * 1.2};
}

Size measureText(const std::string& text, const Font& font) {
  const Application* application = Application::shared();
  return application != nullptr ? application->measureText(text, font) : estimatedTextSize(text, font);
}

Size estimatedWrappedTextSize(const std::string& text, const Font& font, double width,
                              const TextMeasurer& measureLine) {
  // Starts at one, so an empty text is still one line high; startLine adds one for each break.
  int lines = 1;
  double widest = 0;
  std::string line;
  auto startLine = [&](std::string first) {
    ++lines;
    line = std::move(first);
  };
  for (const auto& piece : breakablePieces(codePoints(text))) {
    // A newline piece starts an empty line without being measured; "a\n\nb" therefore counts three
    // lines.
    if (piece.size() == 1 && piece[0] == '\n') {
      startLine({});
      continue;
    }
    const std::string pieceText = utf8(piece);
    // An empty line takes its piece even when that is too wide, which avoids counting a blank line
    // before it; the loop below then cuts it. With the default estimate at 10 points and width 40,
    // "one " (24) plus "two" (18) makes 42, so "two" starts a second line.
    if (line.empty() || measureLine(line + pieceText, font).width <= width) {
      line += pieceText;
    } else {
      startLine(pieceText);
    }
    // A word wider than the line is cut between its characters.
    while (measureLine(line, font).width > width) {
      const auto characters = codePoints(line);
      auto part = [&](std::size_t from, std::size_t to) {
        return utf8(std::vector<char32_t>(characters.begin() + static_cast<long>(from),
                                          characters.begin() + static_cast<long>(to)));
      };
      // At least one character goes on each line, so the loop advances even when the width is
      // smaller than a character.
      std::size_t fits = 1;
      while (fits < characters.size() && measureLine(part(0, fits + 1), font).width <= width) {
        ++fits;
      }
      // A single character that is still too wide cannot be cut further and stays as it is.
      if (fits >= characters.size()) {
        break;
      }
      widest = std::max(widest, measureLine(part(0, fits), font).width);
      startLine(part(fits, characters.size()));
    }
    widest = std::max(widest, measureLine(line, font).width);
  }
  // The clamp matters when a lone character is wider than the line. The height comes from a
  // measured space, so it follows the font and not the text.
  return Size{std::min(widest, width), lines * measureLine(" ", font).height};
}

Size measureWrappedText(const std::string& text, const Font& font, double width) {
  const Application* application = Application::shared();
  return application != nullptr ? application->measureWrappedText(text, font, width)
                                : estimatedWrappedTextSize(text, font, width);
}

std::string textFittingWidth(const std::string& text, const std::string& suffix, const Font& font, double width) {
  if (measureText(text + suffix, font).width <= width) {
    return text + suffix;
  }
  auto characters = codePoints(text);
  // The suffix is kept and only the text shrinks. By the estimate at 10 points, "abcdefgh" with
  // suffix ".md" in width 50 ends as "abcd….md", 48 wide. If nothing fits, the mark and suffix are
  // returned even when too wide.
  while (!characters.empty() && measureText(utf8(characters) + "…" + suffix, font).width > width) {
    characters.pop_back();
  }
  return utf8(characters) + "…" + suffix;
}

std::string textFittingHeight(const std::string& text, const Font& font, double width, double height) {
  if (measureWrappedText(text, font, width).height <= height) {
    return text;
  }
  // The height grows with the length, so the longest start that fits is found by halving (a long text would take
  // a measure per character otherwise).
  const auto characters = codePoints(text);
  std::size_t fits = 0;
  std::size_t tooLong = characters.size();
  // fits is the longest start accepted so far, tooLong the shortest one ruled out. With 8
  // characters of which 5 fit, the middles are 4, 6 and 5. The mark is measured along with each
  // start because it can push the text onto another line.
  while (tooLong - fits > 1) {
    const std::size_t middle = fits + (tooLong - fits) / 2;
    const std::vector<char32_t> start(characters.begin(), characters.begin() + static_cast<std::ptrdiff_t>(middle));
    if (measureWrappedText(utf8(start) + "…", font, width).height <= height) {
      fits = middle;
    } else {
      tooLong = middle;
    }
  }
  // When no start was accepted, fits is still 0 and the result is the mark alone, its height
  // unchecked.
  return utf8(std::vector<char32_t>(characters.begin(), characters.begin() + static_cast<std::ptrdiff_t>(fits))) + "…";
}

}  // namespace kz::platform::ui
