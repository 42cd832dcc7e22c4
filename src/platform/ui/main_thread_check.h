#pragma once

namespace kz::platform::ui {

// The model's mutators run on the main thread only: a call from elsewhere stops the process (once a main queue is
// installed; before that there is only one thread that matters).
void checkMainThread(const char* function);

}  // namespace kz::platform::ui
