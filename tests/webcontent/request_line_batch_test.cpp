#include "webcontent/request_line_batch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace kz {
namespace {

struct PrintedTexts {
  std::mutex lock;
  std::vector<std::string> texts;
  PrintLine printer() {
    return [this](const std::string& text) {
      std::lock_guard guard(lock);
      texts.push_back(text);
    };
  }
};

TEST(RequestLineBatch, LinesOfAMomentLeaveAsOneTextAndNothingAfterClosing) {
  PrintedTexts printed;
  platform::NetworkThread network;
  RequestLineBatch batch(printed.printer(), network);
  batch.add("📥 收到请求: GET /status");
  batch.add("http 发送响应 sendJSONResponse");
  batch.close();
  // Closing prints what waited, lines joined by line ends (in one text unless the batch's own flush came first).
  std::string joined;
  for (const std::string& text : printed.texts) {
    joined += (joined.empty() ? "" : "\n") + text;
  }
  EXPECT_EQ(joined, "📥 收到请求: GET /status\nhttp 发送响应 sendJSONResponse");

  // Once closed, nothing more is printed: what it would print through may be gone.
  const size_t printedBefore = printed.texts.size();
  batch.add("late");
  batch.close();
  EXPECT_EQ(printed.texts.size(), printedBefore);
}

TEST(RequestLineBatch, ClosingWithNothingWaitingPrintsNothing) {
  PrintedTexts printed;
  platform::NetworkThread network;
  RequestLineBatch batch(printed.printer(), network);
  batch.close();
  EXPECT_TRUE(printed.texts.empty());
}

}  // namespace
}  // namespace kz
