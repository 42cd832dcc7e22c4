/*
 * Finds the index entries whose pattern fits a package name and returns them in ranked order. The
 * constructor splits the patterns and notes which alternatives can be compared without an
 * expression. Each lookup then builds one request, holding the name in both forms and the
 * deadline, and passes it through the alternatives, from the cheap comparisons to the ICU engine.
 * Compiled expressions and the verdict that one is unusable outlive the request, so a lookup
 * changes the object. The clock is held by reference and must outlive the matcher.
 */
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
  // Bytes outside ASCII fail, which sends such names to ICU, where a dot covers a whole character
  // instead of one byte.
  return std::all_of(text.begin(), text.end(), [](char c) { return isPlainNameCharacter(c) || c == '.'; });
}

std::vector<std::string> alternativesOf(const std::string& pattern, std::size_t maxAlternatives) {
  std::vector<std::string> alternatives;
  size_t start = 0;
  // Empty pieces are dropped and don't count towards the limit: "a|| b" gives "a" and "b". After
  // the last piece, start is one past the size, which ends the loop.
  while (start <= pattern.size() && alternatives.size() < maxAlternatives) {
    const size_t bar = std::min(pattern.find('|', start), pattern.size());
    std::string piece = trimmedWhiteSpaceAndNewlines(std::string_view(pattern).substr(start, bar - start));
    if (!piece.empty()) {
      alternatives.push_back(std::move(piece));
    }
    start = bar + 1;
  }
  return alternatives;
}

// A dot stands for exactly one byte here, so the lengths must be equal: "com.a.b" fits "com_a-b"
// but not "com.a.bc".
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

std::unique_ptr<icu::RegexMatcher> compileAnchored(const std::string& alternative, std::int32_t stepLimit) {
  UErrorCode status = U_ZERO_ERROR;
  // The alternative has no "|" of its own after the split, so both anchors apply to all of it; in
  // "^a|b$" each would bind one side only.
  auto matcher = std::make_unique<icu::RegexMatcher>(icu::UnicodeString::fromUTF8("^" + alternative + "$"), 0, status);
  if (U_FAILURE(status)) {
    return nullptr;
  }
  matcher->setTimeLimit(stepLimit, status);
  return U_SUCCESS(status) ? std::move(matcher) : nullptr;
}

}  // namespace

// Most patterns are package names whose dots stand for any character: those compare byte by byte against plain
// names; the others run in ICU.
struct PackageNameMatcher::Alternative {
  enum class State { notCompiled, compiled, unusable };

  std::string text;
  bool plainPattern = false;
  State state = State::notCompiled;            // unusable: it did not compile, or it ran out of steps
  std::unique_ptr<icu::RegexMatcher> matcher;  // when compiled
};

struct PackageNameMatcher::CompiledEntry {
  std::vector<Alternative> alternatives;
  // Length of the whole pattern, not of the alternative that matched; used to rank entries of
  // equal priority.
  std::size_t patternLength = 0;
};

// State of a single lookup. It refers to the caller's name, so it must not outlive the call.
struct PackageNameMatcher::Request {
  const std::string& packageName;
  bool plainName;
  icu::UnicodeString subject;
  const platform::Clock& clock;
  platform::TimePoint deadline;
  bool budgetSpent = false;

  bool outOfTime() {
    // Once spent, the budget stays spent and the clock is no longer read.
    budgetSpent = budgetSpent || clock.now() >= deadline;
    return budgetSpent;
  }
};

PackageNameMatcher::PackageNameMatcher(std::vector<KMPIndexEntry> entries, const platform::Clock& clock,
                                       Reports reports, Limits limits)
    : entries_(std::move(entries)), clock_(clock), reports_(std::move(reports)), limits_(limits) {
  // compiled_ and entries_ share their indexes: the entry at 3 belongs to the alternatives at 3.
  // Both must keep the same order.
  compiled_.reserve(entries_.size());
  for (const auto& entry : entries_) {
    CompiledEntry compiled;
    compiled.patternLength = graphemeClusterCount(entry.packageNamePattern);
    for (auto& text : alternativesOf(entry.packageNamePattern, limits_.maxAlternativesPerEntry)) {
      Alternative alternative;
      // Has to run before the next line moves the text away.
      alternative.plainPattern = isPlainName(text);
      alternative.text = std::move(text);
      compiled.alternatives.push_back(std::move(alternative));
    }
    compiled_.push_back(std::move(compiled));
  }
}

