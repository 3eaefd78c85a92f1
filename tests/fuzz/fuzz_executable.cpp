// Fuzz target: the executable reader (headers, section table, resource tree, version block,
// icon group) and the payload locator. Any bytes either read or are refused with a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_outcome.h"
#include "resources/pe_image.h"
#include "resources/resource_error.h"

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string outcome;
  try {
    const vornix::resources::PeImage image = vornix::resources::read_pe_image(bytes);
    outcome = "image of " + std::to_string(image.sections.size()) + " sections";
  } catch (const vornix::resources::ResourceError& error) {
    outcome = std::string("image refused: ") + error.what();
  }
  try {
    vornix::resources::locate_payload(bytes);
    outcome += "; payload located";
  } catch (const vornix::resources::ResourceError& error) {
    outcome += std::string("; payload refused: ") + error.what();
  }
  return outcome;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_outcome(data, size);
  return 0;
}
