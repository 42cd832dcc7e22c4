#include "webcontent/web_package_address.h"

#include "platform/download_address.h"

namespace kz {

bool isAllowedPackageAddress(std::string_view address) { return platform::isHttpsOrLoopbackAddress(address); }

}  // namespace kz
