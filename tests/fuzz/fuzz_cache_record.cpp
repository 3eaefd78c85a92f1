// Fuzz target: the launcher's reader of its cache's completion record, built for the host
// from its C file (with 16-bit wchar_t, as on Windows). The input is the record file's
// UTF-16LE units, read against a fixed payload hash and cache token. No input may crash
// the reader or make it read past the text; a record it takes must list each name once, in
// order, and only names that an extraction writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_outcome.h"
#include "launcher/cache_record.h"
#include "launcher/entry_names.h"

namespace {

const wchar_t kHash[] = L"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const wchar_t kToken[] = L"fedcba9876543210fedcba9876543210";

bool names_differ_in_order(const wchar_t* first, const wchar_t* second) {
  for (; *first != L'\0' && *first == *second; ++first, ++second) {
  }
  return *first < *second;
}

}  // namespace

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size) {
  static_assert(sizeof(wchar_t) == 2, "built with -fshort-wchar, as the record's text is UTF-16");
  std::vector<wchar_t> text(size / 2 + 1, L'\0');
  std::memcpy(text.data(), data, size / 2 * 2);
  cache_record record;
  const bool taken = parse_cache_record(text.data(), kHash, kToken, &record);
  std::string outcome = "refused";
  if (taken) {
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < record.count; ++i) {
      const recorded_file& file = record.files[i];
      if (i > 0 && !names_differ_in_order(record.files[i - 1].name, file.name)) std::abort();
      if (!entry_name_is_safe(file.name)) std::abort();
      total += file.size;
    }
    outcome = "taken: " + std::to_string(record.count) + " files, " + std::to_string(total) + " bytes as listed last";
  }
  std::free(record.files);
  return outcome;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_outcome(data, size);
  return 0;
}
