/*
 * Turns settings and two file names into the text of a windres script, and builds the argument
 * list that compiles such a script. resource_script calls version_strings before anything else,
 * because wide_literal later dereferences the UTF-16 conversion of those strings without a test.
 * Characters that need care are escaped in a version string, but in a file name they are refused
 * with ResourceError.
 */
#include "resources/resource_script.h"

#include <array>
#include <cstdio>
#include <optional>

#include "resources/embedded_files.h"
#include "resources/resource_error.h"
#include "resources/unicode_text.h"

namespace vornix::resources {
namespace {

// A wide string literal for windres. Only letters, digits, blank and punctuation that
// neither windres nor the C preprocessor treats specially stay as they are; '"', '\' and '?'
// (trigraphs) and everything else become \x escapes of exactly four digits, which windres
// ends after the fourth digit, so a following letter or digit is never taken in.
std::string wide_literal(std::string_view utf8) {
  const std::u16string units = *utf8_to_utf16(utf8);  // checked by version_strings
  std::string literal = "L\"";
  char escape[8];
  for (const char16_t unit : units) {
    // Works on UTF-16 units, so a character outside the basic plane gives two escapes: U+1F600
    // becomes \xd83d\xde00, while U+00E9 becomes \x00e9.
    if (unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '\\' && unit != '?') {
      literal += static_cast<char>(unit);
    } else {
      std::snprintf(escape, sizeof escape, "\\x%04x", static_cast<unsigned>(unit));
      literal += escape;
    }
  }
  return literal + "\"";
}

// A file name as a narrow windres string: its UTF-8 bytes, which windres uses as they are.
std::string file_name_literal(const char* what, std::string_view name) {
  std::optional<std::string> problem;
  const std::optional<std::u16string> units = utf8_to_utf16(name);
  if (name.empty()) {
    problem = "is empty";
  } else if (!units) {
    problem = "is not valid UTF-8";
  } else if (name.find_first_of("\"\\") != std::string_view::npos) {
    // A quote would end the literal early, and a backslash would begin an escape in it.
    problem = "holds '\"' or '\\' (write '/' between folders)";
  } else {
    // The converted units serve only for this check; the literal is built from the original bytes.
    for (const char16_t unit : *units) {
      if (is_control(unit)) problem = "holds a control character";
    }
  }
  if (problem) throw ResourceError(std::string(what) + " " + quoted_text(name) + " " + *problem);
  return "\"" + std::string(name) + "\"";
}

// An allow-list, so whatever it does not name is refused: blanks, quotes, '$' and the bytes of
// non-ASCII characters. The empty string is refused too.
bool shell_safe(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '/' || c == '+' || c == '-';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string resource_script(const ExecutableSettings& settings, std::string_view icon_file_name,
                            std::string_view manifest_file_name) {
  const auto strings = version_strings(settings);
  const std::array<std::uint16_t, 4> v = parse_version(settings.version);
  const std::string numbers = std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " +
                              std::to_string(v[2]) + ", " + std::to_string(v[3]);
  // The block name "000004b0" is language 0 and code page 0x04B0 (1200, UTF-16) in hex. It must
  // match the Translation pair below, by which readers find the string table.
  std::string script =
      "// The launcher's resources: icon group, application manifest and version block.\n"
      "LANGUAGE 0, 0\n"
      "\n"
      "1 ICON " + file_name_literal("icon file name", icon_file_name) + "\n"
      "1 24 " + file_name_literal("manifest file name", manifest_file_name) + "\n"
      "\n"
      "1 VERSIONINFO\n"
      "FILEVERSION " + numbers + "\n"
      "PRODUCTVERSION " + numbers + "\n"
      "FILEFLAGSMASK 0x3F\n"
      "FILEFLAGS 0\n"
      "FILEOS 4\n"
      "FILETYPE 1\n"
      "FILESUBTYPE 0\n"
      "BEGIN\n"
      "  BLOCK \"StringFileInfo\"\n"
      "  BEGIN\n"
      "    BLOCK \"000004b0\"\n"
      "    BEGIN\n";
  // Only the value is escaped; the key goes between the quotes as it is, so it must hold nothing
  // special to windres.
  for (const auto& [key, value] : strings) {
    script += "      VALUE \"" + key + "\", " + wide_literal(value) + "\n";
  }
  script +=
      "    END\n"
      "  END\n"
      "  BLOCK \"VarFileInfo\"\n"
      "  BEGIN\n"
      "    VALUE \"Translation\", 0x0000, 0x04B0\n"
      "  END\n"
      "END\n";
  return script;
}

std::string launcher_manifest() { return std::string(embedded::launcher_manifest()); }

std::vector<std::string> windres_command(const std::string& windres,
                                         const std::string& preprocessor,
                                         const std::string& script, const std::string& object) {
  for (const std::string* text : {&preprocessor, &script}) {
    if (!shell_safe(*text)) {
      throw ResourceError("windres passes " + quoted_text(*text) +
                          " through a shell; use a name of letters, digits and ._/+- only");
    }
  }
  // -E stops after preprocessing, -xc has the script read as C whatever its extension, and
  // RC_INVOKED is the macro by which Windows headers leave out what a resource compiler cannot
  // parse.
  return {windres,
          "--preprocessor=" + preprocessor,
          "--preprocessor-arg=-E",
          "--preprocessor-arg=-xc",
          "--preprocessor-arg=-DRC_INVOKED",
          "--input-format=rc",
          "--output-format=coff",
          "--input=" + script,
          "--output=" + object};
}

}  // namespace vornix::resources
