/*
 * Produces the bytes of an icon file from the embedded default images, from a set of PNG files, or
 * from an existing icon file, which is returned unchanged once checked. The first two end in
 * assemble_ico, which writes one image for each entry of kIconSizes; PNG files pass through
 * check_png before that. For an existing file the directory is checked before the images, because
 * the views of the images are cut by the offsets and sizes found there. Pixels are not decoded on
 * any path, and what is refused is thrown as an input Failure.
 */
#include "resources/icon_file.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "resources/embedded_files.h"
#include "resources/failure.h"
#include "resources/unicode_text.h"

namespace vornix::resources {
namespace {

constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);
constexpr std::size_t kIconDirBytes = 6;
constexpr std::size_t kIconEntryBytes = 16;

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
};

// Big-endian, as PNG stores its numbers. Neither this nor the two readers below test bounds; the
// caller must know that the bytes are there. The cast to unsigned char keeps a byte such as 0x89
// from becoming 0xFFFFFF89 where char is signed.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// The CRC that PNG chunks carry (ISO 3309, reflected polynomial 0xEDB88320).
std::uint32_t png_crc(std::string_view bytes) {
  // Built on the first call and kept for later ones. Entry n holds the result of eight single-bit
  // steps on the byte n, so the loop below needs one lookup per byte.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

const char* colour_type_name(int colour_type) {
  switch (colour_type) {
    case 0: return "greyscale";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "greyscale with alpha";
    case 6: return "RGBA";
    default: return "unknown";
  }
}

bool valid_depth(int colour_type, int bit_depth) {
  switch (colour_type) {
    case 0: return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 || bit_depth == 16;
    case 3: return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8;
    case 2: case 4: case 6: return bit_depth == 8 || bit_depth == 16;
    default: return false;
  }
}

std::string chunk_name(std::string_view type) { return quoted_text(type); }

// Walks every chunk of a PNG; `where` is the subject of each message ("a.png" or "a.ico image 2").
PngHeader check_png(std::string_view png, const std::string& where) {
  // Never returns; the PngHeader result only lets callers write "return refuse(...)" in a function
  // that must return one.
  const auto refuse = [&](const std::string& problem) -> PngHeader {
    throw Failure(Failure::input, where, problem);
  };
  // substr stops at the end of the data, so fewer than eight bytes compare unequal here and the
  // first subtraction of position below cannot wrap.
  if (png.substr(0, png_signature.size()) != png_signature) return refuse("is not a PNG image (no PNG signature)");
  PngHeader header;
  bool seen_data = false;
  std::size_t position = png_signature.size();
  for (bool first = true;; first = false) {
    // A chunk takes at least 12 bytes: length, type and CRC of 4 each around empty data. Since
    // position never passes png.size(), the subtraction stays valid in later rounds too.
    if (png.size() - position < 12) return refuse("is cut short: no IEND chunk at its end");
    const std::uint32_t length = be32(png, position);
    const std::string_view type = png.substr(position + 4, 4);
    // Compares length with the bytes left instead of adding it to position, so a huge length
    // cannot overflow the test. PNG itself limits a length to 0x7FFFFFFF.
    if (length > 0x7FFFFFFFu || png.size() - position - 12 < length) {
      return refuse("is cut short: chunk " + chunk_name(type) + " at byte " +
                    std::to_string(position) + " runs past the end");
    }
    // The CRC covers type and data but not the length, hence 4 + length bytes from position + 4.
    // Checking it before the data is used reports a damaged IHDR as damage and not as an odd size.
    if (png_crc(png.substr(position + 4, 4 + length)) != be32(png, position + 8 + length)) {
      return refuse("is damaged: the CRC of chunk " + chunk_name(type) + " at byte " +
                    std::to_string(position) + " does not match");
    }
    const std::string_view data = png.substr(position + 8, length);
    position += 12 + length;
    if (first) {
      // The length of 13 is what makes the reads of data[0] to data[12] below valid.
      if (type != "IHDR" || length != 13) return refuse("does not start with an IHDR chunk");
      header.width = be32(data, 0);
      header.height = be32(data, 4);
      header.bit_depth = static_cast<unsigned char>(data[8]);
      header.colour_type = static_cast<unsigned char>(data[9]);
      // The upper bound is PNG's own; it also lets icon_from_pngs cast the width to int without
      // loss.
      if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFFu ||
          header.height > 0x7FFFFFFFu) {
        return refuse("has an impossible size in its IHDR chunk");
      }
      if (!valid_depth(header.colour_type, header.bit_depth)) {
        return refuse("has an IHDR chunk that PNG does not define (colour type " +
                      std::to_string(header.colour_type) + ", bit depth " +
                      std::to_string(header.bit_depth) + ")");
      }
      // The one field that is wrong, by name: PNG defines only the value 0 for the first two
      // and 0 or 1 for the interlace method.
      const struct {
        const char* field;
        unsigned char value;
        unsigned char highest;
      } methods[] = {{"compression method", static_cast<unsigned char>(data[10]), 0},
                     {"filter method", static_cast<unsigned char>(data[11]), 0},
                     {"interlace method", static_cast<unsigned char>(data[12]), 1}};
      for (const auto& method : methods) {
        if (method.value > method.highest) {
          return refuse("has an IHDR chunk that PNG does not define (" + std::string(method.field) + " " +
                        std::to_string(method.value) + ")");
        }
      }
    } else if (type == "IHDR") {
      return refuse("has a second IHDR chunk");
    } else if (type == "IDAT") {
      // Only its presence is noted. Chunk types not named here, such as tEXt, need no more than a
      // fitting length and a matching CRC.
      seen_data = true;
    } else if (type == "IEND") {
      // The loop's only successful way out: an IEND chunk after at least one IDAT, ending exactly
      // where the bytes end.
      if (!seen_data) return refuse("has no image data (no IDAT chunk)");
      if (position != png.size()) {
        return refuse("has " + std::to_string(png.size() - position) + " bytes after its IEND chunk");
      }
      return header;
    }
  }
}

