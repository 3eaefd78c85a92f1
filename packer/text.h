// Text helpers of the packer: UTF-8 and UTF-16 conversion, the case-insensitive key of a
// name, and printable forms of names and paths for messages.
#ifndef VORNIX_PACKER_TEXT_H
#define VORNIX_PACKER_TEXT_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::packer {

// Strict UTF-8 to UTF-16: refuses overlong forms, surrogate code points, values above
// U+10FFFF and truncated sequences (nullopt).
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);

// UTF-16 to UTF-8 for display. A unit that is not part of a valid pair, and every control
// character, is written as an escape such as "\uD800", so what is printed is never ambiguous
// and never moves the terminal's cursor.
std::string utf16_to_display(std::u16string_view utf16);

// A file name as the operating system hands it out, as UTF-16 (nullopt when it is not valid
// UTF-8 on POSIX systems, or not valid UTF-16 on Windows).
std::optional<std::u16string> file_name_to_utf16(const std::filesystem::path& name);

// A path for messages: UTF-8 where the name is valid, "\xNN" for bytes that are not.
std::string display_path(const std::filesystem::path& path);

// The case-insensitive key of one UTF-16 unit: equal keys for every pair of BMP code points
// that a simple case mapping ties together (ASCII letters fold to lower case). Units outside
// the table, surrogates included, are their own key. Independent of any locale.
char16_t case_fold_key(char16_t unit);
std::u16string case_fold_key(std::u16string_view text);

}  // namespace vornix::packer

#endif
