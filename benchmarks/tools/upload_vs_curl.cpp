// Uploads one large file to a loopback https object store twice, with the client's uploader and with `curl -T`
// (signed alike, the same headers), and prints both paces and their ratio (benchmarks/upload_vs_curl.sh).
//   upload_vs_curl [megabytes]     (200 by default)
#include "api/file_digest.h"
#include "api/file_uploader.h"
#include "api/request_signing.h"
#include "platform/process.h"
#include "support/fake_run_loop.h"
#include "support/fake_user_identity.h"
#include "support/loopback_object_storage.h"
#include "support/temp_home.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace {

using namespace kz;
using Clock = std::chrono::steady_clock;

// Goes into both curl's signature and its URL, so the two agree on which object is written.
constexpr const char* kKey = "file/upload.bin";

// Fills one 1 MiB block from a fixed seed, so each run uploads the same bytes, then writes it once
// per megabyte with only its first byte changed. Generating random data just once keeps the set-up
// short.
void writeLargeFile(const std::filesystem::path& path, size_t megabytes) {
  std::string block(1 << 20, '\0');
  std::mt19937_64 random(7);
  for (auto& byte : block) byte = static_cast<char>(random());
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < megabytes; ++i) {
    block[0] = static_cast<char>(i);  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  testing::TempHome home;
  testing::FakeRunLoop loop;
  testing::LoopbackHttpServer api;
  // The key pair, bucket and endpoint given here have to match the credential JSON below, since
  // both uploads are signed from that JSON.
  testing::LoopbackObjectStorage storage{home.root(),
                                         {"AK-BENCH", "bench-secret", "kz-bucket", "obs.storage.test", ""}};
  platform::HttpClient http{loop, storage.clientOptions()};
  testing::FakeUserIdentity user;
  FileUploader uploader{http, loop, user, "abcdefghij", "1.0", {}, [](const std::string&) {}};
  uploader.setAuthDomain(api.url("/api"));
  const nlohmann::json credential = {{"ak", "AK-BENCH"},      {"sk", "bench-secret"},         {"bucket", "kz-bucket"},
                                     {"cdn", "https://cdn"},  {"endPoint", "obs.storage.test"}, {"token", ""},
                                     {"validSecond", 3600}, {"expiredAt", std::int64_t{1} << 40}};
  // Queued before the uploader asks, so the answer is already waiting when its request arrives.
  api.enqueue(testing::LoopbackHttpServer::Response::json(
      200, nlohmann::json{{"code", 0}, {"msg", "ok"}, {"data", credential}}.dump()));
  bool ready = false;
  uploader.updateAuthCredentialIfNeeded([&] { ready = true; });
  // The flag only says that the callback ran; the second test makes sure a credential is there,
  // because curl's signature dereferences it later.
  if (!loop.runUntil([&] { return ready; }) || !uploader.credentialConfig()) {
    std::fprintf(stderr, "no credential\n");
    return 1;
  }

  const auto file = home.root() / "upload.bin";
  writeLargeFile(file, megabytes);

  // The client's upload, digests included: it cannot send without them.
  bool done = false;
  // Kept apart from done: a failed upload also ends the wait, but only this flag lets the
  // comparison go on.
  bool succeeded = false;
  const auto ourStart = Clock::now();
  uploader.uploadFile("upload.bin", file.string(), [](float, const std::string&, const std::string&) {},
                      [&](const std::string&, const std::optional<platform::Error>& error, const std::string&,
                          bool success) {
                        done = true;
                        succeeded = success;
                        if (error) std::fprintf(stderr, "upload failed: %s\n", error->localizedDescription().c_str());
                      });
  // If ten minutes pass without the callback, succeeded is still false and the next check ends the
  // program.
  loop.runUntil([&] { return done; }, std::chrono::minutes(10));
  const double ours = seconds(Clock::now() - ourStart);
  if (!succeeded) return 1;

  // curl with the same signed headers, the digest taken beforehand and counted for curl too.
  const auto curlStart = Clock::now();
  const auto md5 = fileMD5Digest(file);
  const std::string contentMD5 = platform::base64Encode(md5.value());
  const auto headers = signOBSV2(kKey, "application/octet-stream", contentMD5,
                                 rfc1123Date(loop.clock().wallNow()), "public-read", *uploader.credentialConfig());
  const auto options = storage.clientOptions();
  // With -f an HTTP error status becomes a failing exit code, which the check after the run relies
  // on. --connect-to leaves the signed host in the URL while the connection goes to the loopback
  // store, and --cacert makes curl accept that store's certificate. The empty "Expect:" removes
  // the header, so curl doesn't pause for a 100 Continue before sending the body. The ACL has to
  // equal the one passed to signOBSV2.
  std::vector<std::string> arguments = {"-sS", "-f", "-o", "/dev/null", "-T", file.string(),
                                        "--connect-to", options.connectTo.front(), "--cacert", options.caFile->string(),
                                        "-H", "x-obs-acl: public-read", "-H", "Expect:"};
  for (const auto& [name, value] : headers) {
    arguments.insert(arguments.end(), {"-H", name + ": " + value});
  }
  arguments.push_back("https://" + storage.host() + "/" + kKey);
  const auto curl = platform::runProcess({.executable = "/usr/bin/curl", .arguments = arguments});
  // Covers the digest, the signing and curl's process start as well as the transfer.
  const double theirs = seconds(Clock::now() - curlStart);
  if (!curl.ok() || !curl->succeeded()) {
    std::fprintf(stderr, "curl failed: %s\n", curl.ok() ? curl->standardError.c_str() : "not started");
    return 1;
  }

  const double size = static_cast<double>(megabytes);
  std::printf("uploader:  %.2f s (%.0f MiB/s)\n", ours, size / ours);
  std::printf("curl -T:   %.2f s (%.0f MiB/s)\n", theirs, size / theirs);
  // Curl's time over the uploader's, so above 1 the uploader is faster: 3 s for curl against 2 s
  // gives 1.50.
  std::printf("ratio:     %.2f x curl\n", theirs / ours);
  return 0;
}
