#pragma once

#include "foundation/print_line.h"
#include "platform/clock.h"
#include "platform/net.h"

#include <memory>
#include <mutex>
#include <string>

namespace kz {

// Request lines waiting to be printed together, a short moment after the first of them: one write for the lines
// of many connections rather than one per connection, which under load costs more than serving the request.
class RequestLineBatch {
 public:
  static constexpr platform::Duration kLineBatchDelay = std::chrono::milliseconds(10);

  // The batches wait on the network thread.
  RequestLineBatch(PrintLine print, platform::NetworkThread& network);
  RequestLineBatch(const RequestLineBatch&) = delete;
  RequestLineBatch& operator=(const RequestLineBatch&) = delete;

  // Prints the line together with the others of a short moment (from the network thread). Any thread.
  void add(std::string line);
  // Prints what waits at once; a batch still due afterwards prints nothing, as what it would print through may be
  // gone. Waits for a print under way.
  void close();

 private:
  struct PendingLines {
    std::mutex lock;
    std::string text;
    bool flushDue = false;
    // The server is gone: a batch still due prints nothing, as what it would print through may be gone too.
    bool closed = false;
  };
  // Prints under the batch's lock, so that the server's end waits for a print under way.
  static void printPendingLines(PendingLines& pending, const PrintLine& print, bool closing = false);

  PrintLine print_;
  platform::NetworkThread& network_;
  std::shared_ptr<PendingLines> pendingLines_ = std::make_shared<PendingLines>();
};

}  // namespace kz
