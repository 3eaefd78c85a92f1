// Fuzz target: the icon reader, for an icon file and for a PNG image, which it reads from a
// file as it does for --icon. Any bytes are either taken or refused with a message.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_outcome.h"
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

// A refusal's message with the per-process file name replaced, so that it reads the same in
// every run.
std::string refusal(const InputFile& input, const vornix::resources::ResourceError& error) {
  std::string message = error.what();
  const std::string name = input.path.string();
  for (std::size_t at; (at = message.find(name)) != std::string::npos;) message.replace(at, name.size(), "INPUT");
  return "refused: " + message;
}

}  // namespace

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size) {
  static const InputFile input;
  std::ofstream(input.path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::string outcome;
  try {
    outcome = "icon file taken, " + std::to_string(vornix::resources::checked_ico(input.path).size()) + " bytes";
  } catch (const vornix::resources::ResourceError& error) {
    outcome = "icon file " + refusal(input, error);
  }
  try {
    outcome += "; image taken, " + std::to_string(vornix::resources::icon_from_pngs({input.path}).size()) + " bytes";
  } catch (const vornix::resources::ResourceError& error) {
    outcome += "; image " + refusal(input, error);
  }
  return outcome;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_outcome(data, size);
  return 0;
}
