#include "device/communicator_requests.h"
#include "platform/json_text.h"

#include <functional>

namespace kz {

namespace {

// The framework's texts need not be valid UTF-8; the printed line replaces what is not, where a strict dump would
// throw on the framework's thread.
std::string printable(const nlohmann::json& value) { return platform::jsonText(value); }

// How an optional answer reads in the printed lines: "nil" when absent, else "Optional(...)" around it.
std::string describeOptional(const std::optional<FrameworkDictionary>& answer) {
  return answer ? "Optional(" + printable(*answer) + ")" : "nil";
}

std::string describeOptional(const std::optional<std::string>& answer) {
  return answer ? "Optional(" + printable(nlohmann::json(*answer)) + ")" : "nil";
}

std::string describeOptional(const FrameworkError& error) {
  return error ? "Optional(" + error->description() + ")" : "nil";
}

// One query of the family: its operation name for the no-device line and the start of its answer line, none for
// a query whose answer is not printed.
struct Query {
  const char* operation;
  const char* answerLine;  // e.g. "queryDiskDetail, device:" — followed by the ID, the label and the answer
  const char* answerLabel;
};

constexpr Query kDiskQuery{"fetchDiskInfo(for:completionHandler:)", "queryDiskDetail, device:", ",Info:"};
constexpr Query kLaunchableAppQuery{"fetchLaunchableAppInfo(for:completionHandler:)", nullptr, nullptr};
constexpr Query kUninstallableAppQuery{"fetchUninstallableAppInfo(for:completionHandler:)",
                                       "getAppForUninstall, device:", ",msg:"};
constexpr Query kResourceQuery{"fetchCloudPhoneResourceInfo(for:completionHandler:)",
                               "getResourceDetail, device:", ",msg:"};

template <typename Answer>
using AnswerCompletion = platform::OnceCallback<void(std::optional<Answer>, FrameworkError)>;

template <typename Answer>
using FrameworkRequest = std::function<void(KZDevice&, AnswerCompletion<Answer>)>;

// Every query: under a lease, one framework request, its answer printed and handed on unchanged, then the lease
// released.
template <typename Answer>
void runQuery(DeviceLeases& leases, platform::MainQueue& queue, const PrintLine& printLine, const Query& query,
              const std::string& deviceID, FrameworkRequest<Answer> request, AnswerCompletion<Answer> completion) {
  leases.withDeviceLease(
      deviceID, [&queue, printLine, query, deviceID, request = std::move(request), completion = std::move(completion)](
                    KZDevicePtr device, FrameworkError error, LeaseRelease release) mutable {
        if (!device) {
          printLine(communicatorLine(query.operation, ", Device[" + deviceID + "] is null"));
          reply(completion, std::nullopt, std::move(error));
          return;
        }
        auto handOn = [printLine, query, deviceID, completion = std::move(completion), release = std::move(release)](
                          std::optional<Answer> answer, FrameworkError failure) mutable {
          if (query.answerLine) {
            printLine(communicatorLine(query.answerLine, deviceID + query.answerLabel + describeOptional(answer) +
                                                             ",error:" + describeOptional(failure)));
          }
          reply(completion, std::move(answer), std::move(failure));
          release();
        };
        request(*device, answerWithin<AnswerCompletion<Answer>>(queue, std::move(handOn)));
      });
}

}  // namespace

void DeviceRequests::fetchDiskInfo(const std::string& deviceID, DictionaryInfoCompletion completion) {
  runQuery<FrameworkDictionary>(
      *leases_, mainQueue_, printLine_, kDiskQuery, deviceID,
      [](KZDevice& device, auto done) { device.queryDiskDetail(std::move(done)); }, std::move(completion));
}

void DeviceRequests::fetchLaunchableAppInfo(const std::string& deviceID, TextInfoCompletion completion) {
  runQuery<std::string>(
      *leases_, mainQueue_, printLine_, kLaunchableAppQuery, deviceID,
      [](KZDevice& device, auto done) { device.getAppForStart(std::move(done)); }, std::move(completion));
}

void DeviceRequests::fetchUninstallableAppInfo(const std::string& deviceID, TextInfoCompletion completion) {
  runQuery<std::string>(
      *leases_, mainQueue_, printLine_, kUninstallableAppQuery, deviceID,
      [](KZDevice& device, auto done) { device.getAppForUninstall(std::move(done)); }, std::move(completion));
}

void DeviceRequests::fetchCloudPhoneResourceInfo(const std::string& deviceID, DictionaryInfoCompletion completion) {
  runQuery<FrameworkDictionary>(
      *leases_, mainQueue_, printLine_, kResourceQuery, deviceID,
      [](KZDevice& device, auto done) { device.getResourceDetail(std::move(done)); }, std::move(completion));
}

}  // namespace kz
