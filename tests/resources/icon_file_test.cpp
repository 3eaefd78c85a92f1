// Icon files: the default icon, icons assembled from a user's PNG images, and a user's own
// icon file; every refused input is named with its problem.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "resources/icon_file.h"
#include "resources/failure.h"
#include "support.h"

namespace vornix::resources {
namespace {

using test::le16;
using test::le32;
using test::png_image;
using test::put_le16;
using test::put_le32;

// One directory entry as stored in the file: a width or height of 0 stands for 256, and offset
// counts from the start of the file.
struct IcoEntry {
  int width, height, planes, bit_count;
  std::uint32_t bytes, offset;
};

// Reads the count at byte 4 and then that many 16-byte entries after the 6-byte header, without
// looking at the images. The string must hold the whole directory.
std::vector<IcoEntry> ico_entries(const std::string& ico) {
  std::vector<IcoEntry> entries;
  for (std::size_t i = 0; i < le16(ico, 4); ++i) {
    const std::size_t at = 6 + 16 * i;
    // The casts matter for 128: as a signed char that byte would read as -128.
    entries.push_back({static_cast<unsigned char>(ico[at]), static_cast<unsigned char>(ico[at + 1]),
                       le16(ico, at + 4), le16(ico, at + 6), le32(ico, at + 8), le32(ico, at + 12)});
  }
  return entries;
}

// `ico` is the seven-image icon that a launcher's icon group needs: type 1, entries 16 to 256 pixels in
// that order (256 written as 0), one plane, 32 bits, images packed after the directory and
// equal to `images`, nothing after the last.
void expect_seven_png_icon(const std::string& ico, const std::vector<std::string>& images) {
  // The header reads below need these 6 bytes, so a shorter string ends the check here.
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0);
  EXPECT_EQ(le16(ico, 2), 1);
  const std::vector<IcoEntry> entries = ico_entries(ico);
  // Stops on another count, because the loop indexes kIconSizes and `images` by entry. The caller
  // passes one image per size, in the order of kIconSizes.
  ASSERT_EQ(entries.size(), kIconSizes.size());
  // The first image must follow the directory directly: 6 + 16 * 7 = 118.
  std::uint32_t offset = 6 + 16 * 7;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(kIconSizes[i]);
    // The remainder changes only 256, which becomes the stored 0; the smaller sizes stay as they
    // are.
    EXPECT_EQ(entries[i].width, kIconSizes[i] % 256);
    EXPECT_EQ(entries[i].height, kIconSizes[i] % 256);
    EXPECT_EQ(entries[i].planes, 1);
    EXPECT_EQ(entries[i].bit_count, 32);
    EXPECT_EQ(entries[i].offset, offset);
    EXPECT_EQ(ico.substr(entries[i].offset, entries[i].bytes), images[i]);
    // Moves to where the next image must begin. After the last entry the sum is the expected file
    // size, which the final check uses to rule out trailing bytes.
    offset += entries[i].bytes;
  }
  EXPECT_EQ(ico.size(), offset);
}

// The expected images are read from the PNG files themselves, so an embedded icon that no longer
// matches them fails here.
TEST(DefaultIcon, HoldsTheCommittedImagesSmallestFirst) {
  std::vector<std::string> images;
  for (const int size : kIconSizes) {
    images.push_back(test::read_file(test::fs::path(DEFAULT_ICONS_DIR) /
                                     ("icon-" + std::to_string(size) + ".png")));
  }
  expect_seven_png_icon(default_icon_ico(), images);
}

using Files = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// The names carry the sizes, and replaced() and without() find their file by that name. The order
// starts with 256 so that a builder that merely kept its input order would fail.
Files seven_pngs() {
  Files files;
  for (const int size : {256, 16, 64, 24, 128, 32, 48}) {  // any order will do
    files.emplace_back("icon-" + std::to_string(size) + ".png", png_image(size, size));
  }
  return files;
}

// Swaps the bytes but keeps the name and position, so a case can put a 20x20 image under
// icon-24.png and expect the message to name that file. A size that isn't in the list changes
// nothing.
Files replaced(Files files, int size, const std::string& bytes) {
  for (auto& [name, data] : files) {
    if (name == "icon-" + std::to_string(size) + ".png") data = bytes;
  }
  return files;
}

