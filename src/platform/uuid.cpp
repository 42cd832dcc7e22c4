/*
 * Makes and checks UUID text through libuuid.
 */
#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace kz::platform {

std::string randomUuid(UuidCase letterCase) {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // Room for 36 characters and the terminating zero.
  char text[37];
  if (letterCase == UuidCase::upper) {
    uuid_unparse_upper(uuid, text);
  } else {
    uuid_unparse_lower(uuid, text);
  }
  return text;
}

bool isUuidText(const std::string& text) {
  uuid_t uuid;
  // The size check refuses text that continues after an embedded zero, which uuid_parse cannot
  // see.
  return text.size() == 36 && uuid_parse(text.c_str(), uuid) == 0;
}

}  // namespace kz::platform
