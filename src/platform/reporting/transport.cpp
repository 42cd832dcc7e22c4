/*
 * Sends spooled event files to the reporting service over HTTP with libcurl. The service address
 * is parsed into a URL and a key; sendSpooledEvents then lists the folder, reads each file and
 * posts it, and removes it only after a 2xx answer. The calls block until the transfer ends, and
 * one failed event does not stop the ones after it.
 */
#include "platform/reporting/transport.h"

#include "platform/files.h"
#include "platform/reporting/crash_spool.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <vector>

namespace kz::platform::reporting {

std::optional<ServiceAddress> parseServiceAddress(const std::string& dsn) {
  // The groups are scheme, key, host with optional port, and project. A key holding a colon is
  // refused; a final slash is accepted and dropped, so project app gives the path /api/app/events
  // either way.
  static const std::regex kForm(R"(^(https?)://([^@/:]+)@([^/@]+)/([A-Za-z0-9_-]+)/?$)");
  std::smatch match;
  if (!std::regex_match(dsn, match, kForm)) {
    return std::nullopt;
  }
  return ServiceAddress{match[1].str() + "://" + match[3].str() + "/api/" + match[4].str() + "/events",
                        match[2].str()};
}

Result<void> postEvent(const ServiceAddress& address, const std::string& eventJson) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    return Error("ErrorReporting", -1, "libcurl could not start a request");
  }
  const std::string keyHeader = "X-Report-Key: " + address.publicKey;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, keyHeader.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.eventsURL.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer, so eventJson must stay alive until the transfer ends.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, eventJson.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(eventJson.size()));
  // Keeps libcurl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Without a callback libcurl writes the answer to standard output; returning less than it was
  // given would abort the transfer.
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) {
    return size * count;  // the answer's body does not matter
  });
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    return Error("ErrorReporting", static_cast<int>(code), curl_easy_strerror(code));
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // The transfer also ends in CURLE_OK for a 404 or 500, so the status decides. Redirects are not
  // followed, so a 302 fails here too.
  if (status < 200 || status > 299) {
    return Error("ErrorReporting", static_cast<int>(status), "the service refused the event");
  }
  return {};
}

SpoolDelivery sendSpooledEvents(const std::filesystem::path& folder, const ServiceAddress& address) {
  std::vector<std::filesystem::path> events;
  std::error_code error;
  // Paths are collected before any is removed, so sending does not change the folder under the
  // iterator. A folder that cannot be opened gives found = 0.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".json" && it->is_regular_file(error)) {
      events.push_back(it->path());
    }
  }
  std::sort(events.begin(), events.end());
  SpoolDelivery delivery{events.size(), 0};
  for (const auto& event : events) {
    auto text = readRegularFile(event, CrashSpool::kCapacity);
    if (text.ok() && postEvent(address, *text).ok()) {
      std::filesystem::remove(event, error);
      ++delivery.sent;
    }
  }
  return delivery;
}

}  // namespace kz::platform::reporting
