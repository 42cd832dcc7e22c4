#pragma once

#include "device/communicator_line.h"
#include "device/device_requests.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kz {

// Helpers of the one-off framework requests, shared by the files that define them.

// Completions are optional: a request without one still runs.
template <typename Completion, typename... Args>
void reply(Completion& completion, Args&&... args) {
  if (completion) {
    completion.run(std::forward<Args>(args)...);
  }
}

// The error a one-off request ends with when the framework has not answered within kOneOffRequestTimeout.
inline platform::Error requestTimeoutError() {
  return platform::Error("CloudPhoneCommunicator.timeout", 408, "设备请求超时");
}

// What a timed-out request hands on in place of each part of the framework's answer: the time-out error for the
// error, nothing for the rest.
template <typename Part>
std::decay_t<Part> timedOutPart() {
  if constexpr (std::is_same_v<std::decay_t<Part>, FrameworkError>) {
    return requestTimeoutError();
  } else {
    return std::decay_t<Part>{};
  }
}

template <typename Completion>
struct AnswerWithin;

// A completion the framework may never call would hold its lease for ever: the answer goes on with whichever comes
// first, the framework's answer (on its thread) or the time-out error on the main queue, and the other is dropped.
template <typename... Parts>
struct AnswerWithin<platform::OnceCallback<void(Parts...)>> {
  using Completion = platform::OnceCallback<void(Parts...)>;

  struct Race {
    std::mutex mutex;
    Completion answer;

    Completion take() {
      std::lock_guard lock(mutex);
      return std::move(answer);
    }
  };

  static Completion wrap(platform::MainQueue& queue, platform::Duration timeout, Completion answer) {
    auto race = std::make_shared<Race>();
    race->answer = std::move(answer);
    // The time-out holds the race too, so a completion the framework drops unrun still ends the request.
    queue.postAfter(timeout, [race] {
      if (auto answer = race->take()) {
        answer.run(timedOutPart<Parts>()...);
      }
    });
    return [race](Parts... parts) mutable {
      if (auto answer = race->take()) {
        answer.run(std::forward<Parts>(parts)...);
      }
    };
  }
};

// The framework completion of type Completion that hands the answer on within the one-off request time-out.
template <typename Completion, typename Answer>
Completion answerWithin(platform::MainQueue& queue, Answer answer) {
  return AnswerWithin<Completion>::wrap(queue, DeviceRequests::kOneOffRequestTimeout, Completion(std::move(answer)));
}

// Hands the framework's answer to the caller, then ends the lease.
inline KZDevice::ErrorCompletion answerThenRelease(DeviceRequests::ErrorCompletion completion, LeaseRelease release) {
  return [completion = std::move(completion), release = std::move(release)](FrameworkError answer) mutable {
    reply(completion, std::move(answer));
    release();
  };
}

}  // namespace kz
