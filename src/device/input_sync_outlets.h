#pragma once

#include <cstdint>

namespace kz {

// Where group input reaches the layers above it when a member cannot be connected; the application wires them.

// The web page's group-control status ("batch-control-status").
class BatchControlStatusSending {
 public:
  virtual ~BatchControlStatusSending() = default;
  virtual void sendBatchControlStatus(std::int64_t status) = 0;
};

// The input-sync toolbar item of every open player window.
class InputSyncToolbarRefreshing {
 public:
  virtual ~InputSyncToolbarRefreshing() = default;
  virtual void refreshInputSyncToolbarItems() = 0;
};

}  // namespace kz
