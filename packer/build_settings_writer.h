// The per-build settings of a launcher, written into the settings block of the kit's image
// (format/settings_block.h holds the block's layout, which the launcher reads).
#ifndef VORNIX_PACKER_BUILD_SETTINGS_WRITER_H
#define VORNIX_PACKER_BUILD_SETTINGS_WRITER_H

#include <cstdint>
#include <optional>
#include <string>

#include "resources/pe_image.h"
#include "resources/pe_writer.h"

namespace vornix::packer {

// The launcher's default extraction folder: a fresh folder under %TEMP% for each run.
inline constexpr char kDefaultExtractionTemplate[] = "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";

// Every text is UTF-8; the members are named as the block's slots are. Adding a setting:
// a member here and one row in build_settings_writer.cpp's slot table (or, for a flag, a
// bit of the options).
struct BuildSettings {
  std::string company_name;
  std::string product_name;
  std::string version;
  std::string extraction_template = kDefaultExtractionTemplate;
  std::string cache_template;  // empty: no cache
  std::string payload_hash;    // hex text; empty when there is no cache
  bool error_dialog = false;   // BUILD_OPTION_ERROR_DIALOG
};

// Writes every setting as UTF-16LE into its slot of the block that follows the settings
// marker in `image`, the rest of the slot zero. Throws an input Failure naming the setting when
// its text is not UTF-8 or does not fit its slot with the terminator, and when the image has
// no single settings block. The options are written where the block has them; an image made
// before they existed is left without, and refused (an input Failure) when an option is set.
void write_build_settings(resources::PeImageWriter& image, const BuildSettings& settings);

// The bytes of a built launcher's settings block (from its marker; with the options where
// the image has them), found outside its payload's bytes, which may hold anything; nullopt
// when the image has no such block.
std::optional<std::string> read_settings_block(const resources::ImageBytes& image, std::uint64_t payload_offset,
                                               std::uint64_t payload_size);

// The options (BUILD_OPTION_* flags) that a settings block read so holds; nullopt when the
// launcher was made before options existed.
std::optional<std::uint32_t> build_options(const std::string& block);

// The kit format of an image: the version of its settings block, read after the options
// marker wherever its layout puts it (outside the payload's bytes, as read_settings_block
// looks); 1 for a block made before the version was written. nullopt when the image has no
// settings block.
std::optional<std::uint16_t> settings_block_version(const resources::ImageBytes& image, std::uint64_t payload_offset,
                                                    std::uint64_t payload_size);

}  // namespace vornix::packer

#endif
