// Helpers for the resources tests: PNG images made to order, and a launcher-like executable
// built with the real mingw-w64 tools.
#ifndef VORNIX_TESTS_RESOURCES_SUPPORT_H
#define VORNIX_TESTS_RESOURCES_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files_and_processes.h"
#include "resources/executable_settings.h"

namespace vornix::test {

// A valid PNG of one colour: IHDR, one IDAT (a zlib stream of stored blocks, so no
// compressor is needed) and IEND. Colour type and bit depth as PNG defines them.
std::string png_image(std::uint32_t width, std::uint32_t height, int colour_type = 6,
                      int bit_depth = 8);
// The CRC of a PNG chunk over its type and data.
std::uint32_t png_crc(const std::string& bytes);

std::uint16_t le16(const std::string& bytes, std::size_t at);
std::uint32_t le32(const std::string& bytes, std::size_t at);
void put_le16(std::string& bytes, std::size_t at, std::uint16_t value);
void put_le32(std::string& bytes, std::size_t at, std::uint32_t value);

// UTF-8 to UTF-16 for expected values (test inputs are well-formed).
std::u16string utf16(const std::string& utf8);

// Builds a GUI executable the way the packer builds a launcher, in `folder`: a trivial
// WinMain compiled by the cross gcc, the resource script with `icon` (an .ico file's bytes)
// and the launcher manifest compiled by windres, linked with the launcher's link options and
// any `extra_sources` (assembler or C files, written into the folder by the caller).
// Returns the executable's bytes; a tool that fails ends the test with its output.
std::string build_executable(const fs::path& folder, const resources::ExecutableSettings& settings,
                             const std::string& icon,
                             const std::vector<std::string>& extra_sources = {});

}  // namespace vornix::test

#endif
