// Text helpers of the resources library: strict UTF-8 decoding, and a quoted form of any
// byte string that is safe to put into a message.
#ifndef VORNIX_RESOURCES_UNICODE_TEXT_H
#define VORNIX_RESOURCES_UNICODE_TEXT_H

#include <cstddef>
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

// C0 controls, DEL and C1 controls.
bool is_control(char32_t code_point);

// `text` between double quotes for a message: well-formed printable text as it is, '"' and
// '\' behind a backslash, control characters and bytes that are not UTF-8 as escapes
// ("\x1B", "\u0085", "\xFF"), so a message never carries raw control bytes.
std::string quoted_text(std::string_view text);

}  // namespace vornix::resources

#endif
