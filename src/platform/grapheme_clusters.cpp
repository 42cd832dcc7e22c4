/*
 * Counts and trims text by grapheme cluster: UTF-8 is converted to ICU's UTF-16 string and walked
 * with a root-locale character iterator. If ICU can't supply the iterator, both functions fall
 * back to whole code points.
 */
#include "platform/grapheme_clusters.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>
#include <memory>

namespace kz::platform {

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<int32_t>::max()));
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
}

std::unique_ptr<icu::BreakIterator> characterBreaks(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    return nullptr;
  }
  // The iterator refers to this string without copying it, so callers must keep the string alive
  // longer than the iterator.
  breaks->setText(text);
  return breaks;
}

}  // namespace

std::size_t graphemeClusterCount(std::string_view text) {
  const icu::UnicodeString unicode = toUnicode(text);
  auto breaks = characterBreaks(unicode);
  if (!breaks) {
    return static_cast<std::size_t>(unicode.countChar32());
  }
  std::size_t count = 0;
  // Each boundary after the start closes one cluster: "e", U+0301, "x" gives 2, 3, then DONE, so
  // the count is 2. Empty text gives DONE at once.
  for (int32_t boundary = breaks->next(); boundary != icu::BreakIterator::DONE; boundary = breaks->next()) {
    ++count;
  }
  return count;
}

std::string droppingLastGraphemeCluster(std::string_view text) {
  const icu::UnicodeString unicode = toUnicode(text);
  if (unicode.isEmpty()) {
    return {};
  }
  auto breaks = characterBreaks(unicode);
  // Steps back over a whole surrogate pair, never into its middle.
  int32_t start = unicode.moveIndex32(unicode.length(), -1);
  if (breaks) {
    breaks->last();
    start = breaks->previous();
  }
  std::string result;
  unicode.tempSubString(0, start).toUTF8String(result);
  return result;
}

}  // namespace kz::platform
