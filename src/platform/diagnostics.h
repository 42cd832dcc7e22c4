#pragma once

#include <functional>
#include <string_view>

namespace kz::platform {

// Where the platform layer reports problems it handles itself (a corrupt defaults file, a failed clean-up). Goes to
// standard error unless a sink is installed.
using DiagnosticSink = std::function<void(std::string_view line)>;

void reportDiagnostic(std::string_view line);

// Installs a sink for its own life (the client's root sends the lines into the application log), then puts back the
// one it replaced.
class ScopedDiagnosticSink {
 public:
  explicit ScopedDiagnosticSink(DiagnosticSink sink);
  ~ScopedDiagnosticSink();
  ScopedDiagnosticSink(const ScopedDiagnosticSink&) = delete;
  ScopedDiagnosticSink& operator=(const ScopedDiagnosticSink&) = delete;

 private:
  DiagnosticSink previous_;
};

}  // namespace kz::platform
