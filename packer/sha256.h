// SHA-256, for the payload's content hash that names and guards a launcher's cache folder.
// The packer computes it once per build; the launcher only compares the recorded text.
#ifndef VORNIX_PACKER_SHA256_H
#define VORNIX_PACKER_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vornix::packer {

class Sha256 {
 public:
  Sha256();
  void add(const unsigned char* data, std::size_t size);
  // The digest as 64 lowercase hex digits; the object is spent afterwards.
  std::string hex_digest();

 private:
  void compress(const unsigned char* block);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> block_{};
  std::size_t block_used_ = 0;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace vornix::packer

#endif
