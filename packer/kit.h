// The launcher kit: what `build` makes a launcher from. A folder made by the Windows side of
// the build (and installed to share/vornix-onefile/kit):
//
//   kit.txt        key=value lines, '#' starts a comment line:
//     image=FILE     the prebuilt launcher image, relative to the kit folder
//   launcher.exe   that image (cmake/VornixKit.cmake says what it holds)
//
// Nothing in a kit is run: `build` reads the image and writes a new file.
#ifndef VORNIX_PACKER_KIT_H
#define VORNIX_PACKER_KIT_H

#include <filesystem>

namespace vornix::packer {

struct LauncherKit {
  std::filesystem::path folder;
  std::filesystem::path image;
};

// Reads `folder`/kit.txt and checks that it names an image that exists. Throws an input Failure
// naming kit.txt (or the missing file) and the problem.
LauncherKit load_kit(const std::filesystem::path& folder);

// The kit to use when none is given: the environment variable VORNIX_ONEFILE_KIT if set;
// else share/vornix-onefile/kit beside this program's bin folder if it holds a kit.txt (an
// installed packer); else a folder named kit beside this program (the folder for Windows
// users); else the build tree's kit that this program was configured with.
// Throws an input Failure listing where it looked when none of them holds a kit.txt.
std::filesystem::path default_kit_folder();

}  // namespace vornix::packer

#endif
