#pragma once

#include "platform/ui/text_metrics.h"

namespace kz::platform::gtk {

// Measures text as the host's labels draw it: the desktop's font through Pango, the model's point size and weight.
ui::TextMeasurer pangoTextMeasurer();
// Measures text wrapped into a width as the host's wrapping labels lay it out (between words, a word wider than the
// line between its characters).
ui::WrappedTextMeasurer pangoWrappedTextMeasurer();

// How the host's wrapping labels break their lines.
inline constexpr int kLabelWrapMode = 2;  // PANGO_WRAP_WORD_CHAR

}  // namespace kz::platform::gtk
