#pragma once

#include "platform/ui/text_metrics.h"

namespace kz::platform::gtk {

// Measures text as the host's labels draw it: the desktop's font through Pango, the model's point size and weight.
ui::TextMeasurer pangoTextMeasurer();

}  // namespace kz::platform::gtk
