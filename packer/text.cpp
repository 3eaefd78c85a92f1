/*
 * Turns file names into UTF-16 and folds them into case-insensitive keys. The folding rows are
 * unrolled once into a flat array, so each unit afterwards costs a single lookup.
 */
#include "packer/text.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vornix::packer {

namespace {

// A row covers `count` units from `first`, `stride` apart, each keyed as itself plus `offset`:
// 0x41, 26, 1, 32 would key A to Z as a to z.
struct FoldRow {
  std::uint16_t first;
  std::uint16_t count;
  std::uint16_t stride;
  std::int32_t offset;
};

constexpr FoldRow kFoldRows[] = {
#include "packer/case_fold_table.inc"
};

// The rows unrolled into a key for each of the 65,536 units, built on first use.
const std::array<char16_t, 0x10000>& fold_keys() {
  static const auto keys = [] {
    auto table = std::make_unique<std::array<char16_t, 0x10000>>();
    // Units that no row covers, surrogates among them, keep this identity key.
    for (std::uint32_t unit = 0; unit < 0x10000; ++unit)
      (*table)[unit] = static_cast<char16_t>(unit);
    for (const FoldRow& row : kFoldRows) {
      for (std::uint32_t i = 0; i < row.count; ++i) {
        std::uint32_t unit = row.first + i * row.stride;
        (*table)[unit] = static_cast<char16_t>(static_cast<std::int32_t>(unit) + row.offset);
      }
    }
    return table;
  }();
  return *keys;
}

}  // namespace

std::optional<std::u16string> file_name_to_utf16(const std::filesystem::path& name) {
#ifdef _WIN32
  const std::wstring& wide = name.native();
  std::u16string out(wide.begin(), wide.end());
  // Windows lets a name hold unpaired surrogates.
  if (!resources::is_valid_utf16(out)) return std::nullopt;
  return out;
#else
  return utf8_to_utf16(name.native());
#endif
}

char16_t case_fold_key(char16_t unit) { return fold_keys()[unit]; }

std::u16string case_fold_key(std::u16string_view text) {
  std::u16string key(text);
  for (char16_t& unit : key) unit = case_fold_key(unit);
  return key;
}

}  // namespace vornix::packer
