#pragma once

#include "device/views/cloud_phone_touch_view.h"
#include "foundation/print_line.h"
#include "kzclient/kz_client.h"
#include "platform/main_queue.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// Turning any layer-backed view about its centre. The first turn moves the layer's anchor to its centre without
// moving the layer; later turns replace the transform rather than add to it. Each prints a "🎯" line.
void ensureAnchorPoint(platform::ui::View& view, const PrintLine& printLine);
void rotateAroundCenter(platform::ui::View& view, double degrees, bool animated, double duration,
                        const PrintLine& printLine);
void resetRotation(platform::ui::View& view, bool animated, double duration, const PrintLine& printLine);
// True once ensureAnchorPoint ran on the view.
bool isAnchorPointSet(const platform::ui::View& view);

// The view that shows one playing device: the framework's video view with a touch view laid over it. It keeps a
// portrait and a landscape constraint set for the video view and turns both subviews by the device's rotation.
// Lives on the main thread; made only through create, which binds its destruction to the main thread.
class CloudPhonePlayerView : public platform::ui::View {
 public:
  using FirstVideoFrameCallback = std::function<void(const std::optional<std::string>& uuid)>;
  using ConstraintPointer = platform::ui::LayoutConstraint::Pointer;

  // The render view is a fresh video view of the framework.
  static std::shared_ptr<CloudPhonePlayerView> create(std::optional<std::string> uuid, platform::ui::Rect frame,
                                                      std::shared_ptr<KZDeviceVideoView> renderView,
                                                      platform::MainQueue& mainQueue,
                                                      PrintLine printLine = printToStandardOutput);

  const std::optional<std::string>& uuid() const { return uuid_; }
  const FirstVideoFrameCallback& onFirstVideoFrameReceived() const { return onFirstVideoFrameReceived_; }
  void setOnFirstVideoFrameReceived(FirstVideoFrameCallback callback) {
    onFirstVideoFrameReceived_ = std::move(callback);
  }
  const std::shared_ptr<KZDeviceVideoView>& renderView() const { return renderView_; }
  const std::shared_ptr<CloudPhoneTouchView>& touchView() const { return touchView_; }
  const ConstraintPointer& widthConstraint() const { return widthConstraint_; }
  const ConstraintPointer& heightConstraint() const { return heightConstraint_; }
  const ConstraintPointer& centerXConstraint() const { return centerXConstraint_; }
  const ConstraintPointer& centerYConstraint() const { return centerYConstraint_; }
  const std::vector<ConstraintPointer>& hConstraint() const { return hConstraint_; }
  const std::vector<ConstraintPointer>& pConstraint() const { return pConstraint_; }
  bool isLandscape() const { return isLandscape_; }
  double currentRotationDegrees() const { return currentRotationDegrees_; }

  // Centre and size equal to the superview's; nothing without a superview.
  void pinToSuperview();
  // Any thread: off the main thread it runs again on the main queue.
  void applyRotation(double degrees);

 protected:
  CloudPhonePlayerView(std::optional<std::string> uuid, platform::ui::Rect frame,
                       std::shared_ptr<KZDeviceVideoView> renderView, platform::MainQueue& mainQueue,
                       PrintLine printLine);
  // A landscape player turns again once the superview's resize is done.
  void resizeWithOldSuperviewSize(platform::ui::Size oldSize, platform::ui::Size newSize) override;

 private:
  void listenForFirstFrame();

  std::optional<std::string> uuid_;
  FirstVideoFrameCallback onFirstVideoFrameReceived_;
  std::shared_ptr<KZDeviceVideoView> renderView_;
  std::shared_ptr<CloudPhoneTouchView> touchView_;
  ConstraintPointer widthConstraint_;
  ConstraintPointer heightConstraint_;
  ConstraintPointer centerXConstraint_;
  ConstraintPointer centerYConstraint_;
  std::vector<ConstraintPointer> hConstraint_;
  std::vector<ConstraintPointer> pConstraint_;
  bool isLandscape_ = false;
  double currentRotationDegrees_ = 0;
  platform::MainQueue& mainQueue_;
  PrintLine printLine_;
};

}  // namespace kz
