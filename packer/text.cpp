#include "packer/text.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace vornix::packer {

namespace {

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

void append_escape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_control(std::uint32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0); }

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not valid.
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  std::uint32_t minimum;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t cp;
    const std::size_t length = decode_utf8(utf8, i, cp);
    if (length == 0) return std::nullopt;
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    i += length;
  }
  return out;
}

std::string utf16_to_display(std::u16string_view utf16) {
  std::string out;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    std::uint32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || is_control(cp)) {
      append_escape(out, "\\u%04X", cp);
      continue;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::optional<std::u16string> file_name_to_utf16(const std::filesystem::path& name) {
#ifdef _WIN32
  const std::wstring& wide = name.native();
  std::u16string out(wide.begin(), wide.end());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] >= 0xD800 && out[i] <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 &&
        out[i + 1] <= 0xDFFF) {
      ++i;
    } else if (out[i] >= 0xD800 && out[i] <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return out;
#else
  return utf8_to_utf16(name.native());
#endif
}

std::string display_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  return utf16_to_display(std::u16string(wide.begin(), wide.end()));
#else
  const std::string& bytes = path.native();
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp;
    const std::size_t length = decode_utf8(bytes, i, cp);
    if (length == 0) {
      append_escape(out, "\\x%02X", static_cast<unsigned char>(bytes[i]));
      ++i;
    } else if (is_control(cp)) {
      append_escape(out, "\\u%04X", cp);
      i += length;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
#endif
}

char16_t case_fold_key(char16_t unit) { return fold_keys()[unit]; }

std::u16string case_fold_key(std::u16string_view text) {
  std::u16string key(text);
  for (char16_t& unit : key) unit = case_fold_key(unit);
  return key;
}

}  // namespace vornix::packer
