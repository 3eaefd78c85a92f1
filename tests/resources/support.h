// Helpers for the resources tests: PNG images made to order, and an executable linked by the
// real mingw-w64 tools and given its resources as `vornix-onefile build` gives them.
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

// Builds a GUI executable in `folder`: a trivial WinMain and any `extra_sources` (assembler
// or C files, written into the folder by the caller) linked by the cross gcc, stripped, with
// its default file alignment; then the resource section with `icon` (an .ico file's bytes),
// the manifest and the version block added by the library's image writer, as the packer adds
// them to its launcher image. Returns the executable's bytes; a link that fails ends the test
// with the linker's output.
std::string build_executable(const fs::path& folder, const resources::ExecutableSettings& settings,
                             const std::string& icon,
                             const std::vector<std::string>& extra_sources = {});

}  // namespace vornix::test

#endif
