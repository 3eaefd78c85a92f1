// Fuzz target: the executable reader (headers, section table, resource tree, version block,
// icon group), the payload locator and the application library check (export table), read
// whole and streamed in pieces. Any bytes either read or are refused with a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "resources/pe_image.h"
#include "resources/resource_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    vornix::resources::read_pe_image(bytes);
  } catch (const vornix::resources::ResourceError&) {
  }
  try {
    vornix::resources::locate_payload(bytes);
  } catch (const vornix::resources::ResourceError&) {
  }
  const std::string whole = vornix::resources::library_problem(bytes);
  // Streamed in pieces of a size the input picks, the check keeps every byte of an image no
  // larger than its header share, and must then come to the same verdict.
  vornix::resources::StreamedLibraryCheck streamed(size);
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
  for (std::size_t at = 0; at < size; at += piece) streamed.add(bytes.substr(at, piece));
  const std::string in_pieces = streamed.problem();
  if (size <= vornix::resources::StreamedLibraryCheck::kHeaderBytes && in_pieces != whole) {
    __builtin_trap();
  }
  return 0;
}
