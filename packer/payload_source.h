// The payload that list, verify, extract and info look at: a payload file as it is, or the
// payload array inside a built launcher, found through its locator marker.
#ifndef VORNIX_PACKER_PAYLOAD_SOURCE_H
#define VORNIX_PACKER_PAYLOAD_SOURCE_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "packer/container_inspection.h"
#include "resources/pe_image.h"

namespace vornix::packer {

struct PayloadSource {
  std::filesystem::path path;
  std::uint64_t file_size = 0;
  // An executable's bytes, read by ranges as they are needed; absent for a payload file.
  std::shared_ptr<const resources::ImageBytes> bytes;
  // The executable's headers and resources; absent for a payload file.
  std::optional<resources::PeImage> image;
  std::uint64_t payload_offset = 0;   // where "WUZ" begins in the file
  std::string payload_section;        // an executable's section that holds it; empty: after the image
  std::uint64_t declared_length = 0;  // bytes after the magic the launcher may read
  // An executable's image locator version (format/payload_locator.h), when it has a locator.
  std::optional<std::uint32_t> locator_version;

  // The bytes of the payload as the launcher sees it: the magic and the declared input, as
  // far as the file holds them.
  std::uint64_t payload_size() const;
  // Reads the payload from its first byte. Throws an input Failure when the file cannot be read.
  std::unique_ptr<CompressedInput> open() const;
  // Up to `size` bytes of the payload from `at` (fewer at its end).
  std::string read(std::uint64_t at, std::size_t size) const;
};

// A file's bytes read by ranges: memory holds what is asked for, and a small piece around
// the last read, never the whole file. Throws an input Failure when the file cannot be read.
class FileImageBytes : public resources::ImageBytes {
 public:
  explicit FileImageBytes(const std::filesystem::path& path);
  std::uint64_t size() const override { return size_; }
  std::string read(std::uint64_t at, std::size_t length) const override;

 private:
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  mutable std::ifstream in_;
  // The headers are read field by field: those reads are served from one cached piece.
  mutable std::uint64_t cached_at_ = 0;
  mutable std::string cached_;
};

// Reads `path`. A file that begins with "MZ" is taken as an executable and must be a PE32+
// image with an embedded payload; anything else is taken as a payload file, whose declared
// length is everything after the magic (a short file reads as a payload without magic).
// Throws an input Failure naming the file and the problem.
PayloadSource load_payload_source(const std::filesystem::path& path);

// inspect_payload over the source's payload, or its first `size` bytes when that is less.
// An image locator of a later version than PAYLOAD_LOCATOR_VERSION is the defect
// PAYLOAD_MESSAGE_UNKNOWN_FORMAT, met before anything is read, as the launcher meets it.
PayloadReport inspect_source(const PayloadSource& source, ContainerVisitor& visitor,
                             std::optional<std::uint64_t> size = std::nullopt);

}  // namespace vornix::packer

#endif
