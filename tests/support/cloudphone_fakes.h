/*
 * Stands in for the device control and the player windows behind the page's handlers. Calls that
 * change something are written as text lines into a journal owned by the test, which must outlive
 * the fakes. Completions are stored and not called, so the test decides when and how each request
 * is answered. Plain queries leave no line and are answered from state that the test or earlier
 * calls have set.
 */
#pragma once

#include "bridge/handlers/cloud_phone_device_control.h"
#include "bridge/handlers/player_window_registry.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kz::testing {

// Options that are present must have both host and port set, since both are dereferenced
// unchecked. Host "h" with port 5555 gives "h:5555"; absent options give "-".
inline std::string optionsText(const std::optional<DeviceOptions>& options) {
  return options ? *options->hostStr + ":" + std::to_string(*options->port) : "-";
}

// Records each call as a line in one shared journal, so that the order across devices and windows shows.
class FakeDeviceControl final : public CloudPhoneDeviceControl {
 public:
  explicit FakeDeviceControl(std::vector<std::string>& journal) : journal_(journal) {}

  void closeAllDevices() override { journal_.push_back("closeAllDevices"); }
  void refreshUserToken() override { journal_.push_back("refreshUserToken"); }
  // For user u with token t, device 7 at h:5555 and device 8 without options, the line is
  // "registerDevices u t [7@h:5555;8@-;]".
  void registerDevices(std::vector<RegistrationEntry> entries, const std::string& userID,
                       const std::string& userToken) override {
    std::string line = "registerDevices " + userID + " " + userToken + " [";
    for (const auto& [id, options] : entries) {
      line += id + "@" + optionsText(options) + ";";
    }
    journal_.push_back(line + "]");
  }
  void removeDevice(const std::string& deviceID) override { journal_.push_back("removeDevice " + deviceID); }
  bool isPlaying(const std::string& deviceID) const override { return playing.count(deviceID) > 0; }
  // Only custom commands are expected: std::get throws for any other kind, which fails the test.
  void sendCommand(const ADBCommand& command, const std::string& deviceID, ErrorCompletion completion) override {
    journal_.push_back("sendCommand " + deviceID + " <" + std::get<ADBCommand::Custom>(command.command).command + ">");
    commands.push_back(std::move(completion));
  }
  void captureSnapshot(const std::string& deviceID, const SnapshotOptions& options,
                       SnapshotCompletion completion) override {
    // The casts cut off fractions, so a width of 99.9 is recorded as 99.
    journal_.push_back("captureSnapshot " + deviceID + " q" + std::to_string(options.quality) + " " +
                       std::to_string(static_cast<int>(options.size.width)) + "x" +
                       std::to_string(static_cast<int>(options.size.height)));
    snapshots.push_back(std::move(completion));
  }
  void copyTextToPasteboard(const std::string& text, const std::string& deviceID) override {
    journal_.push_back("paste " + deviceID + " " + text);
  }
  void registerDevice(const std::string& deviceID, const DeviceOptions& options) override {
    journal_.push_back("registerDevice " + deviceID + "@" + optionsText(options));
  }
  // The completion goes into the same list as those of sendCommand, so a test that mixes both must
  // count the two together to find an index. A missing file name or timeout is written as "-".
  void startTransferTask(const std::string& deviceID, const KZTransFileParamObc& params,
                         ErrorCompletion completion) override {
    journal_.push_back("startTransferTask " + deviceID + " type" + std::to_string(params.type) + " " + params.url +
                       " " + params.taskID + " " + params.filename.value_or("-") + " " +
                       (params.timeoutMS ? std::to_string(*params.timeoutMS) : std::string("-")));
    commands.push_back(std::move(completion));
  }
  void queryTransferTask(const std::string& deviceID, const std::string& taskID,
                         TransferStatusCompletion completion) override {
    journal_.push_back("queryTransferTask " + deviceID + " " + taskID);
    queries.push_back(std::move(completion));
  }
  std::optional<std::string> inputSyncMainDeviceID() const override { return mainDevice; }
  // The attempt is recorded even when it is refused. A refusal leaves mainDevice as it was, so an
  // earlier group stays in place.
  bool enableInputSync(const std::string& mainDeviceID, const std::vector<std::string>& memberIDs) override {
    std::string line = "enableInputSync " + mainDeviceID + " [";
    for (const auto& id : memberIDs) {
      line += id + ";";
    }
    journal_.push_back(line + "]");
    if (refuseGroup) {
      return false;
    }
    mainDevice = mainDeviceID;
    return true;
  }
  // Pausing or resuming only leaves a line; the main device stays set until disableInputSync
  // clears it.
  void setInputSyncActive(bool active) override {
    journal_.push_back(std::string("setInputSyncActive ") + (active ? "true" : "false"));
  }
  void disableInputSync() override {
    journal_.push_back("disableInputSync");
    mainDevice.reset();
  }

