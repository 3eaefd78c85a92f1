/*
 * Makes the inputs for the resource tests. PNG images are assembled byte by byte with uncompressed
 * deflate blocks, so no compression library is needed. Executables are linked from a tiny program
 * by a real compiler, after which a resource section is appended and entered in the data
 * directory. The little-endian helpers read and overwrite fields at a file offset, and throw
 * std::out_of_range instead of touching bytes outside the string.
 */
#include "support.h"

#include <stdexcept>

#include "resources/pe_image.h"
#include "resources/pe_writer.h"
#include "resources/resource_section.h"
#include "resources/unicode_text.h"

namespace vornix::test {

namespace {

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
}

// The length counts the data alone, while the checksum covers type and data. An empty chunk such
// as IEND therefore still carries a checksum.
void chunk(std::string& png, const std::string& type, const std::string& data) {
  put_be32(png, static_cast<std::uint32_t>(data.size()));
  png += type + data;
  put_be32(png, png_crc(type + data));
}

// Samples per pixel. Type 3 stores one palette index, and the default serves type 6 (RGBA) along
// with any unknown value.
int channels(int colour_type) {
  switch (colour_type) {
    case 0: case 3: return 1;
    case 2: return 3;
    case 4: return 2;
    default: return 4;
  }
}

}  // namespace

// Bitwise CRC-32 with the reflected polynomial. Bytes are taken as unsigned, or those from 0x80 up
// would be sign-extended and disturb the upper bits. Empty input gives 0.
std::uint32_t png_crc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string png_image(std::uint32_t width, std::uint32_t height, int colour_type, int bit_depth) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += static_cast<char>(bit_depth);
  header += static_cast<char>(colour_type);
  header += std::string(3, '\0');
  chunk(png, "IHDR", header);
  if (colour_type == 3) chunk(png, "PLTE", std::string("\x20\x60\xC0", 3));

  // Rows of filter byte 0 and samples of one colour (palette index 0 for colour type 3).
  const std::size_t row_bytes = (std::size_t{width} * channels(colour_type) * bit_depth + 7) / 8;
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (std::size_t x = 0; x < row_bytes; ++x) raw += colour_type == 3 ? '\0' : static_cast<char>(0x40 + x % 4 * 0x30);
  }
  std::string stream("\x78\x01", 2);
  // A stored block holds at most 65535 bytes because its length has 16 bits, so 70000 bytes become
  // blocks of 65535 and 4465. Each starts with a flag marking the last block, the length and its
  // complement. The test for 0 yields one block even for empty data.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
    stream += static_cast<char>(at + length >= raw.size() ? 1 : 0);
    stream += static_cast<char>(length & 0xFF);
    stream += static_cast<char>(length >> 8);
    stream += static_cast<char>(~length & 0xFF);
    stream += static_cast<char>(~length >> 8 & 0xFF);
    stream += raw.substr(at, length);
  }
  // Adler-32 over the uncompressed rows, which zlib expects big-endian after the last block. A
  // single zero byte gives a = 1 and b = 1, stored as 0x00010001.
  std::uint32_t a = 1, b = 0;
  for (const char byte : raw) {
    a = (a + static_cast<unsigned char>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(stream, b << 16 | a);
  chunk(png, "IDAT", stream);
  chunk(png, "IEND", "");
  return png;
}

std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                    static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  // The upper half is widened before the shift, as shifting a promoted 16-bit value could run into
  // the sign bit of int.
  return le16(bytes, at) | std::uint32_t{le16(bytes, at + 2)} << 16;
}

void put_le16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<char>(value & 0xFF);
  bytes.at(at + 1) = static_cast<char>(value >> 8);
}

void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put_le16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
  put_le16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::u16string utf16(const std::string& utf8) { return resources::utf8_to_utf16(utf8).value(); }

std::string build_executable(const fs::path& folder, const resources::ExecutableSettings& settings,
                             const std::string& icon, const std::vector<std::string>& extra_sources) {
  write_file(folder / "main.c",
             "#include <windows.h>\n"
             "int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) {\n"
             "  (void)instance; (void)previous; (void)line; (void)show;\n"
             "  return 0;\n"
             "}\n");
  std::vector<std::string> link = {MINGW_GCC, "-O2", "-mwindows", "-s", "main.c"};
  // The names are resolved in the build folder, where the compiler runs, so callers must write
  // these files there first.
  link.insert(link.end(), extra_sources.begin(), extra_sources.end());
  link.insert(link.end(), {"-Wl,--no-insert-timestamp", "-o", "program.exe"});
  RunOptions options;
  options.working_folder = folder;
  const RunResult result = run(link, "/dev/null", options);
  if (result.exit_code != 0) throw std::runtime_error("linking failed:\n" + result.out + result.err);

  resources::PeImageWriter image(read_file(folder / "program.exe"));
  // The address is needed before the section exists, because resource data entries store addresses
  // relative to the image and not to the section.
  const std::uint32_t rva = image.next_section_rva();
  const std::string section = resources::resource_section(settings, icon, rva);
  image.append_section(".rsrc", section, resources::kSectionReadOnlyData);
  image.set_data_directory(resources::kResourceDirectory, rva, static_cast<std::uint32_t>(section.size()));
  return std::move(image).finish();
}

}  // namespace vornix::test
