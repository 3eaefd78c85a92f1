// Fuzz target: the launcher's own payload reader, and its entry-name check on every name it
// reads, built for the host from the launcher's C files (with 16-bit wchar_t, as on
// Windows). The input is the payload as the launcher's image carries it ("WUZ", then the
// compressed stream); it is read as the parent extracts: names, sizes, contents. No input
// may crash the reader or make it read past the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_outcome.h"
#include "launcher/entry_names.h"
#include "format/container.h"
#include "format/payload_locator.h"
#include "payload/payload_file.h"
#include "payload/payload_reader.h"

namespace {

constexpr std::size_t kLargestInput = 1 << 16;
constexpr std::uint32_t kHeaderOffset = 16;
// Decoded bytes read from one input at most: a small frame can expand to gigabytes.
constexpr std::uint64_t kDecodedBudget = 64u << 20;

struct Walk {
  std::uint64_t entries = 0;
  std::uint64_t unsafe_names = 0;
  bool ended = false;  // at the end marker, not cut short by a refusal or the budget
};

const char* last_message = nullptr;

void read_entries(Walk& walk) {
  static unsigned char chunk[PAYLOAD_COPY_CHUNK_BYTES];
  std::uint64_t budget = kDecodedBudget;
  for (;;) {
    wchar_t name[PAYLOAD_NAME_BUFFER_UNITS];
    std::size_t length = 0;
    do {
      if (length == PAYLOAD_NAME_BUFFER_UNITS || !read_payload(&name[length], sizeof(wchar_t))) return;
    } while (name[length++] != PAYLOAD_END_MARKER);
    if (length == 1) {
      walk.ended = true;
      return;
    }
    walk.entries += 1;
    if (!entry_name_is_safe(name)) walk.unsafe_names += 1;
    std::uint64_t size = 0;
    if (!read_payload(&size, PAYLOAD_SIZE_FIELD_BYTES) || size > budget) return;
    budget -= size;
    while (size != 0) {
      std::uint64_t piece = size < sizeof chunk ? size : sizeof chunk;
      if (!read_payload(chunk, piece)) return;
      size -= piece;
    }
  }
}

}  // namespace

// What the launcher's image provides: its first byte, and the locator of the payload's header.
extern "C" {
unsigned char __ImageBase[kHeaderOffset + PAYLOAD_HEADER_BYTES + kLargestInput];
extern const struct payload_image_locator payload_image_locator;
const struct payload_image_locator payload_image_locator = {{0}, kHeaderOffset, 0, 0};

// The payload lies in the image here: the executable's own file is never opened.
bool open_payload_file(std::uint64_t) { return false; }
bool read_payload_file(void*, std::uint32_t, std::uint32_t*) { return false; }
void close_payload_file(void) {}

// The reader's messages; the launcher prints them, the fuzzer has no use for them.
void report_error(const char* message) { last_message = message; }
}

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size) {
  static_assert(sizeof(wchar_t) == 2, "built with -fshort-wchar, as the launcher's names are UTF-16");
  if (size > kLargestInput) return "too large to replay";
  last_message = nullptr;
  unsigned char* header = __ImageBase + kHeaderOffset;
  std::uint64_t length = size >= PAYLOAD_MAGIC_LENGTH ? size - PAYLOAD_MAGIC_LENGTH : 0;
  std::memcpy(header + PAYLOAD_LOCATOR_MARKER_LENGTH, &length, sizeof length);
  std::memset(header + PAYLOAD_HEADER_BYTES, 0, kLargestInput);
  if (size != 0) std::memcpy(header + PAYLOAD_HEADER_BYTES, data, size);
  if (!open_payload()) return std::string("refused: ") + (last_message ? last_message : "?");
  Walk walk;
  read_entries(walk);
  close_payload_reader();
  std::string outcome = std::to_string(walk.entries) + " entries, " + std::to_string(walk.unsafe_names) + " unsafe names";
  if (last_message != nullptr) return outcome + ", then refused: " + last_message;
  return outcome + (walk.ended ? ", end marker" : ", cut short");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_outcome(data, size);
  return 0;
}
