/*
 * Cleans, splits, measures and orders names with ICU, in free functions that share no state. The
 * cleaning and trimming functions walk the UTF-8 bytes and copy what they keep straight from the
 * input, so untouched bytes come out as they went in. Upper-casing, counting and comparing go
 * through a UTF-16 ICU string instead, where invalid bytes turn into replacement characters. The
 * path functions search raw bytes, which works because "/" and "." never occur inside a multi-byte
 * UTF-8 sequence.
 */
#include "keymapping/key_mapping_names.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace kz {

namespace {

bool isLineBreak(UChar32 scalar) {
  return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isControl(UChar32 scalar) {
  const auto type = u_charType(scalar);
  // Format characters are invisible ones such as the zero-width joiner. U+2028 and U+2029 belong
  // to neither category, which is why callers also ask isLineBreak.
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isWhiteSpaceOrNewline(UChar32 scalar) { return u_isUWhiteSpace(scalar) || isLineBreak(scalar); }

int32_t icuLength(std::string_view text) {
  // ICU counts in int32_t, so longer text is cut at 2,147,483,647 bytes instead of wrapping to a
  // negative length.
  return static_cast<int32_t>(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
}

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), icuLength(text)));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace

std::string uppercased(std::string_view text) {
  icu::UnicodeString unicode = toUnicode(text);
  return toUtf8(unicode.toUpper(icu::Locale::getRoot()));
}

std::string keyMappingSafeFileName(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = icuLength(text);
  std::string safe;
  // Enough for any result: each replaced sequence is at least one byte long and gives one "_".
  safe.reserve(text.size());
  int32_t offset = 0;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 scalar = 0;
    // Moves offset past one sequence, by at least one byte even when it is invalid, so the loop
    // ends; an invalid sequence gives a negative scalar. "a/b" becomes "a_b".
    U8_NEXT(bytes, offset, length, scalar);
    // An invalid byte sequence is no name character either.
    if (scalar < 0 || scalar == '/' || scalar == '\\' || scalar == ':' || isLineBreak(scalar) || isControl(scalar)) {
      safe.push_back('_');
    } else {
      safe.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
    }
  }
  return safe;
}

bool isSinglePathComponent(std::string_view name) {
  // A NUL byte is refused too, because a C-style path would end there and name another file.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string trimmedWhiteSpaceAndNewlines(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = icuLength(text);
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 scalar = 0;
    U8_NEXT(bytes, next, length, scalar);
    // An invalid byte is not white space: trimming stops there and keeps it.
    if (scalar < 0 || !isWhiteSpaceOrNewline(scalar)) {
      break;
    }
    begin = next;
  }
  int32_t end = length;
  // Text of white space only has begin at its end by now, so this loop is skipped and the result
  // is empty.
  while (end > begin) {
    int32_t previous = end;
    UChar32 scalar = 0;
    U8_PREV(bytes, begin, previous, scalar);
    if (scalar < 0 || !isWhiteSpaceOrNewline(scalar)) {
      break;
    }
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string deletingPathExtension(std::string_view text) {
  const auto slash = text.rfind('/');
  const size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
  const auto dot = text.rfind('.');
  // One test covers a dot in an earlier folder and a leading dot. In "a.b/c" the dot is at 1 and
  // the component starts at 4; in ".cfg" both are 0; both texts come back whole. "a.tar.gz" gives
  // "a.tar".
  if (dot == std::string_view::npos || dot <= componentStart) {
    return std::string(text);
  }
  return std::string(text.substr(0, dot));
}

std::string lowercasePathExtension(std::string_view name) {
  const std::string stem = deletingPathExtension(name);
  // An equal size means no extension was removed. Otherwise the stem is followed by the dot, hence
  // the + 1: "Plan.JSON" has a stem of 4 bytes and its extension starts at 5.
  if (stem.size() == name.size()) {
    return {};
  }
  std::string extension(name.substr(stem.size() + 1));
  for (char& character : extension) {
    // Only ASCII letters are lowered; other bytes stay as they are.
    if (character >= 'A' && character <= 'Z') {
      character = static_cast<char>(character - 'A' + 'a');
    }
  }
  return extension;
}

std::size_t graphemeClusterCount(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(),
                                                                                             status));
  const icu::UnicodeString unicode = toUnicode(text);
  // Without an iterator the count falls back to code points, which is higher for combined
  // characters: "e" with a combining accent gives 2 instead of 1.
  if (U_FAILURE(status) || !characters) {
    return static_cast<std::size_t>(unicode.countChar32());
  }
  characters->setText(unicode);
  std::size_t count = 0;
  // Each call to next() returns the end of one cluster, so the number of boundaries is the count;
  // empty text gives DONE at once.
  for (int32_t boundary = characters->next(); boundary != icu::BreakIterator::DONE; boundary = characters->next()) {
    ++count;
  }
  return count;
}

bool plainTextLess(std::string_view left, std::string_view right) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) {
    return left < right;
  }
  // After NFC a letter typed as one code point equals the same letter built with a combining
  // accent, so neither sorts before the other. ICU calls do nothing once status holds a failure,
  // so one check after both is enough.
  const icu::UnicodeString normalLeft = nfc->normalize(toUnicode(left), status);
  const icu::UnicodeString normalRight = nfc->normalize(toUnicode(right), status);
  if (U_FAILURE(status)) {
    return left < right;
  }
  // UTF-8 byte order is Unicode scalar order (UTF-16 code unit order is not, past the surrogates).
  return toUtf8(normalLeft) < toUtf8(normalRight);
}

}  // namespace kz
