#include "platform/diagnostics.h"

#include <iostream>
#include <mutex>

namespace kz::platform {

namespace {
std::mutex sinkMutex;
DiagnosticSink& currentSink() {
  static DiagnosticSink sink;
  return sink;
}
}  // namespace

void reportDiagnostic(std::string_view line) {
  std::lock_guard lock(sinkMutex);
  if (currentSink()) {
    currentSink()(line);
  } else {
    std::cerr << line << std::endl;
  }
}

void setDiagnosticSink(DiagnosticSink sink) {
  std::lock_guard lock(sinkMutex);
  currentSink() = std::move(sink);
}

}  // namespace kz::platform
