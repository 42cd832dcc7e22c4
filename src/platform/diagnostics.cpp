/*
 * Hands each reported line to one process-wide sink, or to standard error when none is set, with
 * one mutex guarding both the swap of sinks and their use.
 */
#include "platform/diagnostics.h"

#include <iostream>
#include <mutex>
#include <utility>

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
  // The sink runs with the mutex held, so it must not report a diagnostic itself.
  if (currentSink()) {
    currentSink()(line);
  } else {
    std::cerr << line << std::endl;
  }
}

ScopedDiagnosticSink::ScopedDiagnosticSink(DiagnosticSink sink) {
  std::lock_guard lock(sinkMutex);
  previous_ = std::exchange(currentSink(), std::move(sink));
}

ScopedDiagnosticSink::~ScopedDiagnosticSink() {
  std::lock_guard lock(sinkMutex);
  currentSink() = std::move(previous_);
}

}  // namespace kz::platform
