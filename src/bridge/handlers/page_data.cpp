/*
 * Reads typed values out of the page's JSON without throwing on a wrong shape: a missing member or
 * a wrong type comes back as nothing. The text and integer readers look the member up through
 * pageMember, while the list readers take a pointer, so its result can be passed to them directly,
 * null included.
 */
#include "bridge/handlers/page_data.h"

#include "foundation/web2native_message.h"

namespace kz {

// The result points into the object, so it is good only while that object lives unchanged. A
// member holding JSON null is still found; null means no such member.
const nlohmann::json* pageMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> pageText(const nlohmann::json& object, const char* key) {
  const auto* value = pageMember(object, key);
  return value != nullptr && value->is_string() ? std::optional<std::string>(value->get<std::string>())
                                                : std::nullopt;
}

std::optional<std::int64_t> pageInteger(const nlohmann::json& object, const char* key) {
  const auto* value = pageMember(object, key);
  return value != nullptr ? wholeNumber(*value) : std::nullopt;
}

std::optional<std::vector<std::int64_t>> pageIntegerList(const nlohmann::json* value) {
  if (value == nullptr || !value->is_array()) {
    return std::nullopt;
  }
  std::vector<std::int64_t> numbers;
  for (const auto& element : *value) {
    auto number = wholeNumber(element);
    // One bad element refuses the whole list, so a caller never acts on part of it. An empty array
    // is valid and gives an empty list.
    if (!number) {
      return std::nullopt;
    }
    numbers.push_back(*number);
  }
  return numbers;
}

std::optional<std::vector<nlohmann::json>> pageObjectList(const nlohmann::json* value) {
  if (value == nullptr || !value->is_array()) {
    return std::nullopt;
  }
  std::vector<nlohmann::json> objects;
  for (const auto& element : *value) {
    // All or nothing here too: [{"a":1}, 5] gives nothing, not a list of one. Accepted objects are
    // copied, so the list does not depend on the source.
    if (!element.is_object()) {
      return std::nullopt;
    }
    objects.push_back(element);
  }
  return objects;
}

}  // namespace kz
