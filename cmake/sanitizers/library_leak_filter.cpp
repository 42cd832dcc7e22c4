// The exit-time leak check of the address-sanitized processes that load the web engine or GTK's dialogs: the client
// and the tests and fixtures that build web views or open a file chooser (cmake/Sanitizers.cmake).
//
// The engine keeps blocks of its own until the process ends (the JavaScript context it hands results and messages
// through, the objects a web view makes as it is built), held only from its own heap, which the leak checker does
// not read. A suppression cannot tell those from a block our code leaks inside one of the engine's callbacks: a
// suppression matches any frame of the stack, and the stack of a block our signal handler or result callback
// allocated holds the engine's frames below ours. This check tells them apart by the order of the frames: a leak is
// the engine's own when its stack reaches the engine's library before any frame of our sources, and ours when a frame
// of our sources comes first (our callback, or our code that asked a library for the block).
//
// GTK's file chooser asks GIO for the file information of the folders it shows, which GIO reads in a worker thread of
// its own, and drops one of the answers unreleased. That block's stack is GIO's worker alone: GLib's, GObject's and
// GIO's frames from the thread's start, with no frame a suppression could name that our code would not share (the
// frames are GIO's unnamed internals and GObject's constructor). This check leaves out such a leak, made wholly in a
// thread GLib started: our code hands no work to GIO's worker threads, and a block of ours that GIO allocates, in our
// thread or in a callback of ours, holds our frames or the caller's (tests/leak_check_fixture/file_chooser.cpp).
//
// So this check runs the leak checker itself at exit with its output kept aside, leaves out the libraries' own leaks,
// and reports the rest as the leak checker does, ending the process with the sanitizer's exit code. The leak checker's
// own check then stands down. Anything else the kept output holds (a message another thread wrote meanwhile, the
// leak checker's own fatal error) is passed on as written.
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#if !defined(KZ_LEAK_FILTER_SOURCE_DIR) || !defined(KZ_LEAK_FILTER_SOURCE_DIR_FROM_BUILD)
#error "KZ_LEAK_FILTER_SOURCE_DIR[_FROM_BUILD] name the project's source folder, whose frames are ours"
#endif

