#pragma once

#include "device/cloud_phone_communicator.h"

#include <string>
#include <string_view>
#include <utility>

namespace kz {

// Helpers of the communicator's one-off framework requests, shared by the files that define them.

// A line printed from a framework callback, where the communicator itself may not be reached: the class name, a
// point, the operation and the rest, as the communicator's own lines read.
inline std::string communicatorLine(std::string_view operation, std::string_view rest) {
  std::string line = "CloudPhoneCommunicator.";
  line.append(operation);
  line.append(rest);
  return line;
}

// Completions are optional: a request without one still runs.
template <typename Completion, typename... Args>
void reply(Completion& completion, Args&&... args) {
  if (completion) {
    completion.run(std::forward<Args>(args)...);
  }
}

// Hands the framework's answer to the caller, then ends the lease.
inline KZDevice::ErrorCompletion answerThenRelease(CloudPhoneCommunicator::ErrorCompletion completion,
                                                   CloudPhoneCommunicator::ReleaseCallback release) {
  return [completion = std::move(completion), release = std::move(release)](FrameworkError answer) mutable {
    reply(completion, std::move(answer));
    release();
  };
}

}  // namespace kz
