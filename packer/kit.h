// The launcher kit: what `build` links a launcher from. A folder made by the Windows side of
// the build (and installed to share/vornix-onefile/kit):
//
//   kit.txt                   key=value lines, '#' starts a comment line:
//     compiler=PATH             the mingw-w64 C compiler (also windres's preprocessor)
//     windres=PATH              the mingw-w64 resource compiler
//     entry=FILE                the launcher's entry-point object
//     libraries=FILE...         the launcher's static libraries, in link order
//     system_libraries=ARG...   optional: further Windows libraries, such as -luser32
//     link_options=ARG...       the header settings and the rest of the link options
//     payload_template=FILE     assembler source with @payload_file@ and @declared_length@
//   lib/, templates/          the files named above
//
// FILE values are relative to the kit folder; lists are separated by blanks.
#ifndef VORNIX_PACKER_KIT_H
#define VORNIX_PACKER_KIT_H

#include <filesystem>
#include <string>
#include <vector>

namespace vornix::packer {

struct LauncherKit {
  std::filesystem::path folder;
  std::string compiler;
  std::string windres;
  std::filesystem::path entry;
  std::vector<std::filesystem::path> libraries;
  std::vector<std::string> system_libraries;
  std::vector<std::string> link_options;
  std::filesystem::path payload_template;
};

// Reads `folder`/kit.txt and checks that every key is there and every file it names exists.
// Throws PackFailure naming kit.txt (or the missing file) and the problem.
LauncherKit load_kit(const std::filesystem::path& folder);

// The kit to use when none is given: the environment variable VORNIX_ONEFILE_KIT if set;
// else share/vornix-onefile/kit beside this program's bin folder if it holds a kit.txt (an
// installed packer); else a folder named kit beside this program (the folder for Windows
// users); else the build tree's kit that this program was configured with.
// Throws PackFailure listing where it looked when none of them holds a kit.txt.
std::filesystem::path default_kit_folder();

}  // namespace vornix::packer

#endif
