/*
 * Settles requests from other starts, or keeps them until they can be settled. A request is tried
 * on arrival; one that cannot be settled yet is told to wait and queued, and the queue is tried
 * again when the client starts and at each window change. Ending the client drops the presenter
 * and the queue.
 */
#include "app/hand_over_answering.h"

#include "foundation/kz_log.h"

#include <algorithm>

namespace kz {

using platform::HandOverAnswer;

void HandOverAnswering::receive(const platform::HandOver& request, std::shared_ptr<platform::HandOverReply> reply) {
  Pending pending{request, std::move(reply)};
  if (answer(pending)) {
    return;
  }
  KZLog("🪟 another start handed over: the window is brought to the front once there is one", LogTag::app,
        LogLevel::info);
  // Not the last word: the kept reply is answered again once the request is settled.
  pending.reply->answer(HandOverAnswer::waiting);
  pending_.push_back(std::move(pending));
}

void HandOverAnswering::clientStarted(bool withDisplay, Presenter presenter) {
  started_ = true;
  withDisplay_ = withDisplay;
  presenter_ = std::move(presenter);
  windowsChanged();
}

void HandOverAnswering::windowsChanged() {
  // An answer may bring a window forward and so report another change: the list is taken first.
  std::vector<Pending> waiting = std::move(pending_);
  // A moved-from vector is valid but its contents are unspecified, so it is emptied before
  // unanswered requests go back in.
  pending_.clear();
  for (auto& pending : waiting) {
    if (!answer(pending)) pending_.push_back(std::move(pending));
  }
}

void HandOverAnswering::clientEnded() {
  started_ = false;
  presenter_ = nullptr;
  pending_.clear();
}

bool HandOverAnswering::answer(const Pending& pending) {
  if (!started_) {
    return false;
  }
  if (!withDisplay_) {
    KZLog("🪟 another start handed over: without a display there is no window to show", LogTag::app, LogLevel::info);
    pending.reply->answer(HandOverAnswer::noDisplay);
    return true;
  }
  if (!presenter_ || !presenter_(pending.request)) {
    return false;
  }
  KZLog("🪟 another start handed over: bringing the window to the front", LogTag::app, LogLevel::info);
  pending.reply->answer(HandOverAnswer::shown);
  return true;
}

}  // namespace kz
