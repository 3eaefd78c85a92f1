/*
 * Decodes a payload and checks it against the container's layout, returning the first defect in a
 * report. inspect_payload takes the magic directly from the input and gives the rest to a
 * PayloadStream, which decompresses on demand. ContainerWalk pulls names, sizes and data from that
 * stream, hands them to the visitor and keeps the report's counts. Its helpers return false once a
 * defect is recorded, and the walk then stops, because the stream must not be read after a
 * failure.
 */
#include "packer/container_inspection.h"

#include <cstring>
#include <new>

#include "packer/text.h"
#include "format/container.h"

namespace vornix::packer {

// The bytes are not copied at construction, so they must outlive this object. Once they are used
// up, it returns 0.
std::size_t MemoryInput::read(unsigned char* destination, std::size_t size) {
  const std::size_t take = size < left_ ? size : left_;
  std::memcpy(destination, bytes_, take);
  bytes_ += take;
  left_ -= take;
  return take;
}

// input_ points into piece_, so piece_ has to be declared before it in the class. Position and
// size both start at 0, which makes the first read fetch a piece.
PayloadStream::PayloadStream(CompressedInput& input, std::uint64_t size)
    : context_(ZSTD_createDCtx()),
      source_(input),
      unread_(size),
      piece_(ZSTD_DStreamInSize()),
      input_{piece_.data(), 0, 0},
      window_(kWindowBytes) {
  if (context_ == nullptr) throw std::bad_alloc();
}

PayloadStream::~PayloadStream() { ZSTD_freeDCtx(context_); }

PayloadStream::Status PayloadStream::read(void* destination, std::size_t n) {
  auto* out = static_cast<unsigned char*>(destination);
  // Each turn either copies out of the window or, once that is drained, decodes into it again. A
  // request for 0 bytes returns ok without touching the input.
  while (n > 0) {
    if (position_ < fill_) {
      const std::size_t take = n < fill_ - position_ ? n : fill_ - position_;
      std::memcpy(out, window_.data() + position_, take);
      position_ += take;
      out += take;
      n -= take;
      delivered_ += take;
      continue;
    }
    // The piece is replaced only when the decoder has used all of it; refilling earlier would
    // overwrite bytes not yet decoded.
    if (input_.pos == input_.size && unread_ > 0) {
      const std::size_t want = unread_ < piece_.size() ? static_cast<std::size_t>(unread_) : piece_.size();
      const std::size_t got = source_.read(piece_.data(), want);
      // The finished piece is counted before input_ is reset, so compressed_bytes_read() does not
      // jump back: after a piece of 100 bytes it goes from 0 + 100 to 100 + 0.
      consumed_before_ += input_.size;
      input_ = {piece_.data(), got, 0};
      unread_ = got < want ? 0 : unread_ - got;  // a file cut short ends the stream early
    }
    // Input left means a further call makes progress; a call that filled the whole window may
    // still hold decoded bytes, which the next call hands out even without new input.
    if (input_.pos == input_.size && !window_was_full_) return Status::ended;
    ZSTD_outBuffer window{window_.data(), window_.size(), 0};
    const std::size_t result = ZSTD_decompressStream(context_, &window, &input_);
    window_was_full_ = window.pos == window.size;
    if (ZSTD_isError(result)) {
      error_name_ = ZSTD_getErrorName(result);
      return Status::decode_error;
    }
    // This may be 0, for instance when the decoder has only taken in part of a header; the loop
    // then comes round again for more input.
    fill_ = window.pos;
    position_ = 0;
  }
  return Status::ok;
}

namespace {

constexpr std::size_t kDataPieceBytes = PAYLOAD_COPY_CHUNK_BYTES;

// Walks records laid out as a zero-terminated UTF-16 name, a size field and that many data bytes,
// up to an empty name. It holds references only, so the stream and the report must outlive it.
class ContainerWalk {
 public:
  ContainerWalk(PayloadStream& stream, PayloadReport& report) : stream_(stream), report_(report) {}

  // Reads exactly `n` bytes, or records the defect (with `what` as the place) and returns false.
  bool read(void* destination, std::size_t n, const std::string& what) {
    const PayloadStream::Status status = stream_.read(destination, n);
    if (status == PayloadStream::Status::ok) return true;
    report_.defect = PAYLOAD_MESSAGE_UNDECODABLE;
    if (status == PayloadStream::Status::decode_error) {
      report_.detail = std::string("zstd: ") + stream_.error_name() + ", while reading " + what;
    } else {
      report_.detail = "the compressed stream ends while reading " + what;
    }
    report_.detail += " (compressed offset " + std::to_string(stream_.compressed_bytes_read()) +
                      ", container offset " + std::to_string(stream_.decompressed_bytes_read()) +
                      ")";
    return false;
  }

  // Always returns false, so that a caller can record a defect and give up in one statement.
  bool defect(const std::string& detail, const char* message = PAYLOAD_MESSAGE_UNDECODABLE) {
    report_.defect = message;
    report_.detail = detail;
    return false;
  }

