/*
 * Fills the settings block of a launcher image in place and reads it back from a built one. A
 * table pairs each text of BuildSettings with the offset and capacity of its field, so writing is
 * one loop over the table, followed by the options if their own marker stands right behind the
 * slots. The readers search the image before the payload and then after it, and take the first
 * marker with enough bytes behind it. build_options interprets the bytes that read_settings_block
 * returns, while settings_block_version looks for the options marker itself.
 */
#include "packer/build_settings_writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "packer/text.h"
#include "format/settings_block.h"
#include "resources/failure.h"

namespace vornix::packer {
namespace {

// The member pointer lets one loop serve all the texts; the name is used only in failure messages.
struct Slot {
  std::size_t offset;  // bytes from the marker's start
  std::size_t units;   // capacity, terminator included
  std::string BuildSettings::*text;
  const char* name;
};

// The field must have the same name in the block and in BuildSettings, or this does not compile. A
// UTF-16 unit takes two bytes, so a field of 128 bytes would give 64 units.
#define VORNIX_SLOT(field) \
  Slot { offsetof(build_settings_block, field), sizeof(build_settings_block::field) / 2, &BuildSettings::field, #field }

constexpr Slot kSlots[] = {
    VORNIX_SLOT(company_name),        VORNIX_SLOT(product_name),   VORNIX_SLOT(version),
    VORNIX_SLOT(extraction_template), VORNIX_SLOT(cache_template), VORNIX_SLOT(payload_hash),
};
#undef VORNIX_SLOT

// A field placed ahead of the options marker but missing from the table makes this sum too small
// and stops the build at the check below.
constexpr std::size_t slot_bytes() {
  std::size_t bytes = BUILD_SETTINGS_MARKER_LENGTH;
  for (const Slot& slot : kSlots) bytes += slot.units * 2;
  return bytes;
}
static_assert(slot_bytes() == offsetof(build_settings_block, options_marker), "every slot of the block is written");
// Bytes from the options marker to the options and to the version, in every layout.
constexpr std::size_t kOptionsAfterMarker = BUILD_SETTINGS_MARKER_LENGTH;
constexpr std::size_t kVersionAfterMarker = BUILD_SETTINGS_MARKER_LENGTH + 2;
static_assert(offsetof(build_settings_block, options) ==
                  offsetof(build_settings_block, options_marker) + kOptionsAfterMarker,
              "the options follow their marker");
static_assert(offsetof(build_settings_block, format_version) ==
                  offsetof(build_settings_block, options_marker) + kVersionAfterMarker,
              "the version follows the options");

// Low byte first: 0x0102 would give 02 01. The braces build the string from a list of characters,
// so zero bytes are kept and the result is two bytes long.
std::string options_bytes(const BuildSettings& settings) {
  const std::uint16_t options = settings.error_dialog ? BUILD_OPTION_ERROR_DIALOG : 0;
  return {static_cast<char>(options & 0xFF), static_cast<char>(options >> 8)};
}

// The unsigned casts keep a byte of 0x80 or more from being sign-extended: 34 12 gives 0x1234. The
// caller makes sure that both bytes exist.
std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

}  // namespace

// Slots are written one by one and the option is looked at last, so a failure can come after
// earlier slots were already passed to image.write.
void write_build_settings(resources::PeImageWriter& image, const BuildSettings& settings) {
  std::size_t block = 0;
  try {
    block = image.find_marker(std::string_view(BUILD_SETTINGS_MARKER, BUILD_SETTINGS_MARKER_LENGTH));
  } catch (const Failure& error) {
    if (error.kind() != Failure::input) throw;
    throw Failure(Failure::input, std::string("the kit's image has no settings block: ") + error.what());
  }
  for (const Slot& slot : kSlots) {
    const std::string& text = settings.*slot.text;
    const std::optional<std::u16string> units = utf8_to_utf16(text);
    // The settings were checked against these slots before anything was built.
    if (!units) throw Failure(Failure::internal, std::string("build setting ") + slot.name + " is not UTF-8");
    // A text as long as the slot is refused because the terminator needs a unit: 64 units hold 63
    // of text.
    if (units->size() >= slot.units) {
      throw Failure(Failure::internal, std::string("build setting ") + slot.name + " has " + std::to_string(units->size()) +
                        " UTF-16 units; its slot holds " + std::to_string(slot.units - 1));
    }
    // Starting from zeros supplies the terminator and overwrites whatever the slot held behind the
    // text.
    std::string bytes(slot.units * 2, '\0');
    for (std::size_t i = 0; i < units->size(); ++i) {
      bytes[2 * i] = static_cast<char>((*units)[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>((*units)[i] >> 8);
    }
    image.write(block + slot.offset, bytes);
  }
  // A kit from before the options has no marker after the last slot: it is left as it is
  // unless an option is asked for, which its launcher would not read.
  const std::size_t options_marker = block + offsetof(build_settings_block, options_marker);
  // Zero can stand for "not found", as the expected position lies at least one marker's length
  // into the image.
  std::size_t found = 0;
  try {
    found = image.find_marker(std::string_view(BUILD_SETTINGS_OPTIONS_MARKER, BUILD_SETTINGS_MARKER_LENGTH));
  } catch (const Failure& error) {
    if (error.kind() != Failure::input) throw;
    found = 0;
  }
  // The position counts, not mere presence: an options marker elsewhere in the image does not
  // belong to this block.
  if (found != options_marker) {
    if (settings.error_dialog) {
      throw Failure(Failure::input, "--error-dialog: this kit's launcher is older than the option and would never show a "
                        "message box; use the kit of this packer, or build without --error-dialog");
    }
    return;
  }
  image.write(block + offsetof(build_settings_block, options), options_bytes(settings));
}

std::optional<std::string> read_settings_block(const resources::ImageBytes& image, std::uint64_t payload_offset,
                                               std::uint64_t payload_size) {
  const std::string_view marker(BUILD_SETTINGS_MARKER, BUILD_SETTINGS_MARKER_LENGTH);
  // The slots alone make a block, since one without options ends here.
  constexpr std::size_t slots_end = offsetof(build_settings_block, options_marker);
  std::optional<std::string> block;
  const auto read_block = [&](std::uint64_t at) {
    if (image.size() - at < slots_end) return true;  // look on
    // The read is cut at the image's end, so an older block may come back short or with unrelated
    // bytes after its slots; build_options tells by size and marker.
    block = image.read(at, std::min<std::uint64_t>(image.size() - at, sizeof(build_settings_block)));
    return false;
  };
  resources::find_each(image, 0, payload_offset, marker, read_block);
  if (!block) resources::find_each(image, payload_offset + payload_size, image.size(), marker, read_block);
  return block;
}

std::optional<std::uint32_t> build_options(const std::string& block) {
  const std::size_t at = offsetof(build_settings_block, options_marker);
  // The size is tested first because compare throws when its start lies beyond the string.
  if (block.size() < sizeof(build_settings_block) ||
      block.compare(at, BUILD_SETTINGS_MARKER_LENGTH, BUILD_SETTINGS_OPTIONS_MARKER) != 0) {
    return std::nullopt;
  }
  return u16_at(block, offsetof(build_settings_block, options));
}

std::optional<std::uint16_t> settings_block_version(const resources::ImageBytes& image, std::uint64_t payload_offset,
                                                    std::uint64_t payload_size) {
  // This separates "no block" (nullopt) from "a block without a version" (1).
  if (!read_settings_block(image, payload_offset, payload_size)) return std::nullopt;
  const std::string_view marker(BUILD_SETTINGS_OPTIONS_MARKER, BUILD_SETTINGS_MARKER_LENGTH);
  std::optional<std::uint16_t> version;
  const auto read_version = [&](std::uint64_t at) {
    if (image.size() - at < kVersionAfterMarker + 2) return true;  // look on
    version = u16_at(image.read(at + kVersionAfterMarker, 2), 0);
    return false;
  };
  resources::find_each(image, 0, payload_offset, marker, read_version);
  if (!version) resources::find_each(image, payload_offset + payload_size, image.size(), marker, read_version);
  // Without options, or with a zero there: an image made before the version was written.
  return version.value_or(0) == 0 ? std::uint16_t{1} : *version;
}

}  // namespace vornix::packer
