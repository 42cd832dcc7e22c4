#pragma once

#include "kzclient/kz_client.h"
#include "platform/clock.h"
#include "platform/main_queue.h"

#include <filesystem>
#include <memory>
#include <string>

namespace kz {

// The streaming framework of the running client on Linux, where the real one does not exist. Nothing reaches the
// network: a created device becomes ready after a short delay (or reports an authentication failure when it was
// given no token), its video view shows a test-pattern frame with fps figures, snapshots are real WebP pictures,
// and shell commands, queries and transfers answer with plausible results. Every callback and answer arrives on
// the main queue.
class SimulatedFramework final : public KZFramework {
 public:
  struct Timing {
    platform::Duration readyDelay = platform::seconds(0.4);
    platform::Duration answerDelay = platform::seconds(0.05);
    platform::Duration firstFrameDelay = platform::seconds(0.3);
    platform::Duration statisticsInterval = platform::seconds(1.0);
  };

  // The framework's own error domain; code 3 is the authentication failure.
  static constexpr const char* kErrorDomain = "KZClientErrorDomain";
  static constexpr int kAuthenticationFailureCode = 3;

  explicit SimulatedFramework(platform::MainQueue& queue);
  SimulatedFramework(platform::MainQueue& queue, Timing timing);
  ~SimulatedFramework() override;

  void sdkInit(const std::string& logFolder) override;
  void sdkCleanup() override;
  std::shared_ptr<KZClient> makeClient(const KZClientParamsObc& params) override;
  std::shared_ptr<KZDeviceVideoView> makeVideoView() override;
  std::shared_ptr<KZDeviceAudioPlayer> makeAudioPlayer() override;

  // The framework's own log file inside the folder given to sdkInit; empty before.
  std::filesystem::path logFile() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kz
