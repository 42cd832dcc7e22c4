// The exit-time leak check of the address-sanitized processes that load the web engine or GTK's dialogs: the client
// and the tests and fixtures that build web views or open a file chooser (cmake/Sanitizers.cmake).
//
// The libraries keep blocks of their own until the process ends, held only from their own heaps or dropped by their
// own code: the web engine's JavaScript context and the objects a web view makes as it is built, the tree paths,
// lists and dates GTK's file chooser drops as it draws and answers. A suppression cannot tell those from our leaks:
// it matches any frame of the stack, and a block our signal handler or result callback allocated holds the library's
// frames below ours, while a block a library made for us and we never released holds only the library's frames
// above ours. This check tells them apart by the frames around the first frame of our sources:
// - a leak is a library's own when the function that frame called only turns GLib's main loop: our main loop is all
//   of ours on the stack, and the library allocated the block in an event it handles for itself;
// - it is the engine's own when its stack reaches the engine's library before any frame of ours, unless that frame
//   called one of the engine's functions that hand their caller what they made (webkit_user_script_new,
//   webkit_uri_for_display: every one the engine's interface description marks as the caller's): that is ours to
//   release;
// - it is a library's own when no frame of ours is on its stack and the loader made it, running a library's
//   constructor as the program started (GLib's first quark table, which GLib replaces and leaves unfreed on purpose
//   once a process has interned more names than it holds);
// - anything else is ours: our callback allocated it, or our code asked a library for it.
// GIO reads file information in worker threads of its own, whose stacks hold GIO's frames alone, whoever asked for
// it; what GIO hands over to a library is left out when it is handed over (g_file_query_info_finish below), so a leak
// with no frame of ours outside the engine is ours (tests/leak_check_fixture/file_chooser.cpp).
//
// So this check runs the leak checker itself at exit with its output kept aside, leaves out the libraries' own leaks,
// and reports the rest as the leak checker does, ending the process with the sanitizer's exit code. The leak checker's
// own check then stands down. Anything else the kept output holds (a message another thread wrote meanwhile, the
// leak checker's own fatal error) is passed on as written.
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

#include <dlfcn.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#if !defined(KZ_LEAK_FILTER_SOURCE_DIR) || !defined(KZ_LEAK_FILTER_SOURCE_DIR_FROM_BUILD)
#error "KZ_LEAK_FILTER_SOURCE_DIR[_FROM_BUILD] name the project's source folder, whose frames are ours"
#endif
#if !defined(KZ_LEAK_FILTER_ENGINE_HANDOVERS)
#error "KZ_LEAK_FILTER_ENGINE_HANDOVERS names the list of the engine's functions that hand over what they made"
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

// The function a frame is in ("#3 0x... in webkit_user_script_new (/lib/...)"); empty where it has no name.
std::string_view functionOf(std::string_view frame) {
  const auto in = frame.find(" in ");
  if (in == std::string_view::npos) {
    return {};
  }
  const std::string_view rest = frame.substr(in + 4);
  return rest.substr(0, rest.find(' '));
}

bool isOurs(std::string_view frame) {
  for (std::string_view folder : kSourceFolders) {
    if (frame.find(folder) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool isTheEngines(std::string_view frame) { return frame.find(kEngineLibrary) != std::string_view::npos; }

// The loader's running of a library's constructors as the program starts.
bool runsALibrarysConstructor(std::string_view frame) { return functionOf(frame) == "_dl_init"; }

// GLib's functions that turn the main loop, which our code calls to wait for events.
bool turnsTheMainLoop(std::string_view frame) {
  const std::string_view function = functionOf(frame);
  return frame.find("/libglib-2.0.so") != std::string_view::npos &&
         (function == "g_main_loop_run" || function == "g_main_context_iteration");
}

// The engine's functions that hand their caller what they made (a user script, an address's text, a script's result,
// a list whose cells are the caller's, an error), from the engine's own interface description (cmake/Sanitizers.cmake).
constexpr std::string_view kEngineHandovers[] = {
#include KZ_LEAK_FILTER_ENGINE_HANDOVERS
};

bool handsItsCallerWhatItMade(std::string_view frame) {
  const std::string_view function = functionOf(frame);
  return isTheEngines(frame) && std::find(std::begin(kEngineHandovers), std::end(kEngineHandovers), function) !=
                                    std::end(kEngineHandovers);
}

// Whether a leak is a library's own, by its stack (from the allocation down to the thread's start):
// - the first frame of ours only turns the main loop: the library allocated it in an event it handles for itself
//   (the toolkit's file chooser drawing its rows, the engine's timers), our main loop is all of ours below;
// - the stack reaches the engine before any frame of ours, unless our frame asked the engine for something it hands
//   over (a user script or an address's text we never release is our leak, though only the engine's frames made it).
// A stack with no frame of ours is the engine's own when it passes through the engine, a library's own when the loader
// made it running the library's constructor, and ours otherwise (a block made in a thread of a library's that was
// handed to our code: what GIO's workers hand to the toolkit is left out as it is handed over instead, by the
// g_file_query_info_finish below).
bool isALibrarysOwn(const std::vector<std::string>& leak) {
  std::vector<std::string_view> frames;
  for (const std::string& line : leak) {
    if (isFrame(line)) {
      frames.push_back(line);
    }
  }
  std::size_t ours = 0;
  while (ours < frames.size() && !isOurs(frames[ours])) {
    ++ours;
  }
  bool engineFirst = false;
  bool madeAtLoad = false;
  for (std::size_t index = 0; index < ours; ++index) {
    engineFirst = engineFirst || isTheEngines(frames[index]);
    madeAtLoad = madeAtLoad || runsALibrarysConstructor(frames[index]);
  }
  if (ours == frames.size()) {
    return engineFirst || madeAtLoad;
  }
  if (ours == 0) {
    return engineFirst;
  }
  const std::string_view called = frames[ours - 1];
  return turnsTheMainLoop(called) || (engineFirst && !handsItsCallerWhatItMade(called));
}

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

// GIO reads a file's information in a worker thread of its own and hands it to whoever finishes the query: a leak of
// it has GIO's worker alone on its stack, whoever dropped it. What GIO hands to a library (the toolkit's file chooser
// drops some of its answers) is left out of the leak check as it is handed over; what it hands to our code stays
// checked, and a block our callback drops is reported as ours (tests/leak_check_fixture/file_chooser.cpp).
extern "C" GFileInfo* g_file_query_info_finish(GFile* file, GAsyncResult* result, GError** error) {
  using Finish = GFileInfo* (*)(GFile*, GAsyncResult*, GError**);
  static const auto gioFinish = reinterpret_cast<Finish>(::dlsym(RTLD_NEXT, "g_file_query_info_finish"));
  GFileInfo* information = gioFinish(file, result, error);
  Dl_info caller{};
  Dl_info ourProgram{};
  const bool callerKnown = ::dladdr(__builtin_return_address(0), &caller) != 0;
  const bool programKnown = ::dladdr(reinterpret_cast<void*>(&checkForLeaksOfOurs), &ourProgram) != 0;
  if (information != nullptr && callerKnown && programKnown && caller.dli_fbase != ourProgram.dli_fbase) {
    __lsan_ignore_object(information);
  }
  return information;
}

// The leak checker asks this before each check: after ours, its own exit-time check has nothing left to do.
extern "C" int __lsan_is_turned_off() { return checkDone ? 1 : 0; }
