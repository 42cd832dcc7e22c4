#pragma once

#include "keymapping/key_mapping_files.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kz {

// The index of a loaded package with its package-name expressions compiled once, so a request costs one pass
// over the entries and compiles nothing. Each entry's pattern is split at "|" into alternatives; an alternative
// matches the whole name exactly or as an anchored expression (one that does not compile matches only itself).
// Patterns come from outside: each expression runs under a time limit, and one that runs out is switched off for
// the life of the index. Not thread-safe: the plan store uses it on its work queue only.
class PackageNameMatcher {
 public:
  // Steps of the expression engine one match may take (ICU counts them in units of roughly a millisecond).
  static constexpr std::int32_t kExpressionTimeLimit = 20;

  // Told the pattern of an expression that ran out of time.
  using TimeOutReport = std::function<void(const std::string& alternative)>;

  explicit PackageNameMatcher(std::vector<KMPIndexEntry> entries, TimeOutReport timedOut = nullptr);
  ~PackageNameMatcher();
  PackageNameMatcher(const PackageNameMatcher&) = delete;
  PackageNameMatcher& operator=(const PackageNameMatcher&) = delete;

  const std::vector<KMPIndexEntry>& entries() const { return entries_; }

  // The entries that match, highest priority first, then the longer pattern (in characters), then by file name.
  std::vector<KMPIndexEntry> matchingEntries(const std::string& packageName);

 private:
  struct CompiledEntry;

  std::vector<KMPIndexEntry> entries_;
  std::vector<CompiledEntry> compiled_;
  TimeOutReport timedOut_;
};

}  // namespace kz
