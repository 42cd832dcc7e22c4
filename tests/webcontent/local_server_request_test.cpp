/*
 * Checks how raw request bytes become a method, target and headers, and how query values and path
 * pieces are percent-coded. The parsing functions report bad input as an empty optional, so each
 * table pairs inputs with a value or std::nullopt.
 */
#include "webcontent/local_server_request.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

TEST(LocalServerRequest, ReadsTheRequestLineAndHeaders) {
  const auto request = parseLocalServerRequest(
      "GET  /status?x=1  HTTP/1.1 extra\r\nHOST:\t localhost:9989 \r\nhost: evil.example\r\nno colon here\r\n"
      "Origin:\r\n\r\n");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->target, "/status?x=1");
  EXPECT_FALSE(request->isHead());
  // Names compare in lower case, values are trimmed, and the first of a repeated header wins.
  EXPECT_EQ(request->header("host"), "localhost:9989");
  EXPECT_EQ(request->header("origin"), "");
  // Four header lines leave two entries: the second host and the line without a colon add nothing,
  // while Origin with an empty value still counts.
  EXPECT_EQ(request->headers.size(), 2u);
}

TEST(LocalServerRequest, RefusesBytesWithoutAMethodAndATarget) {
  // The first case has enough words for a method and a target, so it is the bytes 0xFF 0xFE, not
  // valid UTF-8, that get it refused.
  for (const std::string& bytes :
       {std::string("\xff\xfe GET / HTTP/1.1\r\n\r\n"), std::string(""), std::string("\r\n\r\n"),
        std::string("GET\r\nHost: localhost:1\r\n\r\n"), std::string("   \r\n")}) {
    EXPECT_EQ(parseLocalServerRequest(bytes), std::nullopt) << bytes;
  }
}

TEST(LocalServerRequest, FirstQueryValueDecodesAndStopsAtTheFirstMatchOrBadItem) {
  struct Case {
    std::string target;
    std::optional<std::string> value;
  };
  // Names are decoded before comparing, so device%49d is deviceId. An empty item between two & is
  // passed over, but an item without = or with a bad escape ends the search, even when deviceId=a
  // follows.
  for (const Case& c : std::vector<Case>{
           {"/screenshot?deviceId=dev%201&t=5", "dev 1"},
           {"/screenshot?t=5&&deviceId=a&deviceId=b", "a"},
           {"/screenshot?device%49d=x", "x"},
           {"/screenshot?deviceId=", ""},
           {"/screenshot?deviceId=a#deviceId=b", "a"},
           {"/screenshot?#deviceId=a", std::nullopt},
           {"/screenshot?deviceId", std::nullopt},
           {"/screenshot?deviceId&deviceId=a", std::nullopt},
           {"/screenshot?t=%zz&deviceId=a", std::nullopt},
           {"/screenshot?deviceId=%ff", std::nullopt},
           {"/screenshot", std::nullopt},
       }) {
    EXPECT_EQ(firstQueryValue(c.target, "deviceId"), c.value) << c.target;
  }
}

TEST(LocalServerRequest, PercentCodingOfPathPieces) {
  EXPECT_EQ(percentDecoded("a%20b%2Fc%e4%B8%ad"), "a b/c中");
  // %ff is well-formed hex, but the byte it gives is not valid UTF-8.
  for (const char* bad : {"%", "%2", "a%g0", "%ff"}) {
    EXPECT_EQ(percentDecoded(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(percentEncodedPathPiece("my page#1?.html"), "my%20page%231%3F.html");
  EXPECT_EQ(percentEncodedPathPiece("-._~!$&'()*+,;=:@"), "-._~!$&'()*+,;=:@");
  EXPECT_EQ(percentEncodedPathPiece("中"), "%E4%B8%AD");
  EXPECT_EQ(percentDecoded(percentEncodedPathPiece("a b%c中")), "a b%c中");
}

}  // namespace
}  // namespace kz
