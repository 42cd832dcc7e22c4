#pragma once

#include "keymapping/key_mapping_files.h"
#include "platform/clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kz {

// What matching may spend on an index from outside.
struct PackageNameMatcherLimits {
  // Real entries name a handful of packages; the rest of a longer pattern is ignored.
  std::size_t maxAlternativesPerEntry = 64;
  // Steps of the expression engine one match may take (ICU counts them in units of roughly a millisecond).
  std::int32_t expressionStepLimit = 20;
  // What one request may spend on compiling and running expressions, read from the clock.
  platform::Duration requestBudget = std::chrono::milliseconds(500);
  // Compiled expressions kept between requests; beyond them an expression is compiled for each use.
  std::size_t maxKeptExpressions = 4096;
};

// Who is told when matching gives up on an expression.
struct PackageNameMatcherReports {
  // Told the pattern of an expression that ran out of steps.
  std::function<void(const std::string& alternative)> timedOut;
  // Told, once per request, the package name whose request spent its budget.
  std::function<void(const std::string& packageName)> budgetSpent;
};

// The index of a loaded package, ready to match package names. Each entry's pattern is split at "|" into
// alternatives; an alternative matches the whole name exactly or as an anchored expression (one that does not
// compile matches only itself). Patterns come from outside, so the work is bounded three ways: an entry keeps only
// its first alternatives, each expression runs under a step limit (one that runs out is switched off for the life
// of the index), and a request stops trying expressions once its time budget is spent. Expressions are compiled
// when first needed, and only so many are kept. Not thread-safe: the plan store uses it on its work queue only.
class PackageNameMatcher {
 public:
  using Limits = PackageNameMatcherLimits;
  using Reports = PackageNameMatcherReports;

  PackageNameMatcher(std::vector<KMPIndexEntry> entries, const platform::Clock& clock, Reports reports = {},
                     Limits limits = Limits());
  ~PackageNameMatcher();
  PackageNameMatcher(const PackageNameMatcher&) = delete;
  PackageNameMatcher& operator=(const PackageNameMatcher&) = delete;

  const std::vector<KMPIndexEntry>& entries() const { return entries_; }

  // The entries that match, highest priority first, then the longer pattern (in characters), then by file name.
  std::vector<KMPIndexEntry> matchingEntries(const std::string& packageName);

 private:
  struct Alternative;
  struct CompiledEntry;
  struct Request;

  bool alternativeMatches(Alternative& alternative, Request& request);
  bool expressionMatches(Alternative& alternative, Request& request);

  std::vector<KMPIndexEntry> entries_;
  std::vector<CompiledEntry> compiled_;
  const platform::Clock& clock_;
  Reports reports_;
  Limits limits_;
  std::size_t keptExpressions_ = 0;
};

}  // namespace kz
