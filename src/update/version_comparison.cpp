/*
 * Compares two version texts in one pass, with a separate position in each because equal runs such
 * as "007" and "7" differ in length, and lower-cases texts byte by byte in an independent helper.
 */
#include "update/version_comparison.h"

#include <cctype>
#include <cstddef>

namespace kz {
namespace {

// The cast is needed because std::isdigit is undefined for negative values, which bytes above 127
// become where char is signed.
bool isDigit(char character) { return std::isdigit(static_cast<unsigned char>(character)) != 0; }

std::string_view digitRunAt(std::string_view text, std::size_t start) {
  std::size_t end = start;
  while (end < text.size() && isDigit(text[end])) {
    ++end;
  }
  return text.substr(start, end - start);
}

// Compares by value without converting, so runs longer than any integer type still order correctly.
int compareDigitRuns(std::string_view left, std::string_view right) {
  // One character is kept, so "000" shrinks to "0" rather than to an empty run.
  while (left.size() > 1 && left.front() == '0') {
    left.remove_prefix(1);
  }
  while (right.size() > 1 && right.front() == '0') {
    right.remove_prefix(1);
  }
  // With leading zeros gone, the longer run is the larger number: "10" beats "9" although '1'
  // sorts below '9'.
  if (left.size() != right.size()) {
    return left.size() < right.size() ? -1 : 1;
  }
  const int order = left.compare(right);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

int compareVersionsNumerically(std::string_view left, std::string_view right) {
  std::size_t leftAt = 0;
  std::size_t rightAt = 0;
  while (leftAt < left.size() && rightAt < right.size()) {
    if (isDigit(left[leftAt]) && isDigit(right[rightAt])) {
      const std::string_view leftRun = digitRunAt(left, leftAt);
      const std::string_view rightRun = digitRunAt(right, rightAt);
      if (const int order = compareDigitRuns(leftRun, rightRun); order != 0) {
        return order;
      }
      leftAt += leftRun.size();
      rightAt += rightRun.size();
      continue;
    }
    const auto leftByte = static_cast<unsigned char>(left[leftAt]);
    const auto rightByte = static_cast<unsigned char>(right[rightAt]);
    if (leftByte != rightByte) {
      return leftByte < rightByte ? -1 : 1;
    }
    ++leftAt;
    ++rightAt;
  }
  // At least one text is used up here: "1.2" against "1.2.0" leaves ".0" on the right and gives
  // -1.
  const bool leftDone = leftAt >= left.size();
  const bool rightDone = rightAt >= right.size();
  if (leftDone == rightDone) {
    return 0;
  }
  return leftDone ? -1 : 1;
}

std::string asciiLowercased(std::string_view text) {
  std::string lowered(text);
  for (char& character : lowered) {
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  return lowered;
}

}  // namespace kz
