/*
 * Leaves the address rule to the HTTP layer's URL check.
 */
#include "webcontent/web_package_address.h"

#include "platform/http.h"

namespace kz {

bool isAllowedPackageAddress(std::string_view address) { return platform::isSecureOrLoopbackHttpUrl(address); }

}  // namespace kz
