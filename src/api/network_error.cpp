/*
 * Builds the values that describe a failed API call and turns them into the text shown to the
 * user. A factory starts from a default NetworkError, sets the kind and fills the fields that
 * belong to that kind, leaving the rest at their defaults. errorDescription() later switches on
 * the kind and reads just those fields, so a new kind needs both a factory and a case there.
 */
#include "api/network_error.h"

#include "api/json_coding.h"

namespace kz {

NetworkError NetworkError::network(platform::Error error) {
  NetworkError e;
  e.kind = Kind::networkError;
  e.underlying = std::move(error);
  return e;
}

NetworkError NetworkError::server(std::int64_t code, std::optional<std::string> message) {
  NetworkError e;
  e.kind = Kind::serverError;
  e.code = code;
  e.message = std::move(message);
  return e;
}

NetworkError NetworkError::api(std::int64_t code, std::optional<std::string> message) {
  // Goes through server() because both kinds carry the same code and message; only the kind
  // changes, which picks the other wording.
  NetworkError e = server(code, std::move(message));
  e.kind = Kind::apiError;
  return e;
}

NetworkError NetworkError::decoding(platform::Error error, std::optional<std::string> body) {
  NetworkError e;
  e.kind = Kind::decodingError;
  e.underlying = std::move(error);
  e.body = std::move(body);
  return e;
}

NetworkError NetworkError::invalidResponse() {
  NetworkError e;
  e.kind = Kind::invalidResponse;
  return e;
}

NetworkError NetworkError::noData() {
  NetworkError e;
  e.kind = Kind::noData;
  return e;
}

NetworkError NetworkError::unknown() { return NetworkError{}; }

std::string NetworkError::errorDescription() const {
  switch (kind) {
    case Kind::networkError:
      return "网络错误: " + underlying.localizedDescription();
    case Kind::serverError:
      // A missing message falls back to a fixed text: server(502, nullopt) gives "服务器错误 (502):
      // 未知服务器错误".
      return "服务器错误 (" + std::to_string(code) + "): " + message.value_or("未知服务器错误");
    case Kind::apiError:
      return "请求错误 (" + std::to_string(code) + "): " + message.value_or("未知错误");
    case Kind::decodingError: {
      std::string text = "数据解析错误: " + underlying.localizedDescription();
      // The body may be arbitrary bytes, so it joins the text only when it is valid UTF-8.
      if (body && isValidUtf8(*body)) {
        text += "\n原始数据: " + *body;
      }
      return text;
    }
    case Kind::invalidResponse:
      return "无效的响应";
    case Kind::noData:
      return "没有数据";
    case Kind::unknown:
      return "未知错误";
  }
  // Reached only if kind holds a value outside its enumerators.
  return "未知错误";
}

platform::Error insecureAddressError(const std::string& address) {
  // The system's code for a connection refused because it is not secure.
  return platform::Error("NSURLErrorDomain", -1022, "需要安全连接 (https): " + address);
}

}  // namespace kz
