/*
 * Hands decoded frames from whatever thread makes them to a view on the main queue, and works out
 * where a picture sits in given bounds. submit stores the frame and posts at most one wake-up,
 * which marks the view; the host then reads latest, draws and calls frameDrawn, without which no
 * later frame posts again.
 */
#include "platform/ui/video_view.h"

#include "platform/dispatch/continue_on_main.h"
#include "platform/main_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kz::platform::ui {

VideoFrameSink::VideoFrameSink(MainQueue& queue, std::weak_ptr<View> view) : queue_(queue), view_(std::move(view)) {}

void VideoFrameSink::submit(std::shared_ptr<const VideoFrame> frame) {
  {
    std::lock_guard lock(mutex_);
    latest_ = std::move(frame);
    if (wakePending_) {
      return;  // a wake-up is on its way: it will find this newer frame
    }
    wakePending_ = true;
  }
  // Posted after the lock is released, so the queue is never entered with mutex_ held.
  postWhileAlive(queue_, weak_from_this(), [](VideoFrameSink& self) {
    if (auto view = self.view_.lock()) {
      view->setNeedsDisplay(true);
    }
  });
}

std::shared_ptr<const VideoFrame> VideoFrameSink::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

void VideoFrameSink::frameDrawn() {
  std::lock_guard lock(mutex_);
  wakePending_ = false;
}

const std::shared_ptr<VideoFrameSink>& VideoView::frameSink() {
  if (!sink_) {
    MainQueue* queue = MainQueue::shared();
    if (queue == nullptr) {
      std::fprintf(stderr, "VideoView: no main queue is installed\n");
      std::abort();
    }
    sink_ = std::make_shared<VideoFrameSink>(*queue, weak_from_this());
  }
  return sink_;
}

const std::shared_ptr<VideoFrameSink>& VideoView::frameSink(MainQueue& queue) {
  if (!sink_) {
    sink_ = std::make_shared<VideoFrameSink>(queue, weak_from_this());
  }
  return sink_;
}

Rect aspectFitRect(Size picture, Rect bounds) {
  if (!(picture.width > 0) || !(picture.height > 0) || bounds.isEmpty()) {
    return Rect{bounds.origin, {0, 0}};
  }
  // The smaller ratio makes both sides fit: 1920 by 1080 in 800 by 800 scales by 800/1920 to 800
  // by 450, with 175 free above and below.
  const double scale = std::min(bounds.size.width / picture.width, bounds.size.height / picture.height);
  const Size fitted{picture.width * scale, picture.height * scale};
  return Rect{{bounds.midX() - fitted.width / 2, bounds.midY() - fitted.height / 2}, fitted};
}

}  // namespace kz::platform::ui
