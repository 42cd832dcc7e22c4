#pragma once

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

}  // namespace kz
