#include "app/player_windows.h"

#include "platform/shared_instance.h"
#include "webcontent/image_save_manager.h"

#include <syslog.h>

#include <string_view>

namespace kz {

namespace {

void saveSnapshot(const std::vector<std::uint8_t>& image, const std::string& fileName,
                  platform::OnceCallback<void(platform::Result<std::filesystem::path>)> done) {
  auto* saver = platform::SharedInstance<ImageSaveManager>::installed();
  if (saver == nullptr) {
    std::move(done)(platform::Error("kz.screenshot", -1, "The screenshot saver is not running"));
    return;
  }
  saver->saveWebPImage(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), fileName,
                       std::move(done));
}

}  // namespace

PlayerWindowMaker makePlayerWindowMaker(PlayerWindowServices services) {
  return [services](std::int64_t deviceID, const std::string& deviceName) {
    AspectRatioWindowController::Collaborators collaborators{
        services.communicator, services.activeManager, services.mainQueue, services.notifications,
        [settings = &services.settings](SettingsKey key) { return settings->string(key); }, services.printLine,
        writeToSystemLog};
    collaborators.pageMessages = &services.page;
    collaborators.saveSnapshot = saveSnapshot;
    collaborators.keyMappingPlanStore = &services.keyMappingPlans;
    collaborators.setCloudPhoneWindow = [sentry = &services.sentry](std::int64_t id, const std::string& name) {
      sentry->setCloudPhoneWindow(id, name);
    };
    collaborators.clearCloudPhoneWindow = [sentry = &services.sentry](std::int64_t id) {
      sentry->clearCloudPhoneWindow(id);
    };
    collaborators.windowManager = &services.windowManager;
    return AspectRatioWindowController::create(std::move(collaborators), deviceID, deviceName);
  };
}

void writeToSystemLog(const std::string& line) { ::syslog(LOG_NOTICE, "%s", line.c_str()); }

}  // namespace kz
