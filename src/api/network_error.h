#pragma once

#include "platform/error.h"

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kz {

// The error of every API call, with its user-facing text.
struct NetworkError {
  enum class Kind { networkError, serverError, apiError, decodingError, invalidResponse, noData, unknown };

  Kind kind = Kind::unknown;
  std::int64_t code = 0;               // serverError, apiError
  std::optional<std::string> message;  // serverError, apiError
  platform::Error underlying;          // networkError: the HTTP client's error; decodingError: the decoding error
  std::optional<std::string> body;     // decodingError: the body that failed

  static NetworkError network(platform::Error error);
  static NetworkError server(std::int64_t code, std::optional<std::string> message);
  static NetworkError api(std::int64_t code, std::optional<std::string> message);
  static NetworkError decoding(platform::Error error, std::optional<std::string> body);
  static NetworkError invalidResponse();
  static NetworkError noData();
  static NetworkError unknown();

  std::string errorDescription() const;
};

// Why a request to an address that is neither https nor on the loopback interface was not sent.
platform::Error insecureAddressError(const std::string& address);

// A decoded value of the expected type or a NetworkError.
template <typename T>
class NetworkResult {
 public:
  NetworkResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}             // NOLINT
  NetworkResult(NetworkError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  const T& value() const {
    assert(ok());
    return std::get<0>(state_);
  }
  T& value() {
    assert(ok());
    return std::get<0>(state_);
  }
  const NetworkError& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, NetworkError> state_;
};

}  // namespace kz
