// The launcher's icon as an .ico file, from which `build` makes the icon group: the project's
// default icon, one assembled from a user's PNG images, or a user's own icon file checked.
#ifndef VORNIX_RESOURCES_ICON_FILE_H
#define VORNIX_RESOURCES_ICON_FILE_H

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vornix::resources {

// The square sizes, in pixels, of a launcher's icon images.
inline constexpr std::array<int, 7> kIconSizes = {16, 24, 32, 48, 64, 128, 256};

// The default icon (resources/icons/, built in): seven PNG images, one per icon size.
std::string default_icon_ico();

// An icon file of seven PNG-compressed 32-bit images, one per icon size, smallest first:
// ICONDIR, seven ICONDIRENTRY (width and height 0 for 256, planes 1, bit count 32), then each
// file's bytes unchanged.
//
// Every file must be a whole PNG (signature, IHDR first, every chunk inside the file with a
// matching CRC, IDAT present, nothing after IEND), 8-bit RGBA (colour type 6, bit depth 8,
// as a 32-bit icon image needs), square, of one of the icon sizes; together the files give
// each size exactly once, in any order. Throws an input Failure naming the file and what is
// wrong (or the sizes that are missing).
//
// `read` gives a file's bytes: this library opens no file itself, so that every file is opened
// by the packer's file layer (long paths on Windows, no blocking on a named pipe).
using FileReader = std::function<std::string(const std::filesystem::path&)>;
std::string icon_from_pngs(const std::vector<std::filesystem::path>& pngs, const FileReader& read);

// The bytes of a user's icon file, after checking that it is one: an ICONDIR of type 1 with
// at least one image, every directory entry inside the file, every image inside the file
// after the directory and apart from the others, and each image either a whole PNG (as
// above, but of any colour type) or a device-independent bitmap (BITMAPINFOHEADER or a later
// header with one plane, a bit count of 1, 4, 8, 16, 24 or 32, twice the entry's height for
// colour and mask, and room for its palette, colours and mask), whose size matches its
// directory entry (0 standing for 256). Any sizes and any number of images are taken as
// the user made them; the icon group takes the file as it is. Throws
// an input Failure naming the file and the problem.
std::string checked_ico(const std::filesystem::path& ico, const FileReader& read);

}  // namespace vornix::resources

#endif
