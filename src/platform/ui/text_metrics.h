#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/geometry.h"

#include <functional>
#include <string>

namespace kz::platform::ui {

// The size of one line of text in a font. A host that lays text out itself measures it as it draws it; the headless
// host (and a run without an application) uses an estimate from character classes: wide (CJK) characters one em,
// others about 0.6 em (0.62 for bold), one line 1.2 em high.
using TextMeasurer = std::function<Size(const std::string& text, const Font& font)>;

// The size of a text wrapped into a width, as a label of unlimited lines lays it out: a host measures it with the
// layout its labels draw with, so the lines it counts are the lines the label shows. The estimate breaks between
// words and between wide characters, never before closing punctuation, and cuts a word wider than the line.
using WrappedTextMeasurer = std::function<Size(const std::string& text, const Font& font, double width)>;

// As the host of the application set up now measures (Application::measureText); the estimate without one.
Size measureText(const std::string& text, const Font& font);
Size estimatedTextSize(const std::string& text, const Font& font);

Size measureWrappedText(const std::string& text, const Font& font, double width);
// The estimate measures each line it tries with measureLine.
Size estimatedWrappedTextSize(const std::string& text, const Font& font, double width,
                              const TextMeasurer& measureLine = estimatedTextSize);

// The text cut at its end, with "…", to the longest start (whole characters) that fits the width with the suffix
// after it; the text with the suffix when it fits whole.
std::string textFittingWidth(const std::string& text, const std::string& suffix, const Font& font, double width);
// The text cut at its end, with "…", to the longest start (whole characters) that, wrapped at the width, stays
// within the height; the text itself when it fits whole.
std::string textFittingHeight(const std::string& text, const Font& font, double width, double height);

}  // namespace kz::platform::ui