// Defined here because the nested types are complete only in this file, and destroying the vector
// of entries needs them complete.
PackageNameMatcher::~PackageNameMatcher() = default;

// The first two tests look at neither state nor budget, so exact and plain names are still found
// after the time is spent.
bool PackageNameMatcher::alternativeMatches(Alternative& alternative, Request& request) {
  if (alternative.text == request.packageName) {
    return true;
  }
  if (alternative.plainPattern && request.plainName) {
    return plainPatternMatches(alternative.text, request.packageName);
  }
  if (alternative.state == Alternative::State::unusable || request.outOfTime()) {
    return false;
  }
  return expressionMatches(alternative, request);
}

bool PackageNameMatcher::expressionMatches(Alternative& alternative, Request& request) {
  std::unique_ptr<icu::RegexMatcher> temporary;
  // Points either to the kept matcher or to the temporary one, which lives until this call
  // returns.
  icu::RegexMatcher* matcher = alternative.matcher.get();
  if (alternative.state == Alternative::State::notCompiled) {
    temporary = compileAnchored(alternative.text, limits_.expressionStepLimit);
    if (!temporary) {
      alternative.state = Alternative::State::unusable;
      return false;
    }
    matcher = temporary.get();
    // Past the limit the state stays notCompiled, so the next use compiles again. Moving the
    // unique_ptr does not move the matcher itself, so the raw pointer stays valid.
    if (keptExpressions_ < limits_.maxKeptExpressions) {
      ++keptExpressions_;
      alternative.state = Alternative::State::compiled;
      alternative.matcher = std::move(temporary);
    }
  }
  // The engine asks after every step whether to go on, so one long match cannot overrun the budget either.
  UErrorCode status = U_ZERO_ERROR;
  // Set for each match because the context is the address of this request, while a kept matcher
  // lasts longer. A stop by the callback gives a status other than the time-out below, so a spent
  // budget doesn't switch the expression off.
  matcher->setMatchCallback(
      [](const void* context, int32_t) -> UBool {
        return !static_cast<Request*>(const_cast<void*>(context))->outOfTime();
      },
      &request, status);
  matcher->reset(request.subject);
  const bool found = matcher->find(status);
  if (status == U_REGEX_TIME_OUT) {
    alternative.state = Alternative::State::unusable;
    alternative.matcher.reset();
    if (reports_.timedOut) {
      reports_.timedOut(alternative.text);
    }
    return false;
  }
  // Any other failure counts as no match for this request only; the alternative keeps its state.
  return U_SUCCESS(status) && found;
}

std::vector<KMPIndexEntry> PackageNameMatcher::matchingEntries(const std::string& packageName) {
  Request request{packageName, isPlainName(packageName), icu::UnicodeString::fromUTF8(packageName), clock_,
                  clock_.now() + limits_.requestBudget};
  std::vector<std::size_t> matching;
  for (std::size_t index = 0; index < compiled_.size(); ++index) {
    auto& alternatives = compiled_[index].alternatives;
    // Stops at the first alternative that fits, so an entry is listed once however many of them
    // match.
    if (std::any_of(alternatives.begin(), alternatives.end(),
                    [&](Alternative& alternative) { return alternativeMatches(alternative, request); })) {
      matching.push_back(index);
    }
  }
  if (request.budgetSpent && reports_.budgetSpent) {
    reports_.budgetSpent(packageName);
  }
  // A missing priority counts as 0, so 5 comes before none, and none before -1. Entries equal in
  // all three criteria keep their index order.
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
