#pragma once

#include <functional>
#include <string_view>

namespace kz::platform {

// Where the platform layer reports problems it handles itself (a corrupt defaults file, a failed clean-up). Goes to
// standard error until the application installs a sink of its own.
using DiagnosticSink = std::function<void(std::string_view line)>;

void reportDiagnostic(std::string_view line);
void setDiagnosticSink(DiagnosticSink sink);

// Installs a sink for its own life, then puts standard error back.
class ScopedDiagnosticSink {
 public:
  explicit ScopedDiagnosticSink(DiagnosticSink sink) { setDiagnosticSink(std::move(sink)); }
  ~ScopedDiagnosticSink() { setDiagnosticSink({}); }
  ScopedDiagnosticSink(const ScopedDiagnosticSink&) = delete;
  ScopedDiagnosticSink& operator=(const ScopedDiagnosticSink&) = delete;
};

}  // namespace kz::platform
