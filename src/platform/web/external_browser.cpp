#include "platform/web/external_browser.h"

#include "platform/process.h"

namespace kz::platform {

bool openInDefaultBrowser(const std::string& url) {
  // "--" is not understood by xdg-open; an address never starts with "-" once it has parsed as an absolute URL,
  // which callers check first.
  return spawnDetached(ProcessRequest{"/usr/bin/xdg-open", {url}, std::nullopt, {}}).ok();
}

}  // namespace kz::platform
