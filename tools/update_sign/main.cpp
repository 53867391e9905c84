// update_sign: signs an update package for release.
//
//   update_sign public-key <release-key.pem>
//       prints the Base64 public key for the build setting ORV_UPDATE_PUBLIC_KEY
//   update_sign sign <release-key.pem> <version> <package>
//       prints {"file_hash", "file_size", "signature", "version"} for the cloud's offer (or the
//       compact member of its manifest)
//
// The key is an Ed25519 PEM private key, made with "openssl genpkey -algorithm ed25519".
#include "update_signing.h"

#include "core/ids.h"
#include "core/json.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: update_sign public-key <release-key.pem>\n"
               "       update_sign sign <release-key.pem> <version> <package>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv;
  if (argc < 3) return usage();
  const std::string command = argv[1];
  auto key = update_signing::read_pem(argv[2]);
  if (!key.ok()) {
    std::fprintf(stderr, "update_sign: %s\n", key.error().full().c_str());
    return 1;
  }
  if (command == "public-key" && argc == 3) {
    std::printf("%s\n", core::base64_encode(key->public_key).c_str());
    return 0;
  }
  if (command != "sign" || argc != 5) return usage();
  std::ifstream in(argv[4], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "update_sign: cannot open %s\n", argv[4]);
    return 1;
  }
  core::Sha256Stream hash;
  std::uint64_t size = 0;
  std::string block(65'536, '\0');
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    const auto n = static_cast<std::size_t>(in.gcount());
    hash.update(std::string_view(block.data(), n));
    size += n;
  }
  const core::Sha256 digest = hash.finish();
  const std::string hex = core::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  auto signature = update_signing::sign(*key, argv[3], size, hex);
  if (!signature.ok()) {
    std::fprintf(stderr, "update_sign: %s\n", signature.error().full().c_str());
    return 1;
  }
  const core::json::Json out = {{"file_hash", hex}, {"file_size", size}, {"signature", *signature}, {"version", argv[3]}};
  std::printf("%s\n", core::json::write_indented(out).c_str());
  return 0;
}
