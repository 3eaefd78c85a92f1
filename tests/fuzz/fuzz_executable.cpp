// Fuzz target: the executable reader (headers, section table, resource tree, version block,
// icon group) and the payload locator. Any bytes either read or are refused with a message.
#include <cstddef>
#include <cstdint>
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
  return 0;
}
