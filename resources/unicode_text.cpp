/*
 * Decodes UTF-8 and UTF-16 strictly and builds text for messages, with escapes where the input is
 * malformed or holds control characters. next_code_point is the one UTF-8 decoder: utf8_to_utf16
 * gives up at its first refusal, while append_printable escapes the byte and goes on.
 * printable_text, quoted_text and, outside Windows, display_path are built on append_printable; on
 * Windows display_path goes through utf16_to_display. No state is kept between calls.
 */
#include "resources/unicode_text.h"

#include <cstdio>

namespace vornix::resources {

// `position` must be less than text.size(), since the lead byte is read without a check.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(position);
  std::size_t length;
  char32_t value;
  char32_t smallest;
  // The lead byte decides the length. 80 to BF are continuation bytes, C0 and C1 could only begin
  // overlong forms, and F5 upwards would exceed U+10FFFF, so they all fall through to nullopt.
  if (lead < 0x80) {
    ++position;
    return lead;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - position < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(position + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // The lead byte alone cannot rule out these cases: E0 80 80 is overlong, ED A0 80 is the
  // surrogate U+D800 and F4 90 80 80 is U+110000.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
    return std::nullopt;
  }
  position += length;
  return value;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string units;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::optional<char32_t> code_point = next_code_point(text, position);
    if (!code_point) return std::nullopt;
    if (*code_point < 0x10000) {
      units += static_cast<char16_t>(*code_point);
    } else {
      const char32_t offset = *code_point - 0x10000;
      // U+1F600 has the offset 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten
      // bits 0x200 give DE00.
      units += static_cast<char16_t>(0xD800 + (offset >> 10));
      units += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    }
  }
  return units;
}

namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

void append_escape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

// Does no checking of its own; utf16_to_display has already escaped lone surrogates and controls
// when it calls this.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// `text` with escapes for what is not printable UTF-8. The quoted form also puts '"' and '\'
// behind a backslash and writes ASCII controls as "\xNN", as a C string would; the bare form
// writes every control as "\uNNNN", as utf16_to_display does, so a path reads the same
// whichever form the system handed it out in.
void append_printable(std::string& out, std::string_view text, bool quoted) {
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const std::optional<char32_t> code_point = next_code_point(text, position);
    if (!code_point) {
      append_escape(out, "\\x%02X", static_cast<unsigned char>(text[start]));
      // The decoder left `position` at the bad byte, so the loop has to step on itself. Going one
      // byte at a time loses nothing after it: E2 82 41 becomes "\xE2\x82A".
      ++position;
    } else if (quoted && (*code_point == '"' || *code_point == '\\')) {
      out += '\\';
      out += static_cast<char>(*code_point);
    } else if (is_control(*code_point)) {
      append_escape(out, quoted && *code_point < 0x80 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(*code_point));
    } else {
      out.append(text, start, position - start);
    }
  }
}

}  // namespace

std::string utf16_to_display(std::u16string_view utf16) {
  std::string out;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t code_point = utf16[i];
    if (is_high_surrogate(code_point) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      // The increment also consumes the low half, so the loop does not meet it again as a lone
      // surrogate. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (is_high_surrogate(code_point) || is_low_surrogate(code_point) || is_control(code_point)) {
      append_escape(out, "\\u%04X", static_cast<unsigned>(code_point));
      continue;
    }
    append_utf8(out, code_point);
  }
  return out;
}

bool is_valid_utf16(std::u16string_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    // A high half at the very end or before anything but a low half falls to the next test and
    // fails, as does a low half that comes first.
    if (is_high_surrogate(utf16[i]) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      ++i;
    } else if (is_high_surrogate(utf16[i]) || is_low_surrogate(utf16[i])) {
      return false;
    }
  }
  return true;
}

bool is_control(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

std::string printable_text(std::string_view text) {
  std::string out;
  append_printable(out, text, false);
  return out;
}

std::string display_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  // wchar_t is 16 bits wide on Windows, so each element is copied as one UTF-16 unit, lone
  // surrogates included.
  return utf16_to_display(std::u16string(wide.begin(), wide.end()));
#else
  return printable_text(path.native());
#endif
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  append_printable(out, text, true);
  return out + "\"";
}

std::string hex(std::uint64_t value) {
  char text[24];
  // The cast matches %llX where uint64_t is unsigned long. The longest text is "0x" with 16 digits
  // and the terminator, 19 of the 24 bytes.
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace vornix::resources
