// Text helpers of the resources library and the packer: strict UTF-8 and UTF-16 decoding,
// and printable forms of byte strings, UTF-16 names and numbers that are safe to put into a
// message.
#ifndef VORNIX_RESOURCES_UNICODE_TEXT_H
#define VORNIX_RESOURCES_UNICODE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::resources {

// The code point that starts at text[position], advancing `position` past it; nullopt (and
// `position` unchanged) for a sequence that is not well-formed UTF-8: a stray continuation
// byte, a truncated sequence, an overlong form, a surrogate or a value above U+10FFFF.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position);

// Well-formed UTF-8 as UTF-16 (surrogate pairs above U+FFFF); nullopt otherwise.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8 for display. A unit that is not part of a valid pair, and every control
// character, is written as an escape such as "\uD800", so what is printed is never ambiguous
// and never moves the terminal's cursor.
std::string utf16_to_display(std::u16string_view utf16);

// Whether every surrogate in `utf16` is part of a high-low pair.
bool is_valid_utf16(std::u16string_view utf16);

// C0 controls, DEL and C1 controls.
bool is_control(char32_t code_point);

// `text` as it is where it is well-formed printable UTF-8; control characters and bytes that
// are not UTF-8 as escapes ("\u001B", "\u0085", "\xFF").
std::string printable_text(std::string_view text);

// A path for messages: UTF-8 where the name is valid, escapes (as printable_text and
// utf16_to_display write them) for what is not.
std::string display_path(const std::filesystem::path& path);

// `text` between double quotes for a message: well-formed printable text as it is, '"' and
// '\' behind a backslash, control characters and bytes that are not UTF-8 as escapes
// ("\x1B", "\u0085", "\xFF"), so a message never carries raw control bytes.
std::string quoted_text(std::string_view text);

// A number in hexadecimal for messages and reports, such as "0x8664".
std::string hex(std::uint64_t value);

}  // namespace vornix::resources

#endif
