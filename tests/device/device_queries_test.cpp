/*
 * Runs the communicator's four device queries through one table, whose rows hold the calls to
 * make, the answer scripted for the framework and the line expected in print. Answers of different
 * types are turned into JSON, so that one loop can compare them. A query takes a lease on its
 * device, prints and hands on the framework's answer, then gives the lease up; the device closes
 * when the main loop next runs. Further cases cover an unregistered device, a failed connection, a
 * call without completion and text that is not UTF-8.
 */
#include "device/device_request_fixture.h"

#include <gmock/gmock.h>

#include <functional>

namespace kz {
namespace {

using testing::AnswerMode;
using testing::DeviceRequestTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScriptedAnswer;

// What a query's completion received, its answer as JSON (null when absent), counted.
struct QueryResult {
  int calls = 0;
  nlohmann::json answer;
  FrameworkError error;
};
using Completion = std::function<void(nlohmann::json, FrameworkError)>;

// operation is the name in the no-device line, while request is the name the framework is scripted
// under. The two differ: fetchDiskInfo(for:completionHandler:) is sent as queryDiskDetail.
struct Query {
  const char* operation;
  const char* request;
  std::function<void(CloudPhoneCommunicator&, const std::string&, Completion)> run;
  // Kept apart from run, which wraps its Completion in a lambda: an empty one passed there would
  // throw when answered instead of testing an omitted argument.
  std::function<void(CloudPhoneCommunicator&, const std::string&)> runWithoutCompletion;
  // The answer it is given and the line printed with it (none for launchable apps).
  ScriptedAnswer answer;
  std::optional<std::string> answerLine;
};

// An absent answer becomes JSON null, which is what expectedAnswer gives for a script with neither
// dictionary nor text.
template <typename T>
nlohmann::json asJson(const std::optional<T>& answer) {
  return answer ? nlohmann::json(*answer) : nlohmann::json();
}

// The returned function writes through a reference, so result must outlive the answer. A fresh
// result already has a null answer, and only calls tells it from one that was answered with null.
Completion collect(QueryResult& result) {
  return [&result](nlohmann::json answer, FrameworkError error) {
    ++result.calls;
    result.answer = std::move(answer);
    result.error = std::move(error);
  };
}

std::vector<Query> queries() {
  // total is written before free, yet the expected line has free first: the print does not follow
  // the order used here.
  const FrameworkDictionary disk = {{"total", 64}, {"free", 50}};
  const FrameworkDictionary resources = {{"cpu", 8}};
  return {
      {"fetchDiskInfo(for:completionHandler:)",
       "queryDiskDetail",
       [](CloudPhoneCommunicator& c, const std::string& id, Completion done) {
         // done is captured by value because the answer may come after run has returned and its
         // parameter is gone.
         c.fetchDiskInfo(id, [done](auto answer, auto error) { done(asJson(answer), error); });
       },
       [](CloudPhoneCommunicator& c, const std::string& id) { c.fetchDiskInfo(id); },
       {.dictionary = disk},
       R"(CloudPhoneCommunicator.queryDiskDetail, device:7,Info:Optional({"free":50,"total":64}),error:nil)"},
      {"fetchLaunchableAppInfo(for:completionHandler:)",
       "getAppForStart",
       [](CloudPhoneCommunicator& c, const std::string& id, Completion done) {
         c.fetchLaunchableAppInfo(id, [done](auto answer, auto error) { done(asJson(answer), error); });
       },
       [](CloudPhoneCommunicator& c, const std::string& id) { c.fetchLaunchableAppInfo(id); },
       {.text = "[settings]"},
       std::nullopt},
      {"fetchUninstallableAppInfo(for:completionHandler:)",
       "getAppForUninstall",
       [](CloudPhoneCommunicator& c, const std::string& id, Completion done) {
         c.fetchUninstallableAppInfo(id, [done](auto answer, auto error) { done(asJson(answer), error); });
       },
       [](CloudPhoneCommunicator& c, const std::string& id) { c.fetchUninstallableAppInfo(id); },
       {.error = testing::frameworkFailure(), .text = "[chrome]"},
       R"(CloudPhoneCommunicator.getAppForUninstall, device:7,msg:Optional("[chrome]"),)"
       R"(error:Optional(Error Domain=KZClientErrorDomain Code=7 "failed"))"},
      {"fetchCloudPhoneResourceInfo(for:completionHandler:)",
       "getResourceDetail",
       [](CloudPhoneCommunicator& c, const std::string& id, Completion done) {
         c.fetchCloudPhoneResourceInfo(id, [done](auto answer, auto error) { done(asJson(answer), error); });
       },
       [](CloudPhoneCommunicator& c, const std::string& id) { c.fetchCloudPhoneResourceInfo(id); },
       {.error = testing::frameworkFailure()},
       "CloudPhoneCommunicator.getResourceDetail, device:7,msg:nil,"
       R"(error:Optional(Error Domain=KZClientErrorDomain Code=7 "failed"))"},
  };
}

// The dictionary is looked at first, then the text. The getResourceDetail row has neither, only an
// error, so null is expected.
nlohmann::json expectedAnswer(const ScriptedAnswer& answer) {
  if (answer.dictionary) {
    return *answer.dictionary;
  }
  return answer.text ? nlohmann::json(*answer.text) : nlohmann::json();
}

class DeviceQueries : public DeviceRequestTest {};

TEST_F(DeviceQueries, EachAnswerIsPrintedHandedOnUnchangedAndThenTheLeaseEnds) {
  for (const auto& query : queries()) {
    SCOPED_TRACE(query.operation);
    h.printed.clear();
    // The previous round ended with its device closed, so each row puts a new one under the same
    // ID.
    auto device = readyDevice("7");
    // The answer is held back until answerPending, which leaves time to look at the lease while
    // the query is open.
    h.framework.script(query.request, AnswerMode::later, query.answer);
    QueryResult result;
    query.run(*h.communicator, "7", collect(result));
    // Nothing is printed before the framework answers.
    EXPECT_THAT(h.printed, IsEmpty());
    // readyDevice leaves no lease behind, so this one belongs to the query.
    EXPECT_EQ(leaseCount("7"), 1);

    ASSERT_TRUE(h.framework.answerPending(query.request));
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.answer, expectedAnswer(query.answer));
    EXPECT_EQ(result.error, query.answer.error);
    if (query.answerLine) {
      EXPECT_THAT(h.printed, ElementsAre(*query.answerLine));
    } else {
      EXPECT_THAT(h.printed, IsEmpty());
    }
    // The completion has already run, but the closing waits for a turn of the main loop.
    EXPECT_FALSE(device->isClosed());
    h.loop.runUntilIdle();
    EXPECT_TRUE(device->isClosed());
  }
}

TEST_F(DeviceQueries, AnUnregisteredDeviceGetsTheNoDeviceLineAndTheMissingErrorAtOnce) {
  for (const auto& query : queries()) {
    SCOPED_TRACE(query.operation);
    h.printed.clear();
    QueryResult result;
    // No loop turn follows before the checks: the completion has to run inside this call.
    query.run(*h.communicator, "9", collect(result));
    ASSERT_EQ(result.calls, 1);
    EXPECT_TRUE(result.answer.is_null());
    expectDeviceMissing(result.error, "CloudPhoneCommunicator.");
    EXPECT_THAT(h.printed,
                ElementsAre("CloudPhoneCommunicator." + std::string(query.operation) + ", Device[9] is null"));
  }
  EXPECT_THAT(h.framework.calls(), IsEmpty());
}

TEST_F(DeviceQueries, AFailedConnectionGivesTheNoDeviceLineAndTheConnectionsError) {
  registerOnly("7");
  QueryResult result;
  h.communicator->fetchDiskInfo("7", [&](auto answer, auto error) {
    ++result.calls;
    result.answer = asJson(answer);
    result.error = error;
  });
  // The first run creates the device, so that there is an object to fail; the second carries the
  // failure through.
  h.loop.runUntilIdle();
  h.framework.device("7")->fail(testing::frameworkFailure(5));
  h.loop.runUntilIdle();

  ASSERT_EQ(result.calls, 1);
  EXPECT_TRUE(result.answer.is_null());
  // Code 5 differs from the default 7. The line printed is the one for a missing device, but the
  // error is still the connection's own.
  EXPECT_EQ(result.error, testing::frameworkFailure(5));
  EXPECT_THAT(h.linesContaining("fetchDiskInfo"),
              ElementsAre("CloudPhoneCommunicator.fetchDiskInfo(for:completionHandler:), Device[7] is null"));
  EXPECT_EQ(requestsOn("7", "queryDiskDetail"), 0u);
}

TEST_F(DeviceQueries, AQueryWithoutCompletionStillPrintsItsAnswerAndReleasesItsLease) {
  for (const auto& query : queries()) {
    SCOPED_TRACE(query.operation);
    h.printed.clear();
    auto device = readyDevice("7");
    h.framework.script(query.request, AnswerMode::onAnotherThread, query.answer);
    query.runWithoutCompletion(*h.communicator, "7");
    // With no completion to wait for, the closing of the device is the sign that the answer
    // arrived from the other thread and the lease ended.
    ASSERT_TRUE(h.loop.runUntil([&] { return device->isClosed(); }));
    if (query.answerLine) {
      EXPECT_THAT(h.printed, ElementsAre(*query.answerLine));
    }
  }
}

TEST_F(DeviceQueries, AnAnswerThatIsNotUTF8IsPrintedReplacedAndHandedOnUnchanged) {
  readyDevice("7");
  // The byte ff cannot occur in UTF-8. The caller gets the four bytes as they are, while the
  // printed line has EF BF BD, the replacement character, in place of the last one.
  const std::string raw = "app\xff";
  h.framework.script("getAppForUninstall", AnswerMode::immediately, {.text = raw});
  std::optional<std::string> received;
  h.communicator->fetchUninstallableAppInfo("7", [&](auto answer, auto) { received = answer; });
  EXPECT_EQ(received, raw);
  EXPECT_THAT(
      h.printed,
      ElementsAre("CloudPhoneCommunicator.getAppForUninstall, device:7,msg:Optional(\"app\xEF\xBF\xBD\"),error:nil"));
}

}  // namespace
}  // namespace kz