namespace {

constexpr std::string_view kEngineLibrary = "libwebkitgtk-6.0.so";
// A frame of ours names its source file in the project's source and test folders: by its whole path, or, where the
// compiler was given paths relative to the build folder (as ccache does under a base folder), by that relative path.
constexpr std::string_view kSourceFolders[] = {
    " " KZ_LEAK_FILTER_SOURCE_DIR "/src/", " " KZ_LEAK_FILTER_SOURCE_DIR "/tests/",
    " " KZ_LEAK_FILTER_SOURCE_DIR_FROM_BUILD "/src/", " " KZ_LEAK_FILTER_SOURCE_DIR_FROM_BUILD "/tests/"};
// AddressSanitizer's `exitcode` option, which the sanitized runs leave at its default.
constexpr int kSanitizerExitCode = 1;

bool checkDone = false;
int keptOutput = -1;
int standardError = -1;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isFrame(std::string_view line) {
  const auto first = line.find_first_not_of(' ');
  return first != std::string_view::npos && line[first] == '#';
}

bool isLeakHeading(std::string_view line) {
  return startsWith(line, "Direct leak of ") || startsWith(line, "Indirect leak of ");
}

// Whether a leak's stack (its heading and frames) reaches the engine before any frame of our sources.
bool isTheEnginesOwn(const std::vector<std::string>& leak) {
  for (const std::string& line : leak) {
    if (!isFrame(line)) {
      continue;
    }
    for (std::string_view folder : kSourceFolders) {
      if (line.find(folder) != std::string::npos) {
        return false;
      }
    }
    if (line.find(kEngineLibrary) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Whether a leak's stack lies wholly in a worker thread of GLib's: the sanitizer's allocator, then only GLib's,
// GObject's and GIO's frames, down to the thread's start.
bool isGLibWorkersOwn(const std::vector<std::string>& leak) {
  constexpr std::string_view kGLibLibraries[] = {"/libglib-2.0.so", "/libgobject-2.0.so", "/libgio-2.0.so"};
  bool startsAThread = false;
  bool inGio = false;
  for (const std::string& line : leak) {
    if (!isFrame(line)) {
      continue;
    }
    if (line.find("/asan/asan_malloc_linux.cpp:") != std::string::npos) {
      continue;
    }
    if (line.find(" in start_thread ") != std::string::npos || line.find(" in clone") != std::string::npos) {
      startsAThread = true;
      continue;
    }
    inGio = inGio || line.find("/libgio-2.0.so") != std::string::npos;
    bool inGLib = false;
    for (std::string_view library : kGLibLibraries) {
      inGLib = inGLib || line.find(library) != std::string::npos;
    }
    if (!inGLib || startsAThread) {
      return false;
    }
  }
  return startsAThread && inGio;
}

bool isALibrarysOwn(const std::vector<std::string>& leak) { return isTheEnginesOwn(leak) || isGLibWorkersOwn(leak); }

struct LeakTotals {
  unsigned long long bytes = 0;
  unsigned long long allocations = 0;
};

void addHeadingTo(LeakTotals& totals, const std::string& heading) {
  unsigned long long bytes = 0;
  unsigned long long allocations = 0;
  const auto of = heading.find(" of ");
  if (std::sscanf(heading.c_str() + of + 4, "%llu byte(s) in %llu object(s)", &bytes, &allocations) == 2) {
    totals.bytes += bytes;
    totals.allocations += allocations;
  }
}

std::string readAll(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[8192];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const auto stop = end == std::string::npos ? text.size() : end;
    lines.emplace_back(text, start, stop - start);
    start = stop + 1;
  }
  return lines;
}

// The kept output without the libraries' own leaks, its summary counting only the leaks left; empty when the
// libraries' own leaks were all it reported.
struct FilteredReport {
  std::string text;
  bool leaksLeft = false;
};

FilteredReport withoutTheLibrariesOwnLeaks(const std::string& output) {
  const std::vector<std::string> lines = linesOf(output);
  std::vector<std::string> kept;
  LeakTotals totals;
  bool reportStarted = false;
  for (std::size_t index = 0; index < lines.size();) {
    if (!isLeakHeading(lines[index])) {
      if (startsWith(lines[index], "SUMMARY: ")) {
        kept.push_back("SUMMARY: AddressSanitizer: " + std::to_string(totals.bytes) + " byte(s) leaked in " +
                       std::to_string(totals.allocations) + " allocation(s).");
      } else {
        reportStarted = reportStarted || lines[index].find("ERROR: LeakSanitizer") != std::string::npos;
        kept.push_back(lines[index]);
      }
      ++index;
      continue;
    }
    std::vector<std::string> leak{lines[index++]};
    while (index < lines.size() && !lines[index].empty()) {
      leak.push_back(lines[index++]);
    }
    if (index < lines.size()) {
      leak.emplace_back();  // the blank line after the leak's stack
      ++index;
    }
    if (!isALibrarysOwn(leak)) {
      addHeadingTo(totals, leak.front());
      kept.insert(kept.end(), leak.begin(), leak.end());
    }
  }
  FilteredReport report;
  report.leaksLeft = totals.allocations > 0;
  for (const std::string& line : kept) {
    // With no leak of ours left, the report's own lines go; any other line stays.
    const bool reportLine = line.find("LeakSanitizer") != std::string::npos || startsWith(line, "SUMMARY: ") ||
                            startsWith(line, "=====") || line.empty();
    if (report.leaksLeft || !reportStarted || !reportLine) {
      report.text += line + "\n";
    }
  }
  return report;
}

void restoreStandardError() {
  if (standardError >= 0) {
    ::dup2(standardError, STDERR_FILENO);
    ::close(standardError);
    standardError = -1;
  }
}

// The leak checker can fail fatally (its tracer crashing) while its output goes aside: the output is passed on
// before the process dies, so what ended it is seen.
void passOnKeptOutputBeforeDying() {
  if (keptOutput < 0) {
    return;
  }
  restoreStandardError();
  writeAll(STDERR_FILENO, readAll(keptOutput));
  ::close(keptOutput);
  keptOutput = -1;
}

void checkForLeaksOfOurs() {
  char path[] = "/tmp/kz-leak-check-XXXXXX";
  keptOutput = ::mkstemp(path);
  if (keptOutput < 0) {
    return;  // the leak checker's own check at exit reports everything
  }
  ::unlink(path);
  std::fflush(stderr);
  standardError = ::dup(STDERR_FILENO);
  ::dup2(keptOutput, STDERR_FILENO);
  __sanitizer_set_death_callback(passOnKeptOutputBeforeDying);
  const bool leaked = __lsan_do_recoverable_leak_check() != 0;
  checkDone = true;
  restoreStandardError();
  const std::string output = readAll(keptOutput);
  ::close(keptOutput);
  keptOutput = -1;
  __sanitizer_set_death_callback(nullptr);
  if (!leaked) {
    writeAll(STDERR_FILENO, output);
    return;
  }
  const FilteredReport report = withoutTheLibrariesOwnLeaks(output);
  writeAll(STDERR_FILENO, report.text);
  if (report.leaksLeft) {
    std::_Exit(kSanitizerExitCode);
  }
}

// Registered after the sanitizer's own exit-time check, so it runs before it.
[[maybe_unused]] const bool registered = std::atexit(checkForLeaksOfOurs) == 0;

}  // namespace

// The leak checker asks this before each check: after ours, its own exit-time check has nothing left to do.
extern "C" int __lsan_is_turned_off() { return checkDone ? 1 : 0; }