// Writes ICONDIR and the entries, then the images; `images` are the PNGs of kIconSizes, in
// that order.
std::string assemble_ico(const std::array<std::string, kIconSizes.size()>& images) {
  std::string ico;
  put16(ico, 0);  // reserved
  put16(ico, 1);  // type: icon
  put16(ico, kIconSizes.size());
  // The first image follows the directory, with seven sizes at byte 6 + 16 * 7 = 118. The sum is
  // kept in 64 bits so that the test below can see it pass the 32-bit fields.
  std::uint64_t offset = kIconDirBytes + kIconEntryBytes * kIconSizes.size();
  for (std::size_t i = 0; i < kIconSizes.size(); ++i) {
    const int size = kIconSizes[i];
    if (offset + images[i].size() > 0xFFFFFFFFu) {
      throw Failure(Failure::input, "the icon images are too large together for an icon file (4 GiB)");
    }
    // A dimension has one byte in the directory, so 256 does not fit and is written as 0 by the
    // format's convention; checked_ico reads it back that way.
    ico += static_cast<char>(size == 256 ? 0 : size);  // width
    ico += static_cast<char>(size == 256 ? 0 : size);  // height
    ico += '\0';                                       // colours in the palette: none
    ico += '\0';                                       // reserved
    put16(ico, 1);                                     // planes
    put16(ico, 32);                                    // bits per pixel
    put32(ico, static_cast<std::uint32_t>(images[i].size()));
    put32(ico, static_cast<std::uint32_t>(offset));
    offset += images[i].size();
  }
  // Same order as the entries and nothing in between, or the offsets written above would point to
  // the wrong bytes.
  for (const std::string& image : images) ico += image;
  return ico;
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// A device-independent bitmap as an icon image stores it: header, palette or colour masks,
// colour rows and mask rows, each row padded to 4 bytes; `height` is the icon's height,
// half of the header's.
void check_bitmap(std::string_view image, int width, int height, const std::string& where) {
  const auto refuse = [&](const std::string& problem) {
    throw Failure(Failure::input, where, problem);
  };
  // The first four bytes of a bitmap give its header's size. Requiring 40, the size of
  // BITMAPINFOHEADER, covers the fixed reads below, the last of which ends at byte 36.
  if (image.size() < 40 || le32(image, 0) < 40 || le32(image, 0) > image.size()) {
    refuse("is neither a PNG image nor a bitmap");
  }
  const std::uint32_t header_size = le32(image, 0);
  // Signed, as the bitmap header defines them. A negative height, which means rows stored from the
  // top down, is refused below because twice the icon's height is positive.
  const auto header_width = static_cast<std::int32_t>(le32(image, 4));
  const auto header_height = static_cast<std::int32_t>(le32(image, 8));
  const std::uint16_t planes = le16(image, 12);
  const std::uint16_t bit_count = le16(image, 14);
  const std::uint32_t compression = le32(image, 16);
  const std::uint32_t colours_used = le32(image, 32);
  if (header_width != width || header_height != 2 * height) {
    refuse("is a bitmap of " + std::to_string(header_width) + "x" + std::to_string(header_height) +
           " for colour and mask together, where its directory entry needs " +
           size_text(width, 2 * static_cast<std::uint64_t>(height)));
  }
  if (planes != 1) refuse("is a bitmap with " + std::to_string(planes) + " planes instead of 1");
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 16 && bit_count != 24 &&
      bit_count != 32) {
    refuse("is a bitmap of " + std::to_string(bit_count) + " bits per pixel");
  }
  // Compression 3 is BI_BITFIELDS, which compresses nothing: colour masks say where each channel
  // lies in a pixel of 16 or 32 bits.
  const bool bit_fields = compression == 3 && (bit_count == 16 || bit_count == 32);
  if (compression != 0 && !bit_fields) refuse("is a compressed bitmap, which icons cannot hold");
  std::uint64_t palette = 0;
  if (bit_count <= 8) {
    const std::uint64_t most = std::uint64_t{1} << bit_count;
    if (colours_used > most) refuse("is a bitmap whose palette is larger than its bit count allows");
    // Zero colours used stands for a full palette: 16 entries at 4 bits, 256 at 8.
    palette = colours_used != 0 ? colours_used : most;
  }
  // A 40-byte header is followed by three masks of 4 bytes; in a larger one they lie inside the
  // header and are counted with header_size.
  const std::uint64_t masks = bit_fields && header_size == 40 ? 12 : 0;
  // Rows are rounded up to whole 32-bit words. At 48x48 and 32 bits a colour row is 192 bytes and
  // a mask row (48 + 31) / 32 * 4 = 8, so with a 40-byte header the image needs 40 + 48 * 200 =
  // 9640 bytes.
  const std::uint64_t colour_row = (static_cast<std::uint64_t>(width) * bit_count + 31) / 32 * 4;
  const std::uint64_t mask_row = (static_cast<std::uint64_t>(width) + 31) / 32 * 4;
  const std::uint64_t needed =
      header_size + masks + palette * 4 + static_cast<std::uint64_t>(height) * (colour_row + mask_row);
  if (needed > image.size()) {
    refuse("is cut short: a " + size_text(width, height) + " bitmap of " +
           std::to_string(bit_count) + " bits per pixel needs " + std::to_string(needed) +
           " bytes, the entry holds " + std::to_string(image.size()));
  }
}

}  // namespace

