#pragma once

#include "device/cloud_phone_communicator.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/print_line.h"
#include "foundation/sentry_service.h"
#include "foundation/settings_manager.h"
#include "keymapping/key_mapping_plan_store.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/application.h"
#include "player/aspect_ratio_window_controller.h"
#include "player/window_active_manager.h"
#include "player/window_manager.h"
#include "webcontent/image_save_manager.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kz {

// Makes one player window for a device; the window connects its device itself and is not shown yet.
using PlayerWindowMaker =
    std::function<std::shared_ptr<AspectRatioWindowController>(std::int64_t deviceID, const std::string& deviceName)>;

// What every player window of the running client is built with.
struct PlayerWindowServices {
  CloudPhoneCommunicator& communicator;
  WindowActiveManager& activeManager;
  platform::MainQueue& mainQueue;
  platform::NotificationCenter& notifications;
  const SettingsManager& settings;
  Native2WebMessageSending& page;
  SentryService& sentry;
  KeyMappingPlanStore& keyMappingPlans;
  WindowManager& windowManager;
  const ImageSaveManager& imageSaver;
  platform::ui::Application& application;
  // The client's resources: the player buttons' artwork.
  std::filesystem::path resources;
  PrintLine printLine = printToStandardOutput;
};

// The running client's player window factory; screenshots go through the saver.
PlayerWindowMaker makePlayerWindowMaker(PlayerWindowServices services);

}  // namespace kz
