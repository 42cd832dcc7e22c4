#pragma once

#include "platform/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kz::platform::reporting {

// Where events go, read from the service address "<scheme>://<public key>@<host>[:<port>]/<project>": events are
// posted to "<scheme>://<host>[:<port>]/api/<project>/events" with the key in the "X-Report-Key" header.
struct ServiceAddress {
  std::string eventsURL;
  std::string publicKey;
};

std::optional<ServiceAddress> parseServiceAddress(const std::string& dsn);

// Posts one event; succeeds only when the service answers with a 2xx status.
Result<void> postEvent(const ServiceAddress& address, const std::string& eventJson);

struct SpoolDelivery {
  size_t found = 0;
  size_t sent = 0;
};

// Sends every complete event in the spool folder, oldest name first, and removes each one the service accepted;
// the others stay for the next start.
SpoolDelivery sendSpooledEvents(const std::filesystem::path& folder, const ServiceAddress& address);

}  // namespace kz::platform::reporting
