// Text helpers of the packer: file names as UTF-16 and the case-insensitive key of a name. The conversions themselves live in resources/unicode_text.h, which the
// packer shares with the resources library.
#ifndef VORNIX_PACKER_TEXT_H
#define VORNIX_PACKER_TEXT_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "resources/unicode_text.h"

namespace vornix::packer {

using resources::display_path;
using resources::hex;
using resources::utf16_to_display;
using resources::utf8_to_utf16;

// A file name as the operating system hands it out, as UTF-16 (nullopt when it is not valid
// UTF-8 on POSIX systems, or not valid UTF-16 on Windows).
std::optional<std::u16string> file_name_to_utf16(const std::filesystem::path& name);

// The case-insensitive key of one UTF-16 unit, as Windows compares names: equal keys exactly
// for units that upper-case alike, one unit at a time (see make_case_fold_table.pl); ASCII
// letters key as lower case. Surrogates are their own key. Independent of any locale.
char16_t case_fold_key(char16_t unit);
std::u16string case_fold_key(std::u16string_view text);

}  // namespace vornix::packer

#endif
