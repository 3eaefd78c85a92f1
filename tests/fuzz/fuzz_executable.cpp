// Fuzz target: the executable reader (headers, section table, resource tree, version block,
// icon group), the payload locator and the application library check (export table), read
// whole and streamed in pieces. Any bytes either read or are refused with a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_outcome.h"
#include "resources/pe_image.h"
#include "resources/failure.h"

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string outcome;
  try {
    const vornix::resources::PeImage image = vornix::resources::read_pe_image(bytes);
    outcome = "image of " + std::to_string(image.sections.size()) + " sections";
  } catch (const vornix::Failure& error) {
    outcome = std::string("image refused: ") + error.what();
  }
  try {
    vornix::resources::locate_payload(bytes);
    outcome += "; payload located";
  } catch (const vornix::Failure& error) {
    outcome += std::string("; payload refused: ") + error.what();
  }
  const std::string whole = vornix::resources::library_problem(bytes);
  // Streamed in pieces of a size the input picks, the check keeps every byte of an image no
  // larger than its header share, and must then come to the same verdicts (as a library and
  // as a program).
  vornix::resources::StreamedLibraryCheck streamed(size);
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
  for (std::size_t at = 0; at < size; at += piece) streamed.add(bytes.substr(at, piece));
  const std::string in_pieces = streamed.problem();
  if (size <= vornix::resources::StreamedLibraryCheck::kHeaderBytes &&
      (in_pieces != whole || streamed.program_problem() != vornix::resources::program_problem(bytes))) {
    __builtin_trap();
  }
  return outcome;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_outcome(data, size);
  return 0;
}
