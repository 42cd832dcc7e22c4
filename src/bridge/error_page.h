#pragma once

#include <string>

namespace kz {

// The client's own page in place of a front end it cannot show: what happened, why, any further hints, and one
// button that posts a message of the given type for the client to act on.
struct ErrorPage {
  std::string heading;
  std::string summary;
  std::string reason;
  // Markup placed after the reason; its texts already escaped.
  std::string hintsHTML;
  std::string buttonText;
  // One of the client's own types, written into the page's script as it is.
  std::string buttonMessageType;
};

std::string errorPageHTML(const ErrorPage& page);

// Text made safe for HTML: & < > " ' in that order.
std::string escapeHTML(const std::string& text);

}  // namespace kz
