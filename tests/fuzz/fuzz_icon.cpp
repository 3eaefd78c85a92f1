// Fuzz target: the icon reader, for an icon file and for a PNG image, which it reads from a
// file as it does for --icon. Any bytes are either taken or refused with a message.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "resources/icon_file.h"
#include "resources/resource_error.h"

namespace {

// One file of this process's own, rewritten for every input and removed at exit.
struct InputFile {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("vornix-fuzz-icon-" + std::to_string(getpid()));
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const InputFile input;
  std::ofstream(input.path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    vornix::resources::checked_ico(input.path);
  } catch (const vornix::resources::ResourceError&) {
  }
  try {
    vornix::resources::icon_from_pngs({input.path});
  } catch (const vornix::resources::ResourceError&) {
  }
  return 0;
}
