#pragma once

#include <functional>
#include <string_view>

namespace kz::platform {

// Where the platform layer reports problems it handles itself (a corrupt defaults file, a failed clean-up). Goes to
// standard error until the application installs a sink of its own.
using DiagnosticSink = std::function<void(std::string_view line)>;

void reportDiagnostic(std::string_view line);
void setDiagnosticSink(DiagnosticSink sink);

}  // namespace kz::platform