  bool read_unit(char16_t& unit, const std::string& what) {
    unsigned char bytes[2];
    if (!read(bytes, sizeof bytes, what)) return false;
    // The low byte comes first: 41 00 becomes 0x0041.
    unit = static_cast<char16_t>(bytes[0] | bytes[1] << 8);
    return true;
  }

  // Returns false on a defect; an empty `name` is the end marker.
  bool read_name(std::u16string& name, std::uint64_t index) {
    const std::string what = "the name of record " + std::to_string(index + 1);
    name.clear();
    for (;;) {
      char16_t unit;
      if (!read_unit(unit, what)) return false;
      if (unit == 0) return true;
      // Tested after the terminator, so a name of exactly the maximum length passes and one more
      // unit is refused. This also bounds memory when a terminator never comes.
      if (name.size() == PAYLOAD_NAME_MAX_UNITS) {
        return defect("the name of record " + std::to_string(index + 1) + " is longer than " +
                      std::to_string(PAYLOAD_NAME_MAX_UNITS) + " UTF-16 units");
      }
      name += unit;
    }
  }

  bool walk(ContainerVisitor& visitor) {
    std::vector<unsigned char> piece(kDataPieceBytes);
    for (std::uint64_t index = 0;; ++index) {
      std::u16string name;
      if (!read_name(name, index)) return false;
      // An empty name is a defect only as the first record; later it is the regular end of the
      // container.
      if (name.empty()) {
        if (index == 0) {
          return defect("the container holds no record, only the end marker",
                        kMessageNoApplication);
        }
        return true;
      }
      const std::string shown = "'" + utf16_to_display(name) + "'";
      unsigned char size_bytes[PAYLOAD_SIZE_FIELD_BYTES];
      if (!read(size_bytes, sizeof size_bytes,
                "the size of record " + std::to_string(index + 1) + " " + shown)) {
        return false;
      }
      std::uint64_t size = 0;
      // Goes from the last byte to the first because the field is little-endian: 00 01 followed by
      // zeros gives 1, then 1 << 8 | 0 = 256.
      for (int i = PAYLOAD_SIZE_FIELD_BYTES - 1; i >= 0; --i) size = size << 8 | size_bytes[i];
      // The visitor hears of a record before its data is read, so it may get a record whose data
      // then breaks off.
      visitor.record(index, name, size);
      ++report_.records;

      // The declared size only drives this loop and no allocation, so a huge value costs no memory
      // and ends as a defect when the stream runs out. A size of 0 makes no data call.
      for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = left < piece.size() ? static_cast<std::size_t>(left) : piece.size();
        if (!read(piece.data(), n,
                  "the data of record " + std::to_string(index + 1) + " " + shown + ", " +
                      std::to_string(size) + " bytes")) {
          return false;
        }
        visitor.data(piece.data(), n);
        left -= n;
        report_.content_bytes += n;
      }
    }
  }

 private:
  PayloadStream& stream_;
  PayloadReport& report_;
};

// Two digits per byte with spaces between: the bytes 0x57 0x55 give "57 55", and no bytes give an
// empty text.
std::string hex_bytes(const unsigned char* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    static const char digits[] = "0123456789ABCDEF";
    if (i > 0) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace

PayloadReport inspect_payload(const unsigned char* payload, std::size_t size,
                              ContainerVisitor& visitor) {
  MemoryInput input(payload, size);
  return inspect_payload(input, size, visitor);
}

PayloadReport inspect_payload(CompressedInput& payload, std::uint64_t size, ContainerVisitor& visitor) {
  PayloadReport report;
  unsigned char magic[PAYLOAD_MAGIC_LENGTH];
  const std::size_t wanted = size < PAYLOAD_MAGIC_LENGTH ? static_cast<std::size_t>(size) : PAYLOAD_MAGIC_LENGTH;
  const std::size_t got = payload.read(magic, wanted);
  // The length test comes first, so memcmp never sees the unfilled end of `magic` when the payload
  // is shorter than it; the detail likewise shows only the bytes read.
  if (got < PAYLOAD_MAGIC_LENGTH || std::memcmp(magic, PAYLOAD_MAGIC, PAYLOAD_MAGIC_LENGTH) != 0) {
    report.defect = PAYLOAD_MESSAGE_NO_HEADER;
    report.detail = "the payload starts with the bytes [" + hex_bytes(magic, got) +
                    "], not \"" PAYLOAD_MAGIC "\"";
    return report;
  }
  // The subtraction cannot wrap: a full magic was read, and no more than `size` bytes were asked
  // for.
  PayloadStream stream(payload, size - PAYLOAD_MAGIC_LENGTH);
  // The result is not needed here, since a failed walk has already set report.defect. The
  // compressed count below is therefore filled in for defective payloads too.
  ContainerWalk(stream, report).walk(visitor);
  report.compressed_bytes_read = stream.compressed_bytes_read();
  return report;
}

}  // namespace vornix::packer
