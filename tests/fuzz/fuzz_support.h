#pragma once

// What every fuzz target shares: the input as text, a failed invariant that stops the run the way a sanitizer
// report does (so libFuzzer keeps the input and the corpus replay fails), and a folder of its own for targets that
// read files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace kz::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void invariantFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
  std::abort();
}

// A folder for one process's files, made on first use beneath the system's temporary folder and removed at exit.
inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kz-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return std::filesystem::path(pattern);
  }();
  static const struct Remover {
    ~Remover() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } remover;
  return folder;
}

}  // namespace kz::fuzz

#define KZ_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::kz::fuzz::invariantFailed(#condition, __FILE__, __LINE__))
