// The packer's inspection of a container: reads a payload the way the launcher reads its
// built-in one (payload/payload_reader.c), from bytes in memory: a payload file loaded whole,
// or the payload array found inside a built launcher.
#ifndef VORNIX_PACKER_CONTAINER_INSPECTION_H
#define VORNIX_PACKER_CONTAINER_INSPECTION_H

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/container.h"

namespace vornix::packer {

// The compressed stream, read front to back in pieces: bytes in memory, or part of a file
// that is never loaded whole.
class CompressedInput {
 public:
  virtual ~CompressedInput() = default;
  // Up to `size` next bytes; fewer only at the end. Throws an input Failure when reading fails.
  virtual std::size_t read(unsigned char* destination, std::size_t size) = 0;
};

class MemoryInput : public CompressedInput {
 public:
  MemoryInput(const unsigned char* bytes, std::size_t size) : bytes_(bytes), left_(size) {}
  std::size_t read(unsigned char* destination, std::size_t size) override;

 private:
  const unsigned char* bytes_;
  std::size_t left_;
};

// The launcher's stream reader: zstd's streaming decoder with its default limits (windows up
// to 2^27 bytes, checksums verified, no dictionary), decoding into a window of PAYLOAD_WINDOW_BYTES that
// is refilled only once drained. Further frames continue the stream, skippable frames are
// passed over. The decoder is called only when the window is drained and bytes are still
// wanted, so, like the launcher, a caller that stops at the end marker makes no further call,
// and whatever follows in the input is never looked at.
class PayloadStream {
 public:
  enum class Status {
    ok,
    decode_error,  // zstd refused the data; see error_name()
    ended,         // the input is used up and the decoder holds nothing more
  };

  // `input` is the compressed stream: the bytes after the magic, `size` of them (the
  // launcher's declared input length). It is taken in pieces of zstd's input size, so memory
  // does not grow with the payload.
  PayloadStream(CompressedInput& input, std::uint64_t size);
  ~PayloadStream();
  PayloadStream(const PayloadStream&) = delete;
  PayloadStream& operator=(const PayloadStream&) = delete;

  // Copies the next `n` decompressed bytes to `destination`. On anything but ok, fewer
  // bytes were copied and the stream must not be read again.
  Status read(void* destination, std::size_t n);

  const char* error_name() const { return error_name_; }
  std::uint64_t compressed_bytes_read() const { return consumed_before_ + input_.pos; }
  std::uint64_t decompressed_bytes_read() const { return delivered_; }

 private:
  static constexpr std::size_t kWindowBytes = PAYLOAD_WINDOW_BYTES;

  ZSTD_DCtx* context_;
  CompressedInput& source_;
  std::uint64_t unread_;                 // of the declared input, not yet taken from source_
  std::uint64_t consumed_before_ = 0;    // bytes of the pieces before the current one
  std::vector<unsigned char> piece_;
  ZSTD_inBuffer input_;
  std::vector<unsigned char> window_;
  std::size_t fill_ = 0;
  std::size_t position_ = 0;
  bool window_was_full_ = false;
  std::uint64_t delivered_ = 0;
  const char* error_name_ = "";
};

// Receives the records of a container as they are decoded; the base class ignores them.
class ContainerVisitor {
 public:
  virtual ~ContainerVisitor() = default;
  virtual void record(std::uint64_t index, const std::u16string& name, std::uint64_t size) {
    (void)index, (void)name, (void)size;
  }
  // The record's data, in pieces of at most PAYLOAD_COPY_CHUNK_BYTES, as the launcher writes them.
  virtual void data(const unsigned char* bytes, std::size_t size) { (void)bytes, (void)size; }
};

// What the launcher's child prints for a container whose first record is the end marker.
inline constexpr const char kMessageNoApplication[] = PAYLOAD_MESSAGE_NO_APPLICATION;

struct PayloadReport {
  // Null when the payload is sound; otherwise PAYLOAD_MESSAGE_NO_HEADER,
  // PAYLOAD_MESSAGE_UNDECODABLE, kMessageNoApplication or (for an executable's locator,
  // packer/payload_source.h) PAYLOAD_MESSAGE_UNKNOWN_FORMAT, as the launcher would print for
  // the first defect.
  const char* defect = nullptr;
  std::string detail;  // one line: what was being read, where, and zstd's error name
  std::uint64_t records = 0;
  std::uint64_t content_bytes = 0;
  std::uint64_t compressed_bytes_read = 0;
};

// Checks the magic and walks the container through the end marker, handing each record to
// `visitor`. A container without records is a defect (kMessageNoApplication), and so is a
// name over PAYLOAD_NAME_MAX_UNITS units (PAYLOAD_MESSAGE_UNDECODABLE; the launcher aborts).
PayloadReport inspect_payload(CompressedInput& payload, std::uint64_t size, ContainerVisitor& visitor);
PayloadReport inspect_payload(const unsigned char* payload, std::size_t size,
                              ContainerVisitor& visitor);

}  // namespace vornix::packer

#endif
