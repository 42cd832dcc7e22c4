#pragma once

#include "support/loopback_http_server.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kz::testing {

// A fresh self-signed certificate for the given host names (its own authority, valid for a day) and its private
// key, written as PEM files into the folder. A client that trusts certificateFile() (HttpClient::Options::caFile)
// accepts a LoopbackHttpServer that serves it for those names and nothing else.
class TestCertificate {
 public:
  TestCertificate(const std::filesystem::path& folder, const std::vector<std::string>& hostNames);

  const std::filesystem::path& certificateFile() const { return certificateFile_; }
  const std::filesystem::path& privateKeyFile() const { return privateKeyFile_; }
  LoopbackHttpServer::Tls tls() const { return {certificateFile_, privateKeyFile_}; }

 private:
  std::filesystem::path certificateFile_;
  std::filesystem::path privateKeyFile_;
};

}  // namespace kz::testing
