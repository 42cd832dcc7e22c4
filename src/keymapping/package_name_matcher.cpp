#include "keymapping/package_name_matcher.h"

#include "keymapping/key_mapping_names.h"

#include <unicode/regex.h>

#include <algorithm>
#include <optional>

namespace kz {

namespace {

// Characters that mean themselves in an expression; "." stands for any one character but a line break.
bool isPlainNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// An ASCII name without line breaks, against which a plain pattern is compared byte by byte.
bool isPlainName(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return isPlainNameCharacter(c) || c == '.'; });
}

std::vector<std::string> alternativesOf(const std::string& pattern) {
  std::vector<std::string> alternatives;
  size_t start = 0;
  while (start <= pattern.size()) {
    const size_t bar = std::min(pattern.find('|', start), pattern.size());
    std::string piece = trimmedWhiteSpaceAndNewlines(std::string_view(pattern).substr(start, bar - start));
    if (!piece.empty()) {
      alternatives.push_back(std::move(piece));
    }
    start = bar + 1;
  }
  return alternatives;
}

}  // namespace

// One alternative of a pattern. Most patterns are package names whose dots stand for any character: those compare
// byte by byte against plain names; the others run in ICU.
struct PackageNameMatcherAlternative {
  std::string text;
  bool plainPattern = false;
  std::unique_ptr<icu::RegexMatcher> matcher;  // none: it did not compile, or it ran out of time
};

struct PackageNameMatcher::CompiledEntry {
  std::vector<PackageNameMatcherAlternative> alternatives;
  std::size_t patternLength = 0;
};

namespace {

std::unique_ptr<icu::RegexMatcher> compileAnchored(const std::string& alternative) {
  UErrorCode status = U_ZERO_ERROR;
  auto matcher = std::make_unique<icu::RegexMatcher>(icu::UnicodeString::fromUTF8("^" + alternative + "$"), 0, status);
  if (U_FAILURE(status)) {
    return nullptr;
  }
  matcher->setTimeLimit(PackageNameMatcher::kExpressionTimeLimit, status);
  return U_SUCCESS(status) ? std::move(matcher) : nullptr;
}

bool plainPatternMatches(const std::string& pattern, const std::string& name) {
  if (pattern.size() != name.size()) {
    return false;
  }
  for (std::size_t index = 0; index < pattern.size(); ++index) {
    if (pattern[index] != '.' && pattern[index] != name[index]) {
      return false;
    }
  }
  return true;
}

}  // namespace

PackageNameMatcher::PackageNameMatcher(std::vector<KMPIndexEntry> entries, TimeOutReport timedOut)
    : entries_(std::move(entries)), timedOut_(std::move(timedOut)) {
  compiled_.reserve(entries_.size());
  for (const auto& entry : entries_) {
    CompiledEntry compiled;
    compiled.patternLength = graphemeClusterCount(entry.packageNamePattern);
    for (auto& text : alternativesOf(entry.packageNamePattern)) {
      PackageNameMatcherAlternative alternative;
      alternative.plainPattern = isPlainName(text);
      if (!alternative.plainPattern) {
        alternative.matcher = compileAnchored(text);
      }
      alternative.text = std::move(text);
      compiled.alternatives.push_back(std::move(alternative));
    }
    compiled_.push_back(std::move(compiled));
  }
}

PackageNameMatcher::~PackageNameMatcher() = default;

std::vector<KMPIndexEntry> PackageNameMatcher::matchingEntries(const std::string& packageName) {
  const bool plainName = isPlainName(packageName);
  const auto subject = icu::UnicodeString::fromUTF8(packageName);
  auto matches = [&](PackageNameMatcherAlternative& alternative) {
    if (alternative.text == packageName) {
      return true;
    }
    if (alternative.plainPattern && plainName) {
      return plainPatternMatches(alternative.text, packageName);
    }
    if (alternative.plainPattern && !alternative.matcher) {
      // A plain pattern meets a name with other characters: only now is the expression needed.
      alternative.matcher = compileAnchored(alternative.text);
    }
    if (!alternative.matcher) {
      return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    alternative.matcher->reset(subject);
    const bool found = alternative.matcher->find(status);
    if (status == U_REGEX_TIME_OUT) {
      alternative.matcher.reset();
      alternative.plainPattern = false;
      if (timedOut_) {
        timedOut_(alternative.text);
      }
      return false;
    }
    return U_SUCCESS(status) && found;
  };

  std::vector<std::size_t> matching;
  for (std::size_t index = 0; index < compiled_.size(); ++index) {
    auto& alternatives = compiled_[index].alternatives;
    if (std::any_of(alternatives.begin(), alternatives.end(), matches)) {
      matching.push_back(index);
    }
  }
  std::stable_sort(matching.begin(), matching.end(), [this](std::size_t left, std::size_t right) {
    const auto leftPriority = entries_[left].priority.value_or(0);
    const auto rightPriority = entries_[right].priority.value_or(0);
    if (leftPriority != rightPriority) {
      return leftPriority > rightPriority;
    }
    if (compiled_[left].patternLength != compiled_[right].patternLength) {
      return compiled_[left].patternLength > compiled_[right].patternLength;
    }
    return plainTextLess(entries_[left].fileName, entries_[right].fileName);
  });
  std::vector<KMPIndexEntry> ordered;
  ordered.reserve(matching.size());
  for (const auto index : matching) {
    ordered.push_back(entries_[index]);
  }
  return ordered;
}

}  // namespace kz