// The images must stand in the order of kIconSizes: assemble_ico takes the size it writes from the
// position alone and does not look into the image.
std::string default_icon_ico() {
  return assemble_ico({std::string(embedded::default_icon_16()), std::string(embedded::default_icon_24()),
                       std::string(embedded::default_icon_32()), std::string(embedded::default_icon_48()),
                       std::string(embedded::default_icon_64()), std::string(embedded::default_icon_128()),
                       std::string(embedded::default_icon_256())});
}

std::string icon_from_pngs(const std::vector<std::filesystem::path>& pngs, const FileReader& read) {
  std::array<std::string, kIconSizes.size()> images;
  // The path that filled each slot. Null marks a size still lacking, and a second image of one
  // size is refused with the first one's name. The pointers lead into pngs, which does not change
  // meanwhile.
  std::array<const std::filesystem::path*, kIconSizes.size()> sources{};
  for (const std::filesystem::path& path : pngs) {
    const std::string name = display_path(path);
    std::string bytes = read(path);
    const PngHeader png = check_png(bytes, name);
    // Narrower than check_png, which passes every colour type and depth that PNG defines:
    // assemble_ico declares 32 bits per pixel for each image, which is what 8-bit RGBA has.
    if (png.colour_type != 6 || png.bit_depth != 8) {
      throw Failure(Failure::input, name, "is " + std::to_string(png.bit_depth) + "-bit " +
                          colour_type_name(png.colour_type) + " (colour type " +
                          std::to_string(png.colour_type) +
                          "); icon images must be 8-bit RGBA (colour type 6, bit depth 8)");
    }
    if (png.width != png.height) {
      throw Failure(Failure::input, name, "is " + size_text(png.width, png.height) +
                          " pixels; icon images must be square");
    }
    const auto slot = std::find(kIconSizes.begin(), kIconSizes.end(), static_cast<int>(png.width));
    if (png.width > 256 || slot == kIconSizes.end()) {
      throw Failure(Failure::input, name, "is " + size_text(png.width, png.height) +
                          " pixels; icon images are 16, 24, 32, 48, 64, 128 or 256 pixels square");
    }
    const auto index = static_cast<std::size_t>(slot - kIconSizes.begin());
    if (sources[index] != nullptr) {
      throw Failure(Failure::input, name, "is " + size_text(png.width, png.height) + " pixels, like " +
                          display_path(*sources[index]) + "; each icon size is given once");
    }
    sources[index] = &path;
    images[index] = std::move(bytes);
  }
  std::string missing;
  for (std::size_t i = 0; i < kIconSizes.size(); ++i) {
    // Gathered over all sizes, so that one message names each that is lacking, such as "24x24,
    // 64x64".
    if (sources[i] == nullptr) {
      missing += (missing.empty() ? "" : ", ") + size_text(kIconSizes[i], kIconSizes[i]);
    }
  }
  if (!missing.empty()) {
    throw Failure(Failure::input, "the PNG images lack " + missing +
                        " pixels; an icon needs one image of each of 16, 24, 32, 48, 64, 128 "
                        "and 256 pixels square");
  }
  return assemble_ico(images);
}

