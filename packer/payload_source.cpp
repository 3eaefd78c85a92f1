/*
 * Turns a file into a PayloadSource, which describes a payload as a path, an offset and a length,
 * and reads bytes through that description. load_payload_source tells the two kinds of file apart
 * by their first two bytes. For an executable, it parses headers and finds the payload through
 * FileImageBytes. open and read then start a stream of their own at payload_offset, so they share
 * no file position. inspect_source passes such a stream, limited to payload_size, to
 * inspect_payload.
 */
#include "packer/payload_source.h"

#include <algorithm>
#include <fstream>

#include "packer/command_support.h"
#include "packer/file_access.h"
#include "packer/system_files.h"
#include "packer/text.h"
#include "format/container.h"
#include "format/payload_locator.h"
#include "resources/failure.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

// A payload file from a given offset, through a small buffer of its own.
class FileInput : public CompressedInput {
 public:
  FileInput(const fs::path& path, std::uint64_t offset) : path_(path) {
    open_regular_file(in_, path);
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) throw Failure(Failure::input, display_path(path), "cannot be read");
  }

  // A short count means the end of the file: running out of bytes sets eofbit and failbit but not
  // badbit, so that case returns what was read instead of throwing.
  std::size_t read(unsigned char* destination, std::size_t size) override {
    in_.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(size));
    if (in_.bad()) throw Failure(Failure::input, display_path(path_), "cannot be read");
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  fs::path path_;
  std::ifstream in_;
};

constexpr std::size_t kCachedPiece = 64 * 1024;

}  // namespace

FileImageBytes::FileImageBytes(const fs::path& path) : path_(path) {
  open_regular_file(in_, path);
  std::error_code ec;
  size_ = files::file_size(path, ec);
  if (ec || !in_) throw Failure(Failure::input, display_path(path), "cannot be read" + (ec ? ": " + ec.message() : ""));
}

std::string FileImageBytes::read(std::uint64_t at, std::size_t length) const {
  // Testing at first keeps size_ - at from wrapping, and comparing by subtraction avoids an
  // overflow in at + length.
  if (at > size_ || length > size_ - at) {
    throw Failure(Failure::input, display_path(path_), "a read of " + std::to_string(length) + " bytes at byte " +
                      std::to_string(at) + " runs past its end");
  }
  // The cache answers only when it holds the whole range. With 65536 bytes cached from byte 1000,
  // a read of 4 bytes at 66532 is served, while one at 66533 finds 3 bytes left and goes to the
  // file.
  if (at >= cached_at_ && at - cached_at_ <= cached_.size() && length <= cached_.size() - (at - cached_at_)) {
    return cached_.substr(static_cast<std::size_t>(at - cached_at_), length);
  }
  const bool small = length < kCachedPiece;
  // A small request is widened to a full piece, cut at the end of the file, so that nearby reads
  // hit the cache. A large one is read at its exact length and leaves the cache as it was.
  const std::size_t wanted = small ? static_cast<std::size_t>(std::min<std::uint64_t>(kCachedPiece, size_ - at)) : length;
  std::string piece(wanted, '\0');
  // A previous short read leaves failbit set, and the seek and read below would then do nothing.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(at));
  in_.read(piece.data(), static_cast<std::streamsize>(wanted));
  // The test is against the length asked for, not the widened one: a piece that comes back short
  // but still covers the request is accepted and trimmed.
  if (static_cast<std::size_t>(in_.gcount()) < length) {
    throw Failure(Failure::input, display_path(path_), "cannot be read (it ends before byte " + std::to_string(at + length) + ")");
  }
  piece.resize(static_cast<std::size_t>(in_.gcount()));
  if (!small) return piece;
  cached_at_ = at;
  cached_ = std::move(piece);
  return cached_.substr(0, length);
}

std::uint64_t PayloadSource::payload_size() const {
  // Needs payload_offset to be at most file_size. In a file of 1000 bytes with the payload at 400,
  // a declared length of 700 is cut to the 600 bytes present.
  const std::uint64_t available = file_size - payload_offset;
  const std::uint64_t wanted = declared_length + PAYLOAD_MAGIC_LENGTH;
  return wanted < available ? wanted : available;
}

std::unique_ptr<CompressedInput> PayloadSource::open() const {
  return std::make_unique<FileInput>(path, payload_offset);
}

// Here at counts from the start of the payload, not of the file. A position at or past the end
// gives an empty string, and the file is opened anew for each call.
std::string PayloadSource::read(std::uint64_t at, std::size_t size) const {
  const std::uint64_t total = payload_size();
  if (at >= total) return {};
  if (size > total - at) size = static_cast<std::size_t>(total - at);
  std::string part(size, '\0');
  FileInput input(path, payload_offset + at);
  part.resize(input.read(reinterpret_cast<unsigned char*>(part.data()), size));
  return part;
}

PayloadSource load_payload_source(const fs::path& path) {
  PayloadSource source;
  source.path = path;
  std::error_code ec;
  if (files::is_directory(path)) throw Failure(Failure::input, display_path(path), "is a folder, not a file");
  std::ifstream in;
  open_regular_file(in, path);
  char head[2] = {};
  in.read(head, sizeof head);
  // A file of fewer than two bytes also fails this read, but with eof set; it goes on as a payload
  // file.
  if (!in && !in.eof()) throw Failure(Failure::input, display_path(path), "cannot be read");
  if (in.gcount() < 2 || head[0] != 'M' || head[1] != 'Z') {
    source.file_size = files::file_size(path, ec);
    if (ec) throw Failure(Failure::input, display_path(path), "cannot be read: " + ec.message());
    source.declared_length =
        source.file_size > PAYLOAD_MAGIC_LENGTH ? source.file_size - PAYLOAD_MAGIC_LENGTH : 0;
    return source;
  }
  const auto bytes = std::make_shared<FileImageBytes>(path);
  source.bytes = bytes;
  source.file_size = bytes->size();
  said_of(display_path(path), "an executable, but not a launcher that can be read: ", [&] {
    source.image = resources::read_pe_image(*bytes);
    const resources::PayloadLocation location = resources::locate_payload(*bytes);
    source.payload_offset = location.offset;
    source.declared_length = location.declared_length;
    source.payload_section = location.section;
    source.locator_version = location.locator_version;
  });
  return source;
}

PayloadReport inspect_source(const PayloadSource& source, ContainerVisitor& visitor,
                             std::optional<std::uint64_t> size) {
  // A payload file has no locator version, counts as 0 here and goes on to the inspection.
  if (source.locator_version.value_or(0) > PAYLOAD_LOCATOR_VERSION) {
    PayloadReport report;
    report.defect = PAYLOAD_MESSAGE_UNKNOWN_FORMAT;
    report.detail = "the image locator has version " + std::to_string(*source.locator_version) +
                    "; the launcher of this packer reads versions up to " + std::to_string(PAYLOAD_LOCATOR_VERSION);
    return report;
  }
  const std::uint64_t whole = source.payload_size();
  const std::unique_ptr<CompressedInput> input = source.open();
  return inspect_payload(*input, size && *size < whole ? *size : whole, visitor);
}

}  // namespace vornix::packer
