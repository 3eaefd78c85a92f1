// Fuzz target: the icon reader, for an icon file and for a PNG image, as it checks the bytes
// of an --icon file. Any bytes are either taken or refused with a message.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_outcome.h"
#include "resources/failure.h"
#include "resources/icon_file.h"

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size) {
  // The reader names the file in its messages; the input stands under one name in every run.
  const std::filesystem::path name = "INPUT";
  const auto read = [&](const std::filesystem::path&) { return std::string(reinterpret_cast<const char*>(data), size); };
  std::string outcome;
  try {
    outcome = "icon file taken, " + std::to_string(vornix::resources::checked_ico(name, read).size()) + " bytes";
  } catch (const vornix::Failure& error) {
    outcome = std::string("icon file refused: ") + error.what();
  }
  try {
    outcome += "; image taken, " + std::to_string(vornix::resources::icon_from_pngs({name}, read).size()) + " bytes";
  } catch (const vornix::Failure& error) {
    outcome += std::string("; image refused: ") + error.what();
  }
  return outcome;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_outcome(data, size);
  return 0;
}
