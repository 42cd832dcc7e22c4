#pragma once

#include "platform/clock.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <optional>
#include <string>

namespace kz::platform::reporting {

struct Options {
  std::string dsn;  // the service address; empty: nothing leaves the machine
  std::string releaseName;
  std::string environment;
  bool debug = false;
};

struct User {
  std::string userID;
  std::optional<std::string> username;
  std::optional<std::string> email;

  bool operator==(const User&) const = default;
};

struct Breadcrumb {
  std::string category;
  std::string message;
  int level = 2;
  std::optional<nlohmann::json> data;  // an object when present
  WallTime timestamp{};

  bool operator==(const Breadcrumb&) const = default;
};

// What every report carries: the tags, the user and the latest breadcrumbs, oldest first.
struct Scope {
  std::map<std::string, std::string> tags;
  std::optional<User> user;
  std::deque<Breadcrumb> breadcrumbs;
};

inline constexpr size_t kMaxBreadcrumbs = 100;

// The JSON of one event without its "exception" member, which the crash handler appends once it knows the signal.
nlohmann::json eventBody(const std::string& eventID, const Options& options, const Scope& scope);

// 32 lower-case hexadecimal digits from a fresh random UUID.
std::string newEventID();

}  // namespace kz::platform::reporting
