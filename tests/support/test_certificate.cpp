/*
 * Generates a P-256 key and an X.509 certificate signed with that same key, then writes both as
 * PEM files. The constructor runs the steps in a fixed order, with the signature after the names,
 * dates and extensions because it covers them all.
 */
#include "support/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kz::testing {

namespace {

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

// The certificate is both issuer and subject in the context, since it signs itself. The "hash" key
// identifier is computed from its public key, so the key must be set before this is called.
// X509_add_ext() stores a copy, and the local extension is still freed here.
void addExtension(X509* certificate, int id, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION, X509_EXTENSION_free> extension(X509V3_EXT_conf_nid(nullptr, &context, id, value.c_str()));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    throw std::runtime_error("TestCertificate: cannot add extension " + value);
  }
}

// The callback must return 1 on success, as the PEM writers do.
void writePem(const std::filesystem::path& path, const std::function<int(std::FILE*)>& write) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file || write(file.get()) != 1) {
    throw std::runtime_error("TestCertificate: cannot write " + path.string());
  }
}

}  // namespace

TestCertificate::TestCertificate(const std::filesystem::path& folder, const std::vector<std::string>& hostNames)
    : certificateFile_(folder / "test-certificate.pem"), privateKeyFile_(folder / "test-key.pem") {
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  Owned<X509, X509_free> certificate(X509_new());
  if (!key || !certificate) {
    throw std::runtime_error("TestCertificate: cannot create the key");
  }
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Offsets are in seconds from now; starting an hour back tolerates a clock that runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // The host list must not be empty, as its first name is read here.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(hostNames.front().c_str()), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);

  std::string alternativeNames;
  // Hosts a and b give "DNS:a,DNS:b".
  for (const auto& host : hostNames) {
    alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + host;
  }
  addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  addExtension(certificate.get(), NID_subject_key_identifier, "hash");
  addExtension(certificate.get(), NID_subject_alt_name, alternativeNames);
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("TestCertificate: cannot sign");
  }
  writePem(certificateFile_, [&](std::FILE* f) { return PEM_write_X509(f, certificate.get()); });
  writePem(privateKeyFile_, [&](std::FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace kz::testing
