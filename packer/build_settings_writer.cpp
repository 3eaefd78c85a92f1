#include "packer/build_settings_writer.h"

#include <cstddef>

#include "packer/pack_failure.h"
#include "packer/text.h"
#include "paths/build_settings.h"
#include "resources/resource_error.h"

namespace vornix::packer {
namespace {

struct Slot {
  std::size_t offset;  // bytes from the marker's start
  std::size_t units;   // capacity, terminator included
  std::string BuildSettings::*text;
  const char* name;
};

#define VORNIX_SLOT(field) \
  Slot { offsetof(build_settings_block, field), sizeof(build_settings_block::field) / 2, &BuildSettings::field, #field }

constexpr Slot kSlots[] = {
    VORNIX_SLOT(company_name),        VORNIX_SLOT(product_name),   VORNIX_SLOT(version),
    VORNIX_SLOT(extraction_template), VORNIX_SLOT(cache_template), VORNIX_SLOT(payload_hash),
};
#undef VORNIX_SLOT

constexpr std::size_t slot_bytes() {
  std::size_t bytes = BUILD_SETTINGS_MARKER_LENGTH;
  for (const Slot& slot : kSlots) bytes += slot.units * 2;
  return bytes;
}
static_assert(slot_bytes() == sizeof(build_settings_block), "every slot of the block is written");

}  // namespace

void write_build_settings(resources::PeImageWriter& image, const BuildSettings& settings) {
  std::size_t block = 0;
  try {
    block = image.find_marker(std::string_view(BUILD_SETTINGS_MARKER, BUILD_SETTINGS_MARKER_LENGTH));
  } catch (const resources::ResourceError& error) {
    throw PackFailure(std::string("the kit's image has no settings block: ") + error.what());
  }
  for (const Slot& slot : kSlots) {
    const std::string& text = settings.*slot.text;
    const std::optional<std::u16string> units = utf8_to_utf16(text);
    if (!units) throw PackFailure(std::string("build setting ") + slot.name + " is not UTF-8");
    if (units->size() >= slot.units) {
      throw PackFailure(std::string("build setting ") + slot.name + " has " + std::to_string(units->size()) +
                        " UTF-16 units; its slot holds " + std::to_string(slot.units - 1));
    }
    std::string bytes(slot.units * 2, '\0');
    for (std::size_t i = 0; i < units->size(); ++i) {
      bytes[2 * i] = static_cast<char>((*units)[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>((*units)[i] >> 8);
    }
    image.write(block + slot.offset, bytes);
  }
}

}  // namespace vornix::packer