// Each size given must still be in the list: erase needs an element to remove and may not be
// handed end().
Files without(Files files, std::initializer_list<int> sizes) {
  for (const int size : sizes) {
    const std::string name = "icon-" + std::to_string(size) + ".png";
    files.erase(std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; }));
  }
  return files;
}

// The paths keep the order of `files`. They lead into `dir`, so the caller must keep that folder
// alive while they are used.
std::vector<test::fs::path> written(const test::TempDir& dir, const Files& files) {
  std::vector<test::fs::path> paths;
  for (const auto& [name, bytes] : files) {
    test::write_file(dir / name, bytes);
    paths.push_back(dir / name);
  }
  return paths;
}

TEST(IconFromPngs, OrdersTheSevenImagesBySize) {
  test::TempDir dir;
  const std::string ico = icon_from_pngs(written(dir, seven_pngs()), test::read_file);
  std::vector<std::string> images;
  // The images are made a second time here and compared byte for byte, so png_image has to give
  // the same bytes for the same size.
  for (const int size : kIconSizes) images.push_back(png_image(size, size));
  expect_seven_png_icon(ico, images);
}

std::string damaged_idat(int size) {
  std::string png = png_image(size, size);
  // find returns the start of the chunk type; four bytes on, the data begins, so + 6 is its third
  // byte. Flipping one bit leaves the lengths intact and the stored CRC stale, so the CRC is what
  // gives the damage away.
  png[png.find("IDAT") + 6] ^= 0x01;
  return png;
}

// A valid image whose IHDR byte at `offset` (counted from its data) is `value`, CRC mended.
std::string with_ihdr_byte(int size, std::size_t offset, char value) {
  std::string png = png_image(size, size);
  // In the 13 data bytes after the type, the cases below change 8 (bit depth), 10 (compression),
  // 11 (filter) and 12 (interlace).
  const std::size_t type = png.find("IHDR");
  png[type + 4 + offset] = value;
  // A PNG chunk's CRC covers its type and data but not its length. Without mending it, the image
  // would be refused as damaged before the changed field mattered.
  const std::uint32_t crc = test::png_crc(png.substr(type, 4 + 13));
  // The CRC follows the 4 type bytes and 13 data bytes, highest byte first: the shifts are 24, 16,
  // 8 and 0.
  for (int i = 0; i < 4; ++i) png[type + 17 + i] = static_cast<char>(crc >> (24 - 8 * i) & 0xFF);
  return png;
}

