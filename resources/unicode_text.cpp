#include "resources/unicode_text.h"

#include <cstdio>

namespace vornix::resources {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(position);
  std::size_t length;
  char32_t value;
  char32_t smallest;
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
    value = (value << 6) | (next & 0x3F);
  }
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
      units += static_cast<char16_t>(0xD800 + (offset >> 10));
      units += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    }
  }
  return units;
}

bool is_control(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  char escape[8];
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const std::optional<char32_t> code_point = next_code_point(text, position);
    if (!code_point) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[start]));
      out += escape;
      ++position;
    } else if (*code_point == '"' || *code_point == '\\') {
      out += '\\';
      out += static_cast<char>(*code_point);
    } else if (is_control(*code_point)) {
      std::snprintf(escape, sizeof escape, *code_point < 0x80 ? "\\x%02X" : "\\u%04X",
                    static_cast<unsigned>(*code_point));
      out += escape;
    } else {
      out.append(text, start, position - start);
    }
  }
  return out + "\"";
}

}  // namespace vornix::resources