  std::set<std::string> playing;
  std::optional<std::string> mainDevice;
  bool refuseGroup = false;
  // These lists grow in call order and nothing here removes an entry, so the first request stays
  // at index 0 after it has been answered.
  std::vector<ErrorCompletion> commands;
  std::vector<SnapshotCompletion> snapshots;
  std::vector<TransferStatusCompletion> queries;

 private:
  std::vector<std::string>& journal_;
};

class FakePlayerWindow final : public PlayerWindowHandle {
 public:
  FakePlayerWindow(std::int64_t id, std::vector<std::string>& journal) : id_(id), journal_(journal) {}
  std::int64_t deviceID() const override { return id_; }
  // The line is written before the ID changes, so it shows both: window 7 moved to 9 gives "switch
  // 7->9" and the name.
  void switchCloudPhone(std::int64_t deviceID, const std::string& deviceName) override {
    journal_.push_back("switch " + std::to_string(id_) + "->" + std::to_string(deviceID) + " " + deviceName);
    id_ = deviceID;
  }
  void refreshInputSyncToolbarItem() override { journal_.push_back("refreshToolbar " + std::to_string(id_)); }

 private:
  std::int64_t id_;
  std::vector<std::string>& journal_;
};

// Windows are visible unless listed as hidden; a hidden window is dropped when it is asked to come to the front.
class FakeWindowRegistry final : public PlayerWindowRegistry {
 public:
  explicit FakeWindowRegistry(std::vector<std::string>& journal) : journal_(journal) {}

  // Adds a window without a journal line, for windows a test wants open beforehand. Duplicates are
  // not checked; with two windows of one ID, find returns the first.
  std::shared_ptr<FakePlayerWindow> add(std::int64_t id) {
    auto window = std::make_shared<FakePlayerWindow>(id, journal_);
    open_.push_back(window);
    return window;
  }
  std::vector<std::shared_ptr<PlayerWindowHandle>> windows() const override {
    return {open_.begin(), open_.end()};
  }
  std::shared_ptr<PlayerWindowHandle> openWindow(std::int64_t deviceID, const std::string& deviceName) override {
    journal_.push_back("openWindow " + std::to_string(deviceID) + " " + deviceName);
    return add(deviceID);
  }
  // Both an unknown and a hidden window answer false, but the hidden one is also removed. The ID
  // stays in hidden, so a window reopened under it is dropped again unless the test erases the
  // entry.
  bool bringToFront(std::int64_t deviceID) override {
    journal_.push_back("bringToFront " + std::to_string(deviceID));
    auto found = find(deviceID);
    if (found == open_.end()) {
      return false;
    }
    if (hidden.count(deviceID) > 0) {
      open_.erase(found);
      return false;
    }
    return true;
  }
  void closeAll() override {
    journal_.push_back("closeAll");
    open_.clear();
  }
  // Unlike closeAll, this only records the request: the windows stay in the list until the test
  // removes them, for instance with closedByItself.
  void closeWindows(const std::vector<std::int64_t>& deviceIDs) override {
    std::string line = "closeWindows";
    for (auto id : deviceIDs) {
      line += " " + std::to_string(id);
    }
    journal_.push_back(line);
  }
  void closeOtherWindows(std::int64_t deviceID) override {
    journal_.push_back("closeOtherWindows " + std::to_string(deviceID));
  }
  void arrange(const std::vector<std::shared_ptr<PlayerWindowHandle>>& windows) override {
    std::string line = "arrange";
    for (const auto& window : windows) {
      line += " " + std::to_string(window->deviceID());
    }
    journal_.push_back(line);
  }

  // The window closed without the page's asking (its ×, the window manager, the device going away).
  void closedByItself(std::int64_t id) {
    // No line is written, so the journal shows only what was asked for. An ID that is not open is
    // ignored.
    if (auto found = find(id); found != open_.end()) {
      open_.erase(found);
    }
  }

  std::set<std::int64_t> hidden;

 private:
  std::vector<std::shared_ptr<FakePlayerWindow>>::iterator find(std::int64_t id) {
    // The window is asked for its present ID, so after a switch it is found under the new one
    // only.
    return std::find_if(open_.begin(), open_.end(), [id](const auto& w) { return w->deviceID() == id; });
  }
  std::vector<std::shared_ptr<FakePlayerWindow>> open_;
  std::vector<std::string>& journal_;
};

}  // namespace kz::testing