TEST(IconFromPngs, RefusesWithTheFileAndTheProblem) {
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  // The explicit length is needed because the chunk starts with NUL bytes. Its CRC is the right
  // one for an empty IEND, so the missing IHDR is the only thing to refuse.
  const std::string iend_only = signature + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  const struct {
    const char* label;
    // A function, so that a case's images are made only when its turn comes. One case captures
    // iend_only, a local, which is why this table isn't static.
    std::function<Files()> files;
    const char* message;
  } cases[] = {
      {"not a PNG", [] { return replaced(seven_pngs(), 32, "GIF89a not really"); },
       "icon-32.png: is not a PNG image (no PNG signature)"},
      {"cut short", [] { return replaced(seven_pngs(), 48, png_image(48, 48).substr(0, 60)); },
       "icon-48.png: is cut short"},
      {"damaged", [] { return replaced(seven_pngs(), 64, damaged_idat(64)); },
       "icon-64.png: is damaged: the CRC of chunk \"IDAT\""},
      {"no IHDR first", [=] { return replaced(seven_pngs(), 16, iend_only); },
       "icon-16.png: does not start with an IHDR chunk"},
      {"bytes after IEND", [] { return replaced(seven_pngs(), 16, png_image(16, 16) + "junk"); },
       "icon-16.png: has 4 bytes after its IEND chunk"},
      {"RGB", [] { return replaced(seven_pngs(), 64, png_image(64, 64, 2, 8)); },
       "icon-64.png: is 8-bit RGB (colour type 2); icon images must be 8-bit RGBA"},
      {"16-bit RGBA", [] { return replaced(seven_pngs(), 64, png_image(64, 64, 6, 16)); },
       "icon-64.png: is 16-bit RGBA (colour type 6)"},
      {"palette", [] { return replaced(seven_pngs(), 16, png_image(16, 16, 3, 8)); },
       "icon-16.png: is 8-bit palette (colour type 3)"},
      {"grey with alpha", [] { return replaced(seven_pngs(), 16, png_image(16, 16, 4, 8)); },
       "is 8-bit greyscale with alpha (colour type 4)"},
      {"interlace method", [] { return replaced(seven_pngs(), 16, with_ihdr_byte(16, 12, 2)); },
       "icon-16.png: has an IHDR chunk that PNG does not define (interlace method 2)"},
      {"filter method", [] { return replaced(seven_pngs(), 16, with_ihdr_byte(16, 11, 1)); },
       "icon-16.png: has an IHDR chunk that PNG does not define (filter method 1)"},
      {"compression method", [] { return replaced(seven_pngs(), 16, with_ihdr_byte(16, 10, 8)); },
       "icon-16.png: has an IHDR chunk that PNG does not define (compression method 8)"},
      {"bit depth", [] { return replaced(seven_pngs(), 16, with_ihdr_byte(16, 8, 7)); },
       "icon-16.png: has an IHDR chunk that PNG does not define (colour type 6, bit depth 7)"},
      {"not square", [] { return replaced(seven_pngs(), 32, png_image(32, 16)); },
       "icon-32.png: is 32x16 pixels; icon images must be square"},
      {"not an icon size", [] { return replaced(seven_pngs(), 24, png_image(20, 20)); },
       "icon-24.png: is 20x20 pixels; icon images are 16, 24, 32, 48, 64, 128 or 256"},
      {"size twice",
       [] {
         Files files = seven_pngs();
         // The second 32x32 image goes last, so the message must name again.png as the one too
         // many.
         files.emplace_back("again.png", png_image(32, 32));
         return files;
       },
       "again.png: is 32x32 pixels, like "},
      {"sizes missing", [] { return without(seven_pngs(), {128, 64}); },
       "the PNG images lack 64x64, 128x128 pixels; an icon needs one image of each"},
      {"no images", [] { return Files{}; },
       "lack 16x16, 24x24, 32x32, 48x48, 64x64, 128x128, 256x256 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    try {
      // Making and writing the files happens inside the try as well, but only a Failure is taken
      // as the refusal.
      icon_from_pngs(written(dir, c.files()), test::read_file);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& error) {
      // The expected text starts at the file name at the earliest, since the folder before it
      // differs from run to run.
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// The width and height go into the directory entry only. They aren't taken from the bytes, so an
// entry can be made to disagree with its image.
struct IcoImage {
  int width, height;
  std::string bytes;
};

// An icon file of these images in this order: one plane and 32 bits in every entry.
std::string ico_of(const std::vector<IcoImage>& images) {
  // The whole directory is laid down first, as zeros, so that images can be appended behind it and
  // the fields not set below stay 0.
  std::string ico(6 + 16 * images.size(), '\0');
  put_le16(ico, 2, 1);
  put_le16(ico, 4, static_cast<std::uint16_t>(images.size()));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::size_t at = 6 + 16 * i;
    ico[at] = static_cast<char>(images[i].width % 256);
    ico[at + 1] = static_cast<char>(images[i].height % 256);
    put_le16(ico, at + 4, 1);
    put_le16(ico, at + 6, 32);
    put_le32(ico, at + 8, static_cast<std::uint32_t>(images[i].bytes.size()));
    // The current size is where this image will start, so it must be read before the append. With
    // two images the first starts at 6 + 32 = 38, and the second at 38 plus the first one's
    // length.
    put_le32(ico, at + 12, static_cast<std::uint32_t>(ico.size()));
    ico += images[i].bytes;
  }
  return ico;
}

// A bitmap icon image: BITMAPINFOHEADER (height doubled for colour and mask), the palette
// for 8 bits or fewer, colour rows and mask rows.
std::string bitmap_image(int width, int height, int bit_count) {
  std::string header(40, '\0');
  put_le32(header, 0, 40);
  put_le32(header, 4, static_cast<std::uint32_t>(width));
  put_le32(header, 8, static_cast<std::uint32_t>(2 * height));
  put_le16(header, 12, 1);
  put_le16(header, 14, static_cast<std::uint16_t>(bit_count));
  // A palette has 4 bytes for each of 2^bit_count colours: 64 bytes for 4 bits, 1024 for 8.
  const std::size_t palette = bit_count <= 8 ? 4u << bit_count : 0;
  // Bitmap rows are padded to whole 32-bit units: 20 pixels of 24 bits are 480 bits, or 60 bytes.
  // The mask has one bit per pixel, so its row of 20 takes 4 bytes.
  const std::size_t colour_row = (static_cast<std::size_t>(width) * bit_count + 31) / 32 * 4;
  const std::size_t mask_row = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  // For 16x16 at 32 bits this gives 40 + 16 * (64 + 4) = 1128 bytes, the figure that the "bitmap
  // cut short" case expects in its message.
  return header + std::string(palette + height * (colour_row + mask_row), '\x5A');
}

TEST(CheckedIco, TakesAnyValidIconAsItIs) {
  static const struct {
    const char* label;
    std::function<std::string()> ico;
  } cases[] = {
      {"the default icon", [] { return default_icon_ico(); }},
      {"one PNG image", [] { return ico_of({{48, 48, png_image(48, 48)}}); }},
      {"bitmaps and PNG",
       [] {
         // A user's icon isn't held to the seven sizes or to their order: 20x20 is accepted, after
         // 32x32.
         return ico_of({{16, 16, bitmap_image(16, 16, 32)}, {32, 32, bitmap_image(32, 32, 4)},
                        {20, 20, bitmap_image(20, 20, 24)}, {256, 256, png_image(256, 256)}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const std::string ico = c.ico();
    test::write_file(dir / "app.ico", ico);
    EXPECT_EQ(checked_ico(dir / "app.ico", test::read_file), ico);
  }
}

// Works on a copy and returns it. `at` counts from the start of the file, and `width` is in bits:
// 16 writes two bytes, any other value four.
std::string patched(std::string bytes, std::size_t at, std::uint32_t value, int width = 32) {
  if (width == 16) {
    put_le16(bytes, at, static_cast<std::uint16_t>(value));
  } else {
    put_le32(bytes, at, value);
  }
  return bytes;
}

TEST(CheckedIco, RefusesWithTheFileAndTheProblem) {
  // The offsets in the cases follow from this layout: entry 1 at 6, entry 2 at 22, the bitmap's
  // header at 38 (written 6 + 16 + 16) and the PNG at 38 + 1128 = 1166.
  const std::string two = ico_of({{16, 16, bitmap_image(16, 16, 32)}, {48, 48, png_image(48, 48)}});
  // With a single image, its bytes end the file. The cut case drops 4 of them and also lowers the
  // entry's size to 1124, since otherwise the image would be refused for running past the end.
  const std::string bitmap = ico_of({{16, 16, bitmap_image(16, 16, 32)}});
  static const struct {
    const char* label;
    // Both icons come in as arguments, so the lambdas of this static table capture no locals. In
    // the overlap case, image 2 is moved to 38 + 40 = 78, inside image 1, which runs up to 1166.
    std::function<std::string(const std::string& two, const std::string& bitmap)> ico;
    const char* message;
  } cases[] = {
      {"empty", [](auto&, auto&) { return std::string(); }, "app.ico: is too short to be an icon file"},
      {"not an icon", [](auto&, auto&) { return std::string("GIF89a not an icon"); },
       "app.ico: is not an icon file (no icon directory at its start)"},
      {"cursor", [](auto& t, auto&) { return patched(t, 2, 2, 16); }, "app.ico: is a cursor file"},
      {"no image", [](auto&, auto&) { return std::string("\0\0\1\0\0\0", 6); }, "app.ico: holds no image"},
      {"directory cut short", [](auto& t, auto&) { return t.substr(0, 6 + 16 + 8); },
       "app.ico: is cut short: its directory of 2 images runs past the end"},
      {"image past the end", [](auto& t, auto&) { return t.substr(0, t.size() - 1); },
       "app.ico image 2 (48x48): runs past the end of the file"},
      {"empty image", [](auto& t, auto&) { return patched(t, 6 + 8, 0); }, "app.ico image 1 (16x16): is empty"},
      {"image over the directory", [](auto& t, auto&) { return patched(t, 6 + 12, 20); },
       "app.ico image 1 (16x16): overlaps the icon directory"},
      {"images overlapping", [](auto& t, auto&) { return patched(t, 6 + 16 + 12, le32(t, 6 + 12) + 40); },
       "app.ico: has images 1 and 2 overlapping"},
      {"PNG of another size",
       [](auto& t, auto&) {
         std::string ico = t;
         // The height stays 48, so the entry reads 32x48 while the PNG itself says 48x48.
         ico[6 + 16] = 32;  // width of entry 2
         return ico;
       },
       "app.ico image 2 (32x48): is a PNG image of 48x48 pixels, unlike its directory entry"},
      {"damaged PNG",
       [](auto& t, auto&) {
         std::string ico = t;
         // The bitmap before the PNG is filled with one repeated byte, so the first "IDAT" found
         // is the PNG's own.
         ico[ico.find("IDAT") + 6] ^= 0x01;
         return ico;
       },
       "app.ico image 2 (48x48): is damaged: the CRC of chunk \"IDAT\""},
      {"neither PNG nor bitmap", [](auto& t, auto&) { return patched(t, 6 + 16 + 16, 12); },
       "image 1 (16x16): is neither a PNG image nor a bitmap"},
      {"bitmap height not doubled", [](auto& t, auto&) { return patched(t, 6 + 16 + 16 + 8, 16); },
       "image 1 (16x16): is a bitmap of 16x16 for colour and mask together, where its directory entry needs 16x32"},
      {"bitmap of three planes", [](auto& t, auto&) { return patched(t, 6 + 16 + 16 + 12, 3, 16); },
       "image 1 (16x16): is a bitmap with 3 planes instead of 1"},
      {"bitmap of 7 bits", [](auto& t, auto&) { return patched(t, 6 + 16 + 16 + 14, 7, 16); },
       "image 1 (16x16): is a bitmap of 7 bits per pixel"},
      {"compressed bitmap", [](auto& t, auto&) { return patched(t, 6 + 16 + 16 + 16, 1); },
       "image 1 (16x16): is a compressed bitmap"},
      {"bitmap cut short", [](auto&, auto& b) { return patched(b.substr(0, b.size() - 4), 6 + 8, 1124); },
       "image 1 (16x16): is cut short: a 16x16 bitmap of 32 bits per pixel needs 1128 bytes, the entry holds 1124"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::write_file(dir / "app.ico", c.ico(two, bitmap));
    try {
      checked_ico(dir / "app.ico", test::read_file);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Random truncations and byte changes in the directory and the images' headers: the check
// either takes the file or refuses it with a Failure, never reads past the bytes.
TEST(CheckedIco, SurvivesDamageAnywhereInTheDirectoryAndHeaders) {
  const std::string ico = ico_of({{16, 16, bitmap_image(16, 16, 8)}, {48, 48, png_image(48, 48)},
                                  {32, 32, bitmap_image(32, 32, 32)}});
  test::TempDir dir;
  // The fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 random(1216);
  int refused = 0;
  for (int round = 0; round < 600; ++round) {
    std::string damaged = ico;
    if (round % 2 == 0) {
      // The remainder is below the full size, so at least one byte is cut, and the file may end up
      // empty.
      damaged.resize(random() % ico.size());
    } else {
      // The limit is drawn anew at each test of the condition, and it lies between 1 and 3, so a
      // round changes one to three bytes.
      for (int i = 0; i < 1 + static_cast<int>(random() % 3); ++i) {
        // Bytes 0 to 159 take in the 54-byte directory, the first bitmap's header up to byte 94
        // and the start of its palette. A new value may equal the old one, so a round can leave
        // the icon whole.
        damaged[random() % 160] = static_cast<char>(random());
      }
    }
    test::write_file(dir / "app.ico", damaged);
    // Acceptance is a valid outcome too and isn't counted. An exception of another type isn't
    // caught here and fails the test.
    try {
      checked_ico(dir / "app.ico", test::read_file);
    } catch (const Failure&) {
      ++refused;
    }
  }
  // Shows that the damage does reach the check: if it took all 600 files, the rounds would prove
  // nothing.
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace vornix::resources
