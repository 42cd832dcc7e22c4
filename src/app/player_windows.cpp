/*
 * Builds the factory that turns a device ID and name into a player window controller. It adapts
 * the client's shared services to the callbacks and pointers the controller takes, so the
 * controller needs no knowledge of the settings, saver or error-reporting types behind them.
 */
#include "app/player_windows.h"

#include "platform/system_log.h"

#include <string_view>

namespace kz {

PlayerWindowMaker makePlayerWindowMaker(PlayerWindowServices services) {
  // The struct is copied into the closure, but its references still name the caller's objects,
  // which must outlive the factory and its windows.
  return [services](std::int64_t deviceID, const std::string& deviceName) {
    AspectRatioWindowController::Collaborators collaborators{
        services.communicator, services.activeManager, services.mainQueue, services.notifications,
        [settings = &services.settings](SettingsKey key) { return settings->string(key); }, services.printLine,
        platform::writeSystemLogLine, services.resources};
    collaborators.pageMessages = &services.page;
    collaborators.saveSnapshot = [saver = &services.imageSaver](
                                     const std::vector<std::uint8_t>& image, const std::string& fileName,
                                     platform::OnceCallback<void(platform::Result<std::filesystem::path>)> done) {
      // The view borrows the vector's bytes with their explicit length, so zero bytes inside the
      // image do not cut it short.
      saver->saveWebPImage(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), fileName,
                           std::move(done));
    };
    collaborators.keyMappingPlanStore = &services.keyMappingPlans;
    collaborators.setCloudPhoneWindow = [sentry = &services.sentry](std::int64_t id, const std::string& name) {
      sentry->setCloudPhoneWindow(id, name);
    };
    collaborators.clearCloudPhoneWindow = [sentry = &services.sentry](std::int64_t id) {
      sentry->clearCloudPhoneWindow(id);
    };
    collaborators.windowManager = &services.windowManager;
    collaborators.application = &services.application;
    return AspectRatioWindowController::create(std::move(collaborators), deviceID, deviceName);
  };
}

}  // namespace kz
