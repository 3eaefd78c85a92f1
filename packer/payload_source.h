// The payload that list, verify, extract and info look at: a payload file as it is, or the
// payload array inside a built launcher, found through its locator marker.
#ifndef VORNIX_PACKER_PAYLOAD_SOURCE_H
#define VORNIX_PACKER_PAYLOAD_SOURCE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "resources/pe_image.h"

namespace vornix::packer {

struct PayloadSource {
  std::string bytes;  // the whole file
  // The executable's headers and resources; absent for a payload file.
  std::optional<resources::PeImage> image;
  std::uint64_t payload_offset = 0;   // where "WUZ" begins in `bytes`
  std::uint64_t declared_length = 0;  // bytes after the magic the launcher may read

  // The payload as the launcher sees it: the magic and the declared input.
  const unsigned char* payload() const {
    return reinterpret_cast<const unsigned char*>(bytes.data()) + payload_offset;
  }
  std::size_t payload_size() const;
};

// Reads `path`. A file that begins with "MZ" is taken as an executable and must be a PE32+
// image with an embedded payload; anything else is taken as a payload file, whose declared
// length is everything after the magic (a short file reads as a payload without magic).
// Throws PackFailure naming the file and the problem.
PayloadSource load_payload_source(const std::filesystem::path& path);

}  // namespace vornix::packer

#endif
