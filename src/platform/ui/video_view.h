#pragma once

#include "platform/ui/view.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kz::platform {
class MainQueue;
}

namespace kz::platform::ui {

// A decoded picture, RGBA with 4 bytes per pixel, row after row (stride bytes apart). Immutable once made, shared
// between the decoder and the host.
struct VideoFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::vector<std::uint8_t> rgba;
};

// Takes frames from any thread and keeps only the newest; the first frame after the view was drawn wakes the main
// queue once (never one post per frame), which marks the view for display.
class VideoFrameSink : public std::enable_shared_from_this<VideoFrameSink> {
 public:
  // The view to mark; the sink holds it weakly.
  VideoFrameSink(MainQueue& queue, std::weak_ptr<View> view);

  void submit(std::shared_ptr<const VideoFrame> frame);
  std::shared_ptr<const VideoFrame> latest() const;
  // Called by the host after drawing: the next frame wakes the main queue again.
  void frameDrawn();

 private:
  MainQueue& queue_;
  std::weak_ptr<View> view_;
  mutable std::mutex mutex_;
  std::shared_ptr<const VideoFrame> latest_;
  bool wakePending_ = false;
};

// A view that shows the newest frame of its sink, aspect-fit in its bounds on black.
class VideoView : public View {
 public:
  using View::View;
  // The sink, made on first use with the shared main queue (the view must be owned by a shared pointer).
  const std::shared_ptr<VideoFrameSink>& frameSink();
  // The same, made on first use with the given queue, for a view whose owner runs on a queue of its own.
  const std::shared_ptr<VideoFrameSink>& frameSink(MainQueue& queue);

 private:
  std::shared_ptr<VideoFrameSink> sink_;
};

// Where a picture of the given size sits when fitted into the bounds, keeping its aspect ratio, centred.
Rect aspectFitRect(Size picture, Rect bounds);

}  // namespace kz::platform::ui
