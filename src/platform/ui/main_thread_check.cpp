/*
 * Hands the caller's function name to the main queue's thread check, if one is installed.
 */
#include "platform/ui/main_thread_check.h"

#include "platform/main_queue.h"

namespace kz::platform::ui {

void checkMainThread(const char* function) {
  if (const MainQueue* queue = MainQueue::shared()) {
    requireMainThread(*queue, function);
  }
}

}  // namespace kz::platform::ui
