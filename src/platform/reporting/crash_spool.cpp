/*
 * Saves one prepared event to disk when a fatal signal arrives. Constructing the spool fixes both
 * file paths and installs the handlers; update() then copies event text into one of two static
 * slots and publishes its index through currentSlot. On a signal, onFatalSignal writes the
 * published text with the signal and time, restores the earlier handler and raises the signal
 * again. This state is static, so two spools cannot be armed side by side, and until the first
 * update a crash leaves no file.
 */
#include "platform/reporting/crash_spool.h"

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/reporting/event.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kz::platform::reporting {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

const char* signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "SIGNAL";
  }
}

// Everything the handler touches lives in static storage, prepared outside the handler.
struct Slot {
  char text[CrashSpool::kCapacity];
  size_t length = 0;
};
Slot slots[2];
std::atomic<int> currentSlot{-1};
std::atomic<bool> handling{false};
char temporaryPath[PATH_MAX];
char finalPath[PATH_MAX];
const Clock* crashClock = nullptr;
struct sigaction previousActions[NSIG];
// A thread that ran out of stack has no room left for a handler, so the handler runs on this one.
// The constructor registers it for its own thread only.
alignas(16) char alternateStack[64 * 1024];

// A signal may interrupt a thread inside an atomic operation; if that used a lock, the handler
// could block forever.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void writeAll(int fd, const char* data, size_t length) { platform::writeFully(fd, std::string_view(data, length)); }

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Fills the digits from the end: -42 puts '2' at index 23, '4' at 22 and '-' at 21, then writes 3
// characters from 21. Negating as unsigned also works for the smallest long long, and the do loop
// gives 0 its one digit.
void writeInteger(int fd, long long value) {
  char digits[24];
  size_t count = 0;
  const bool negative = value < 0;
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
  do {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) {
    digits[sizeof digits - 1 - count++] = '-';
  }
  writeAll(fd, digits + sizeof digits - count, count);
}

void writeCrashEvent(int signalNumber) {
  const int slot = currentSlot.load();
  if (slot < 0) {
    return;
  }
  int fd = ::open(temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  // The prepared text is a JSON object without its closing brace.
  writeAll(fd, slots[slot].text, slots[slot].length);
  // The leading comma needs at least one member before it, which eventBody provides.
  writeText(fd, ",\"exception\":{\"type\":\"");
  writeText(fd, signalName(signalNumber));
  writeText(fd, "\",\"value\":\"Fatal signal ");
  writeInteger(fd, signalNumber);
  writeText(fd, "\"},\"timestamp\":");
  if (crashClock != nullptr) {
    writeInteger(fd, std::chrono::duration_cast<std::chrono::seconds>(crashClock->wallNow().time_since_epoch()).count());
  } else {
    writeText(fd, "0");
  }
  writeText(fd, "}");
  ::close(fd);
  // Only a complete event gets its final name, so a half-written one is never sent.
  ::rename(temporaryPath, finalPath);
}

void onFatalSignal(int signalNumber) {
  // Only the first fatal signal writes; a second one, from another thread or from the writing
  // itself, goes straight to the earlier handler.
  if (!handling.exchange(true)) {
    writeCrashEvent(signalNumber);
  }
  // Hand the signal back to whatever was there before; it is delivered again once this handler returns.
  ::sigaction(signalNumber, &previousActions[signalNumber], nullptr);
  ::raise(signalNumber);
}

bool copyPath(char (&target)[PATH_MAX], const std::filesystem::path& path) {
  const std::string text = path.string();
  if (text.size() >= PATH_MAX) {
    return false;
  }
  std::memcpy(target, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

CrashSpool::CrashSpool(std::filesystem::path folder, const Clock& clock) : eventID_(newEventID()) {
  // What is spooled is sent and then removed: the folder is the client's own, never a link to one of the user's.
  if (auto aside = setAsideUnlessFolder(folder, clock.wallNow()); aside.ok() && *aside) {
    reportDiagnostic(
        fmt::format("error reporting: {} was no folder and was kept as {}", folder.string(), (*aside)->string()));
  }
  (void)ensurePrivateFolder(folder);
  currentSlot.store(-1);
  handling.store(false);
  crashClock = &clock;
  // A path that is too long ends the set-up here, before any handler is installed.
  if (!copyPath(temporaryPath, folder / (eventID_ + ".partial")) || !copyPath(finalPath, folder / (eventID_ + ".json"))) {
    return;
  }
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kFatalSignals) {
    ::sigaction(signalNumber, &action, &previousActions[signalNumber]);
  }
}

CrashSpool::~CrashSpool() {
  for (int signalNumber : kFatalSignals) {
    ::sigaction(signalNumber, &previousActions[signalNumber], nullptr);
  }
  currentSlot.store(-1);
  crashClock = nullptr;
}

bool CrashSpool::update(const std::string& eventObjectText) {
  if (eventObjectText.size() < 2 || eventObjectText.back() != '}' || eventObjectText.size() > kCapacity) {
    return false;
  }
  std::lock_guard lock(mutex_);
  // The text goes to the slot not in use, 0 then 1 then 0, and the index changes last, so a signal
  // during the copy still finds the previous event.
  const int next = currentSlot.load() == 0 ? 1 : 0;
  // Leaves out the closing brace, which writeCrashEvent adds after its own members: {"a":1} has 7
  // characters and 6 are kept.
  const size_t length = eventObjectText.size() - 1;
  std::memcpy(slots[next].text, eventObjectText.data(), length);
  slots[next].length = length;
  currentSlot.store(next);
  return true;
}

}  // namespace kz::platform::reporting
