// Fuzz target for the AVI chunk index that virtual cameras read their clips by: any bytes as a
// file; every span it lists must lie inside the file. Built as a libFuzzer target with
// -DORV_LIBFUZZER, otherwise with the small deterministic mutation driver (fuzz_driver.cpp).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/avi_index.h"
#include "fuzz_driver.h"
#include "avi_bytes.h"

namespace {

using namespace orv::testclips::avi;

const std::vector<std::string> kSeeds = {
    list("RIFF", "AVI ", header(stream("vids")) + chunk("JUNK", std::string(16, '\0')) +
                             list("LIST", "movi", chunk("00dc", "\xFF\xD8\xFF\xD9") + chunk("00dc", "odd")) +
                             chunk("idx1", std::string(32, '\0'))),
    list("RIFF", "AVI ", header(stream("auds") + stream("vids")) +
                             list("LIST", "movi", list("LIST", "rec ", chunk("00wb", "s") + chunk("01dc", "p")) +
                                                      chunk("ix01", std::string(24, 'x')) + chunk("01db", "raw"))) +
        list("RIFF", "AVIX", list("LIST", "movi", chunk("01dc", "later"))),
};

}  // namespace

const std::vector<std::string>& fuzz_seeds() { return kSeeds; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("avi-index-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  for (const orv::capture::ChunkSpan& span : orv::capture::avi_video_chunks(fd)) {
    if (span.offset + span.size > size) std::abort();
    std::vector<unsigned char> bytes(span.size);
    if (!orv::capture::read_file_at(fd, span.offset, bytes.data(), bytes.size())) std::abort();
  }
  return 0;
}