std::string checked_ico(const std::filesystem::path& ico, const FileReader& read) {
  const std::string name = display_path(ico);
  const std::string bytes = read(ico);
  const std::string_view file(bytes);
  const auto refuse = [&](const std::string& problem) { throw Failure(Failure::input, name, problem); };
  if (file.size() < kIconDirBytes) refuse("is too short to be an icon file");
  // Type 2, a cursor, passes here so that the next test can refuse it by its own name.
  if (le16(file, 0) != 0 || (le16(file, 2) != 1 && le16(file, 2) != 2)) {
    refuse("is not an icon file (no icon directory at its start)");
  }
  if (le16(file, 2) == 2) refuse("is a cursor file, not an icon file");
  const std::size_t count = le16(file, 4);
  if (count == 0) refuse("holds no image");
  const std::size_t directory_end = kIconDirBytes + kIconEntryBytes * count;
  if (directory_end > file.size()) {
    refuse("is cut short: its directory of " + std::to_string(count) + " images runs past the end");
  }
  struct Image {
    std::string where;  // "app.ico image 2 (48x48)"
    int width, height;
    std::uint64_t offset, size;
  };
  std::vector<Image> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kIconDirBytes + kIconEntryBytes * i;
    const auto dimension = [&](std::size_t at) {
      const int value = static_cast<unsigned char>(file[entry + at]);
      return value == 0 ? 256 : value;
    };
    // Offset and size are 32-bit in the file but kept in 64 bits, so their sum cannot wrap:
    // 0xFFFFFFF0 + 0x20 would give 0x10 in 32 bits and pass the test against the file's end.
    Image image{"", dimension(0), dimension(1), le32(file, entry + 12), le32(file, entry + 8)};
    image.where = name + " image " + std::to_string(i + 1) + " (" + size_text(image.width, image.height) + ")";
    if (image.size == 0) throw Failure(Failure::input, image.where, "is empty");
    if (image.offset < directory_end) throw Failure(Failure::input, image.where, "overlaps the icon directory");
    if (image.offset + image.size > file.size()) {
      throw Failure(Failure::input, image.where, "runs past the end of the file (" + std::to_string(image.size) +
                          " bytes at byte " + std::to_string(image.offset) + ")");
    }
    images.push_back(std::move(image));
  }
  // In the order of their offsets, each image must end before the next begins.
  std::vector<std::size_t> order(images.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Entries may point to their images in any order. Indices are sorted rather than the images, so
  // the messages can still give directory numbers; equal offsets go by index.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return images[a].offset < images[b].offset || (images[a].offset == images[b].offset && a < b);
  });
  // Comparing neighbours is enough: once each image ends by the start of the next, no two further
  // apart can meet. No size is zero here, so two entries that share the same bytes count as
  // overlapping.
  for (std::size_t k = 1; k < order.size(); ++k) {
    const Image& before = images[order[k - 1]];
    if (images[order[k]].offset < before.offset + before.size) {
      refuse("has images " + std::to_string(std::min(order[k - 1], order[k]) + 1) + " and " +
             std::to_string(std::max(order[k - 1], order[k]) + 1) + " overlapping");
    }
  }
  for (const Image& image : images) {
    const std::string_view data = file.substr(image.offset, image.size);
    // The bytes, not the directory, decide the format. A PNG image here may have any colour type
    // and depth that check_png passes, unlike in icon_from_pngs.
    if (data.substr(0, png_signature.size()) == png_signature) {
      const PngHeader png = check_png(data, image.where);
      // An entry states at most 256 pixels, so a PNG of 512 can never match and is refused here.
      if (png.width != static_cast<std::uint32_t>(image.width) ||
          png.height != static_cast<std::uint32_t>(image.height)) {
        throw Failure(Failure::input, image.where, "is a PNG image of " + size_text(png.width, png.height) +
                            " pixels, unlike its directory entry");
      }
    } else {
      check_bitmap(data, image.width, image.height, image.where);
    }
  }
  // Unused bytes between the images or after the last one are accepted and stay in the result.
  return bytes;
}

}  // namespace vornix::resources
