#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/geometry.h"

#include <functional>
#include <string>

namespace kz::platform::ui {

// The size of one line of text in a font. A host that lays text out itself installs its measurer; until then (the
// headless host, tests) an estimate from character classes is used: wide (CJK) characters one em, others about
// 0.6 em (0.62 for bold), one line 1.2 em high.
using TextMeasurer = std::function<Size(const std::string& text, const Font& font)>;

Size measureText(const std::string& text, const Font& font);
// Installs the measurer for the process; an empty one restores the estimate.
void setTextMeasurer(TextMeasurer measurer);
Size estimatedTextSize(const std::string& text, const Font& font);

}  // namespace kz::platform::ui
