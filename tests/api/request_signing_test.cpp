#include "api/request_signing.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

// The published S3 examples: one account, one day, one region.
constexpr const char* kExampleAccessKey = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* kExampleSecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* kEmptyPayloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

SignatureV4Input exampleRequest(std::string method, std::string uri, std::string query,
                                std::vector<std::pair<std::string, std::string>> extraHeaders,
                                std::string payloadHash = kEmptyPayloadHash) {
  SignatureV4Input input;
  input.method = std::move(method);
  input.canonicalUri = std::move(uri);
  input.canonicalQuery = std::move(query);
  input.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                   {"x-amz-date", "20130524T000000Z"},
                   {"x-amz-content-sha256", payloadHash}};
  input.headers.insert(input.headers.end(), extraHeaders.begin(), extraHeaders.end());
  input.payloadHash = payloadHash;
  input.accessKey = kExampleAccessKey;
  input.secretKey = kExampleSecretKey;
  input.region = "us-east-1";
  input.service = "s3";
  input.amzDate = "20130524T000000Z";
  return input;
}

TEST(SignatureV4, PublishedS3Examples) {
  struct Case {
    const char* name;
    SignatureV4Input input;
    std::string canonicalRequest;
    std::string stringToSignHash;
    std::string signature;
  };
  const std::vector<Case> cases = {
      {"GET object",
       exampleRequest("GET", "/test.txt", "", {{"Range", "bytes=0-9"}}),
       "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
       "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
       "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       exampleRequest("PUT", "/test%24file.text", "",
                      {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
                      "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"),
       "PUT\n/test%24file.text\n\ndate:Fri, 24 May 2013 00:00:00 GMT\nhost:examplebucket.s3.amazonaws.com\n"
       "x-amz-content-sha256:44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072\n"
       "x-amz-date:20130524T000000Z\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n"
       "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
       "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle", exampleRequest("GET", "/", "lifecycle=", {}), "",
       "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket list", exampleRequest("GET", "/", "max-keys=2&prefix=J", {}), "",
       "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SignatureV4 signature = signatureV4(c.input);
    if (!c.canonicalRequest.empty()) {
      EXPECT_EQ(signature.canonicalRequest, c.canonicalRequest);
    }
    EXPECT_EQ(signature.stringToSign,
              "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n" + c.stringToSignHash);
    EXPECT_EQ(signature.signature, c.signature);
  }
  EXPECT_EQ(signatureV4(cases[0].input).authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

OBSConfig credential(std::string token, std::string endPoint = "obs.cn-east-3.storage.test") {
  OBSConfig config;
  config.ak = "AK-EXAMPLE";
  config.sk = "secret/key+example";
  config.bucket = "kz-bucket";
  config.endPoint = std::move(endPoint);
  config.token = std::move(token);
  return config;
}

TEST(SignAWS4, HeaderSetRegionAndOptionalHeaders) {
  const auto headers = signAWS4("PUT", "file/a%20b.txt", "text/plain", "1B2M2Y8AsgTpgAmY7PhCfg==", std::string("ab12"),
                                credential("session-token"), "20261214T035619Z");
  EXPECT_EQ(headers.at("Host"), "kz-bucket.obs.cn-east-3.storage.test");
  EXPECT_EQ(headers.at("x-amz-date"), "20261214T035619Z");
  EXPECT_EQ(headers.at("x-amz-content-sha256"), "ab12");
  EXPECT_EQ(headers.at("x-amz-security-token"), "session-token");
  EXPECT_EQ(headers.at("Content-Type"), "text/plain");
  EXPECT_EQ(headers.at("Content-MD5"), "1B2M2Y8AsgTpgAmY7PhCfg==");
  const std::string& authorization = headers.at("Authorization");
  EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AK-EXAMPLE/20261214/cn-east-3/s3/aws4_request, "
                                "SignedHeaders=content-md5;content-type;host;x-amz-content-sha256;x-amz-date;"
                                "x-amz-security-token, Signature=",
                                0),
            0u)
      << authorization;
  EXPECT_EQ(headers.size(), 7u);

  const auto bare = signAWS4("PUT", "k", "", "", std::nullopt, credential("t", "localhost"), "20261214T035619Z");
  EXPECT_EQ(bare.count("Content-MD5"), 0u);
  EXPECT_EQ(bare.count("Content-Type"), 0u);
  EXPECT_EQ(bare.at("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_NE(bare.at("Authorization").find("/20261214/cn-north-4/s3/aws4_request, "
                                          "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos);
}

TEST(SignAWS4, ValuesAreTrimmedInTheCanonicalHeadersOnly) {
  auto input = exampleRequest("GET", "/test.txt", "", {{"Range", " \tbytes=0-9  "}});
  EXPECT_EQ(signatureV4(input).signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  const auto padded = signAWS4("PUT", "k", "  text/plain ", "", std::nullopt, credential("t"), "20261214T035619Z");
  const auto plain = signAWS4("PUT", "k", "text/plain", "", std::nullopt, credential("t"), "20261214T035619Z");
  EXPECT_EQ(padded.at("Content-Type"), "  text/plain ");
  EXPECT_EQ(padded.at("Authorization"), plain.at("Authorization"));
  EXPECT_NE(signAWS4("PUT", "k", "text/plain", "", std::nullopt, credential("t"), "20261214T035620Z").at("Authorization"),
            plain.at("Authorization"));
}

TEST(RegionOfEndpoint, SecondLabelOrDefault) {
  EXPECT_EQ(regionOfEndpoint("localhost"), "cn-north-4");
  EXPECT_EQ(regionOfEndpoint(""), "cn-north-4");
  EXPECT_EQ(regionOfEndpoint("a.b"), "b");
  EXPECT_EQ(regionOfEndpoint("s.r1.d.e"), "r1");
}

TEST(ObsV2, HmacSha1StepMatchesThePublishedV2Examples) {
  EXPECT_EQ(obsV2Signature(kExampleSecretKey,
                           obsV2StringToSign("GET", "", "", "Tue, 27 Mar 2007 19:36:42 +0000", "",
                                             "/awsexamplebucket1/photos/puppy.jpg")),
            "qgk2+6Sv9/oM7G3qLEjTH1a1l1g=");
  EXPECT_EQ(obsV2Signature(kExampleSecretKey, "PUT\n\nimage/jpeg\nTue, 27 Mar 2007 21:15:45 +0000\n"
                                              "/awsexamplebucket1/photos/puppy.jpg"),
            "iqRzw+ileNPu1fhspnRs8nOjjIA=");
}

TEST(ObsV2, StringToSignAndHeaders) {
  const std::string date = "Mon, 14 Dec 2026 03:56:19 GMT";
  EXPECT_EQ(obsV2StringToSign("PUT", "md5==", "text/plain", date, "x-obs-acl:public-read", "/kz-bucket/file/a.txt"),
            "PUT\nmd5==\ntext/plain\nMon, 14 Dec 2026 03:56:19 GMT\nx-obs-acl:public-read\n/kz-bucket/file/a.txt");

  const OBSConfig config = credential("");
  const auto headers = signOBSV2("file/a.txt", "text/plain", "md5==", date, "public-read", config);
  EXPECT_EQ(headers.at("Date"), date);
  EXPECT_EQ(headers.at("Content-Type"), "text/plain");
  EXPECT_EQ(headers.at("Content-MD5"), "md5==");
  EXPECT_EQ(headers.at("Authorization"),
            "OBS AK-EXAMPLE:" + obsV2Signature(config.sk, "PUT\nmd5==\ntext/plain\n" + date +
                                                              "\nx-obs-acl:public-read\n/kz-bucket/file/a.txt"));
  const auto bare = signOBSV2("k", "", "", date, "public-read", config);
  EXPECT_EQ(bare.size(), 2u);
}

TEST(DateTexts, RequestTimeInBothForms) {
  const platform::WallTime time =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours(3) + std::chrono::minutes(56) +
      std::chrono::seconds(19) + std::chrono::milliseconds(999);
  EXPECT_EQ(rfc1123Date(time), "Mon, 14 Dec 2026 03:56:19 GMT");
  EXPECT_EQ(localISO8601Date(time), "20261214T035619Z");
  EXPECT_EQ(rfc1123Date(std::chrono::sys_days{std::chrono::year{2024} / 2 / 29}), "Thu, 29 Feb 2024 00:00:00 GMT");
}

}  // namespace
}  // namespace kz
