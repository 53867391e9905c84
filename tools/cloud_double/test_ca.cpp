/*
 * Makes a short-lived certificate chain with OpenSSL and stores it as PEM files. Two fresh keys
 * are made first. The CA certificate signs itself, then its key signs the server certificate,
 * whose alternative names come from the caller's list. Each OpenSSL object sits in a smart pointer
 * or is freed by hand on the spot, and a failed step ends the run with an error result. A separate
 * lookup finds the files of an earlier run by the same three names, so the two name lists must
 * stay equal.
 */
#include "test_ca.h"

#include "core/files.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace orv::cloud_double {
namespace {

namespace fs = std::filesystem;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free); }

// Builds one extension from OpenSSL's config-style text, such as "critical,CA:TRUE", and adds it
// to cert. The context carries both certificates because "hash" reads the subject's public key and
// "keyid" reads the issuer's key identifier.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext stores its own copy, so ext is freed here whether or not the call succeeded.
  // Position -1 appends.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A null issuer and issuer_key give a self-signed certificate. Failure comes back as a null Cert,
// which callers must test.
Cert new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
              const std::vector<std::pair<int, std::string>>& extensions) {
  Cert cert(X509_new(), X509_free);
  if (!cert) return cert;
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof(serial));
  // With the top bit clear the serial is below 2^127, so its DER form needs no leading zero byte
  // and fits in 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Orvane cloud test double"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // For a self-signed certificate the signer is the certificate itself, so its subject name and
  // public key must be set before this point.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  for (const auto& [nid, value] : extensions) {
    if (!add_extension(cert.get(), signer, nid, value)) return Cert(nullptr, X509_free);
  }
  // Signing comes last because the signature covers the fields and extensions set above. X509_sign
  // returns the signature length, or 0 on failure.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    return Cert(nullptr, X509_free);
  }
  return cert;
}

// The callback encodes into a memory BIO and must return 1 for success. The BIO owns the bytes, so
// the view passed on is valid only while bio lives.
template <typename Write>
core::Status write_pem(const fs::path& file, Write write, mode_t mode) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || write(bio.get()) != 1) return core::Error("cannot encode " + file.string());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return core::write_file_atomic(file, std::string_view(data, static_cast<std::size_t>(size)), mode);
}

bool is_ip(const std::string& name) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  ASN1_OCTET_STRING_free(ip);
  return ip != nullptr;
}

}  // namespace

core::Result<TestCa> make_test_ca(const fs::path& folder, const std::vector<std::string>& server_names) {
  if (auto made = core::create_folder(folder, 0700); !made.ok()) return made.error();
  Key ca_key = new_key();
  Key server_key = new_key();
  if (!ca_key || !server_key) return core::Error("cannot make P-256 keys");
  Cert ca = new_cert(ca_key.get(), "Orvane test CA", nullptr, nullptr,
                     {{NID_basic_constraints, "critical,CA:TRUE"},
                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                      {NID_subject_key_identifier, "hash"}});
  if (!ca) return core::Error("cannot make the test CA");
  std::string alt_names;
  for (const auto& name : server_names) {
    if (!alt_names.empty()) alt_names += ",";
    alt_names += (is_ip(name) ? "IP:" : "DNS:") + name;
  }
  // This check also guards the front() call below, which is undefined on an empty list.
  if (alt_names.empty()) return core::Error("a server certificate needs a name");
  Cert server = new_cert(server_key.get(), server_names.front(), ca.get(), ca_key.get(),
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, alt_names},
                          {NID_authority_key_identifier, "keyid"}});
  if (!server) return core::Error("cannot make the server certificate");
  TestCa out{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  if (auto s = write_pem(out.ca_file, [&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); }, 0644); !s.ok()) {
    return s.error();
  }
  if (auto s = write_pem(out.cert_file, [&](BIO* b) { return PEM_write_bio_X509(b, server.get()); }, 0644);
      !s.ok()) {
    return s.error();
  }
  // No cipher or passphrase is given, so the key is written as plain PEM; hence the owner-only
  // mode.
  if (auto s = write_pem(
          out.key_file,
          [&](BIO* b) { return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); },
          0600);
      !s.ok()) {
    return s.error();
  }
  return out;
}

// Judges the files by presence and size alone; contents and validity dates are not read.
std::optional<TestCa> kept_test_ca(const fs::path& folder) {
  TestCa kept{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  std::error_code ec;
  for (const fs::path& file : {kept.ca_file, kept.cert_file, kept.key_file}) {
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0) return std::nullopt;
  }
  return kept;
}

}  // namespace orv::cloud_double
