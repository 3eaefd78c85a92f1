// Fuzz target: the launcher's entry-name check, built for the host from its C file (with
// 16-bit wchar_t, as on Windows). The input is a name's UTF-16LE units; none may crash the
// check or make it read past the name's end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_outcome.h"
#include "launcher/entry_names.h"

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size) {
  static_assert(sizeof(wchar_t) == 2, "built with -fshort-wchar, as the launcher's names are UTF-16");
  std::vector<wchar_t> name(size / 2 + 1, L'\0');
  std::memcpy(name.data(), data, size / 2 * 2);
  return entry_name_is_safe(name.data()) ? "safe" : "unsafe";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_outcome(data, size);
  return 0;
}
