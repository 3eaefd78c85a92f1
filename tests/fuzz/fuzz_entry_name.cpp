// Fuzz target: the launcher's entry-name check, and the keys by which the parent's writers
// tell entries that may meet on disk, built for the host from their C files (with 16-bit
// wchar_t, as on Windows). The input is a name's UTF-16LE units; none may crash either or
// make it read past the name's end, and a safe name always meets itself a second time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_outcome.h"
#include "launcher/entry_names.h"
#include "launcher/entry_overlap.h"

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size) {
  static_assert(sizeof(wchar_t) == 2, "built with -fshort-wchar, as the launcher's names are UTF-16");
  std::vector<wchar_t> name(size / 2 + 1, L'\0');
  std::memcpy(name.data(), data, size / 2 * 2);
  if (!entry_name_is_safe(name.data())) return "unsafe";
  entry_keys keys{};
  entry_may_meet_earlier(&keys, name.data());
  if (!entry_may_meet_earlier(&keys, name.data())) __builtin_trap();
  forget_entry_keys(&keys);
  return "safe";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_outcome(data, size);
  return 0;
}
