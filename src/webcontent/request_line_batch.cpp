#include "webcontent/request_line_batch.h"

#include <utility>

namespace kz {

RequestLineBatch::RequestLineBatch(PrintLine print, platform::NetworkThread& network)
    : print_(std::move(print)), network_(network) {}

// The lines of the requests served in one go leave in one write: a write per line, to a terminal or a pipe whose
// reader wakes for each, would cost more than serving the request.
void RequestLineBatch::add(std::string line) {
  bool firstOfBatch = false;
  {
    std::lock_guard lock(pendingLines_->lock);
    auto& text = pendingLines_->text;
    if (!text.empty()) {
      text += '\n';
    }
    text += line;
    firstOfBatch = !std::exchange(pendingLines_->flushDue, true);
  }
  if (firstOfBatch) {
    network_.runAfter(kLineBatchDelay, [weak = std::weak_ptr(pendingLines_), print = print_] {
      if (auto pending = weak.lock()) printPendingLines(*pending, print);
    });
  }
}

void RequestLineBatch::close() { printPendingLines(*pendingLines_, print_, true); }

void RequestLineBatch::printPendingLines(PendingLines& pending, const PrintLine& print, bool closing) {
  std::lock_guard lock(pending.lock);
  if (pending.closed) {
    return;
  }
  pending.closed = closing;
  pending.flushDue = false;
  if (!pending.text.empty()) {
    print(std::exchange(pending.text, std::string()));
  }
}

}  // namespace kz
