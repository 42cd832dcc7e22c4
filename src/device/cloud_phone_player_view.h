#pragma once

#include "kzclient/kz_client.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kz {

// The view that shows one playing device: it holds the framework's video view that the stream is drawn into. The
// communicator keeps one per playing device. This is the part the connection layer relies on; the view tree,
// touch view and rotation belong to the player window work.
class CloudPhonePlayerView {
 public:
  CloudPhonePlayerView(std::optional<std::string> uuid, std::shared_ptr<KZDeviceVideoView> renderView)
      : uuid_(std::move(uuid)), renderView_(std::move(renderView)) {}
  virtual ~CloudPhonePlayerView() = default;

  const std::optional<std::string>& uuid() const { return uuid_; }
  const std::shared_ptr<KZDeviceVideoView>& renderView() const { return renderView_; }

  virtual void removeFromSuperview() {}

 private:
  std::optional<std::string> uuid_;
  std::shared_ptr<KZDeviceVideoView> renderView_;
};

}  // namespace kz
