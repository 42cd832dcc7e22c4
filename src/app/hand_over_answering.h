#pragma once

#include "platform/single_instance.h"

#include <functional>
#include <memory>
#include <vector>

namespace kz {

// Answers the starts that hand over to this client: its window brought to the front, or, while it has none yet, a
// promise to bring it once it appears; without a display, that there is no window to show. Main thread only.
class HandOverAnswering {
 public:
  // Brings a window of the client to the front for the request; false when the client has none to show yet.
  using Presenter = std::function<bool(const platform::HandOver& request)>;

  void receive(const platform::HandOver& request, std::shared_ptr<platform::HandOverReply> reply);
  // The client runs: with a display its windows are shown through the presenter, without one none ever will be.
  // Requests that came before are answered now, or once a window appears.
  void clientStarted(bool withDisplay, Presenter presenter);
  // A window may have appeared.
  void windowsChanged();
  // The client ends: the starts still waiting hear no more (the exchange is dropped).
  void clientEnded();

 private:
  struct Pending {
    platform::HandOver request;
    std::shared_ptr<platform::HandOverReply> reply;
  };

  // Whether the request was answered for good.
  bool answer(const Pending& pending);

  bool started_ = false;
  bool withDisplay_ = false;
  Presenter presenter_;
  std::vector<Pending> pending_;
};

}  // namespace kz
